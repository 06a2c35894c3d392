#pragma once

// What the tests of the check and delete runs share: a scripted server, scripted
// message boxes, and a main window on a settings file that points at the server.
#include "net/pop3_client.h"
#include "platform/exception.h"
#include "platform/sjis_codec.h"
#include "settings/password_scramble.h"
#include "support/pop3_script_server.h"
#include "support/scripted_boxes.h"
#include "ui/mail_list.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using Message = Pop3ScriptServer::Message;
using Reply = Pop3ScriptServer::Reply;
using Strings = std::vector<std::string>;

inline Message Mail(const std::string& from, const std::string& subject, std::int32_t size,
                    std::string uid = {}, const std::string& messageId = {}) {
    Strings lines = {"Return-Path: <x@example.jp>", "From: " + from, "Subject: " + subject};
    if (!messageId.empty())
        lines.push_back("Message-ID: " + messageId);
    return Pop3ScriptServer::MakeMessage(lines, size, std::move(uid));
}

// A hook that replaces the reply to one exact command.
inline Pop3ScriptServer::Hook ReplyTo(std::string command, std::string reply) {
    return [command, reply](int, const std::string& sent) -> std::optional<Reply> {
        if (sent == command)
            return Reply{reply};
        return std::nullopt;
    };
}

// Holds the server's reply to one command back until the test lets it go, and says
// when the server is holding it: the test acts while the client waits, untimed.
class ReplyGate {
public:
    ReplyGate() : state_(std::make_shared<State>()) {}
    ~ReplyGate() { Release(); }
    ReplyGate(const ReplyGate&) = delete;
    ReplyGate& operator=(const ReplyGate&) = delete;

    // A hook that holds the reply to `command` the first time it comes on connection
    // `on` (counted from 0), then answers as `inner` does, or normally.
    Pop3ScriptServer::Hook Hold(std::string command, int on, Pop3ScriptServer::Hook inner = {}) {
        return [state = state_, command, on,
                inner](int connection, const std::string& sent) -> std::optional<Reply> {
            if (sent == command && connection == on) {
                std::unique_lock lock(state->mutex);
                if (!state->held) {
                    state->held = true;
                    state->waiting = true;
                    state->changed.wait(lock, [&] { return state->released; });
                    state->waiting = false;
                }
            }
            return inner ? inner(connection, sent) : std::nullopt;
        };
    }
    bool Waiting() const {
        std::lock_guard lock(state_->mutex);
        return state_->waiting;
    }
    void Release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool waiting = false;
        bool released = false;
    };
    std::shared_ptr<State> state_;
};

class RunTest : public ::testing::Test {
protected:
    // What is remembered of servers goes to a directory of the test's own.
    RunTest() { qputenv("XDG_STATE_HOME", QFile::encodeName(dir_.filePath("state"))); }

    void StartServer(std::vector<Message> messages, Pop3ScriptServer::Hook hook = {},
                     Pop3ScriptOptions options = {}) {
        server_ = std::make_unique<Pop3ScriptServer>(std::move(messages), options, std::move(hook));
    }

    std::unique_ptr<TfrmMain> MakeWindow(const std::string& extra = {}) {
        const std::string ini = dir_.filePath("default.ini").toStdString();
        std::ofstream(ini, std::ios::binary)
            << "[Setup]\r\nhost=127.0.0.1\r\nuser=alice\r\npass=" << EncodePassword("secret")
            << "\r\nmail=/usr/bin/mailer -x\r\nport=" << server_->Port() << "\r\n"
            << extra;
        auto window = std::make_unique<TfrmMain>(std::vector<std::string>{}, ini);
        window->Pop3().SetReadTimeout(5000);
        return window;
    }

    // A shown, active window, so that its keys reach it as the user's would; its
    // waits are long enough that only the user ends them.
    std::unique_ptr<TfrmMain> ActiveWindow(const std::string& extra = {}) {
        auto window = MakeWindow(extra);
        window->Pop3().SetReadTimeout(60000);
        window->show();
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return window;
    }

    // The rows as shown: caption, KB, sender, subject (UTF-8).
    static Strings Rows(TfrmMain& w) {
        Strings rows;
        for (int i = 0; i < w.ListView->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = w.ListView->topLevelItem(i);
            rows.push_back(
                (item->text(0) + "|" + item->text(1) + "|" + item->text(2) + "|" + item->text(3))
                    .toStdString());
        }
        return rows;
    }
    static Strings Captions(TfrmMain& w) {
        Strings captions;
        for (int i = 0; i < w.ListView->topLevelItemCount(); ++i)
            captions.push_back(w.ListView->topLevelItem(i)->text(0).toStdString());
        return captions;
    }
    // Toolbar state as "exit mailer check delete setup about", 1 for enabled.
    static std::string Toolbar(TfrmMain& w) {
        std::string state;
        for (QToolButton* b :
             {w.sbtnExit, w.sbtnMailer, w.sbtnCheck, w.sbtnDel, w.sbtnSetup, w.sbtnHelp})
            state += b->isEnabled() ? '1' : '0';
        return state;
    }
    static std::string Utf8(const std::string& sjis) { return SjisToUtf8(sjis); }
    std::vector<std::string> Uids() const {
        std::vector<std::string> uids;
        for (const Message& m : server_->Mailbox())
            uids.push_back(m.uid);
        return uids;
    }

    QTemporaryDir dir_;
    ScriptedBoxes boxes_;
    std::unique_ptr<Pop3ScriptServer> server_;
};
