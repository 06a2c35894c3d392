/*
 * Tests how errors reach the user: WithFullStop's rule for ending a message, and an exception
 * thrown inside Qt event handling that ends up as one error box rather than escaping sendEvent.
 * RecordingBoxes is installed through SetMessageBoxes to catch what would be shown, and is removed
 * again before the checks. The last test checks that Qt's standard texts load in Japanese.
 */
#include "gui/application.h"
#include "gui/message_boxes.h"
#include "platform/exception.h"
#include "platform/sjis_codec.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records each text and icon and answers Ok without opening anything, so the tests can check what
// the user would see.
class RecordingBoxes : public MessageBoxes {
public:
    MessageAnswer Show(QWidget*, const std::string& text, MessageIcon icon,
                       MessageButtons) override {
        texts.push_back(text);
        icons.push_back(icon);
        return MessageAnswer::Ok;
    }
    void Beep(BeepKind) override {}
    std::vector<std::string> texts;
    std::vector<MessageIcon> icons;
};

// Throws only for User events. Every other event goes on to QObject as usual.
class Thrower : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User)
            throw Exception(Sjis("'500 ' は整数ではありません"));
        return QObject::event(e);
    }
};

// The full stop goes only after a last byte that sorts after '.': 'd' gets one, while '.', ',' and
// the empty text get none.
TEST(DefaultErrorDisplay, FullStopRule) {
    EXPECT_EQ(WithFullStop("Connection Failed"), "Connection Failed.");
    EXPECT_EQ(WithFullStop("done."), "done.");
    EXPECT_EQ(WithFullStop("a,"), "a,");
    EXPECT_EQ(WithFullStop(""), "");
    // The last byte of "。" in Shift_JIS is 0x42, which sorts after ".".
    EXPECT_EQ(WithFullStop(Sjis("あ。")), Sjis("あ。") + ".");
}

TEST(DefaultErrorDisplay, EscapedExceptionIsShownAndTheLoopGoesOn) {
    RecordingBoxes boxes;
    // Removed before the ASSERT, so a failing check never leaves the global pointing at this stack
    // object.
    SetMessageBoxes(&boxes);
    Thrower thrower;
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&thrower, &event);
    SetMessageBoxes(nullptr);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], Sjis("'500 ' は整数ではありません."));
    EXPECT_EQ(boxes.icons[0], MessageIcon::Error);
}

// Qt's own buttons and dialogs speak Japanese, as the rest of the program does.
TEST(QtTranslations, StandardTextsAreJapanese) {
    // "QPlatformTheme" is Qt's own context, so this checks Qt's texts rather than the program's.
    ASSERT_TRUE(LoadQtTranslations(*QCoreApplication::instance()));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "キャンセル");
}

} // namespace
