// The log-in as the runs make it from the settings: a settings file from before the
// log-in settings, and the failure box with its reason.
#include "net/login_failure.h"
#include "run_fixture.h"

namespace {

std::vector<Message> TwoMails() {
    return {Mail("a@example.jp", "first", 100), Mail("b@example.jp", "second", 200)};
}

// The commands of one check of two messages on a server that offers no SASL and no
// pipelining, as the program sent them before it knew of log-in mechanisms.
const Strings kCheckOfBefore = {"USER alice", "PASS secret", "STAT",    "UIDL",   "CAPA",
                                "TOP 1 0",    "LIST 1",      "TOP 2 0", "LIST 2", "QUIT"};

TEST_F(RunTest, ASettingsFileFromBeforeChecksAsItDid) {
    // No passStore, no auth: the password from the file, the best log-in. What the
    // server offers is asked before the log-in now, to find that best, and once more
    // where it was asked before.
    StartServer(TwoMails());
    auto before = MakeWindow();
    EXPECT_EQ(before->Setup().passStore, 0);
    EXPECT_EQ(before->Setup().auth, 0);
    before->sbtnCheckClick();
    Strings expected = kCheckOfBefore;
    expected.insert(expected.begin(), "CAPA");
    EXPECT_EQ(server_->Commands(0), expected);
    EXPECT_EQ(before->ListView->topLevelItemCount(), 2);

    // USER/PASS chosen: the very commands of before, in their order.
    auto userPass = MakeWindow("auth=1\r\n");
    userPass->sbtnCheckClick();
    EXPECT_EQ(server_->Commands(1), kCheckOfBefore);
    EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(RunTest, ALogInFailureShowsItsReasonAndTheServersWords) {
    Pop3ScriptOptions scram;
    scram.sasl = "SCRAM-SHA-256";
    struct Case {
        const char* rule;
        Pop3ScriptOptions options;
        std::string settings;
        Strings box;
    };
    const std::vector<Case> cases = {
        {"refused",
         scram,
         "",
         {Sjis("接続に失敗しました。"), Sjis("ﾕｰｻﾞ名またはﾊﾟｽﾜｰﾄﾞが違います。"),
          "Authentication failed."}},
        {"not offered",
         {},
         "auth=4\r\n",
         {Sjis("接続に失敗しました。"),
          LoginFailureReason(LoginFailure::NotOffered, "SCRAM-SHA-256")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        boxes_.shown.clear();
        StartServer(TwoMails(), {}, c.options);
        auto w = MakeWindow(c.settings);
        w->Setup().pass = "wrong";
        w->sbtnCheckClick();
        std::string box;
        for (const std::string& line : c.box)
            box += (box.empty() ? "" : "\n") + line;
        EXPECT_EQ(boxes_.Texts(), Strings{box});
        EXPECT_EQ(w->CheckVerdict(), 1);
        const Strings commands = server_->Commands(0);
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "PASS wrong"), 0);
    }
}

} // namespace
