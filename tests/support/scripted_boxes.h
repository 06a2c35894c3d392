#pragma once

#include "gui/message_boxes.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

// Message boxes answered by the test: every box is recorded, answers come from a
// queue (OK when it is empty), beeps are counted. Put in place for its lifetime.
class ScriptedBoxes : public MessageBoxes {
public:
    struct Shown {
        std::string text;
        MessageIcon icon;
        MessageButtons buttons;
    };

    ScriptedBoxes() { SetMessageBoxes(this); }
    ~ScriptedBoxes() override { SetMessageBoxes(nullptr); }
    ScriptedBoxes(const ScriptedBoxes&) = delete;
    ScriptedBoxes& operator=(const ScriptedBoxes&) = delete;

    MessageAnswer Show(QWidget*, const std::string& text, MessageIcon icon,
                       MessageButtons buttons) override {
        shown.push_back({text, icon, buttons});
        if (onShow)
            onShow(shown.back());
        if (answers.empty())
            return MessageAnswer::Ok;
        const MessageAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void Beep(BeepKind kind) override { beeps.push_back(kind); }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const Shown& s : shown)
            texts.push_back(s.text);
        return texts;
    }

    std::deque<MessageAnswer> answers;
    std::vector<Shown> shown;
    std::vector<BeepKind> beeps;
    // Runs while a box is "open", e.g. to change the selection meanwhile.
    std::function<void(const Shown&)> onShow;
};
