// What the runs make of the server: the cause of a failure on the box's second line
// and the server's words on its third, the log-in in one flight on a server that
// pipelines, LOGIN-DELAY and EXPIRE remembered per server and user.
#include "gui/message_boxes.h"
#include "net/failure_cause.h"
#include "run_fixture.h"
#include "settings/server_state.h"
#include "support/wait.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QMessageBox>
#include <QTimer>

namespace {

std::vector<Message> TwoMails() {
    return {Mail("a@example.jp", "first", 100), Mail("b@example.jp", "second", 200)};
}

// A hook that answers PASS with `reply`.
Pop3ScriptServer::Hook PassReply(std::string reply) {
    return [reply](int, const std::string& sent) -> std::optional<Reply> {
        if (sent.starts_with("PASS "))
            return Reply{reply};
        return std::nullopt;
    };
}

// The real message boxes, each grabbed as it shows and closed: the boxes as the user
// sees them, saved as pictures when POSTLET_BOX_PICTURES names a directory.
class PictureBoxes : public MessageBoxes {
public:
    explicit PictureBoxes(MessageBoxes& scripted) : scripted_(scripted) {
        SetMessageBoxes(nullptr);
        real_ = &CurrentMessageBoxes();
        SetMessageBoxes(this);
    }
    ~PictureBoxes() override { SetMessageBoxes(&scripted_); }
    PictureBoxes(const PictureBoxes&) = delete;
    PictureBoxes& operator=(const PictureBoxes&) = delete;

    MessageAnswer Show(QWidget* owner, const std::string& text, MessageIcon icon,
                       MessageButtons buttons) override {
        texts.push_back(text);
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible())
                return;
            look.stop();
            pictures.push_back(box->grab());
            box->accept();
        });
        look.start(5);
        return real_->Show(owner, text, icon, buttons);
    }
    void Beep(BeepKind kind) override { real_->Beep(kind); }

    Strings texts;
    std::vector<QPixmap> pictures;

private:
    MessageBoxes& scripted_;
    MessageBoxes* real_ = nullptr;
};

class ServerHints : public RunTest {
protected:
    std::string StatePath() const { return ServerStatePath(); }
    ServerMemory Remembered() const { return ReadServerMemory(StatePath(), "127.0.0.1", "alice"); }
};

// Every cause through the real check run: the server's reply or the network's state,
// and the box the user gets, line for line.
TEST_F(ServerHints, EachCauseOnTheSecondLineTheServersWordsOnTheThird) {
    Pop3ScriptOptions loginDelay;
    loginDelay.capabilitiesBeforeLogIn = {"LOGIN-DELAY 900"};
    const std::string maintenance =
        "=?UTF-8?B?" + QByteArray("保守中です").toBase64().toStdString() + "?=";
    struct Case {
        const char* rule;
        Pop3ScriptServer::Hook hook;
        Pop3ScriptOptions options;
        std::function<void(TfrmMain&)> adjust; // the settings of the window
        Strings box;                           // UTF-8, one line each
    };
    std::uint16_t closedPort = 0;
    {
        Pop3ScriptServer gone(TwoMails());
        closedPort = gone.Port();
    }
    const std::vector<Case> cases = {
        {"a host name that has no address",
         {},
         {},
         [](TfrmMain& w) { w.Setup().host = "nothing.invalid"; },
         {"接続に失敗しました。", "ﾎｽﾄ名が見つかりません。"}},
        {"nothing listens on the port",
         {},
         {},
         [&](TfrmMain& w) { w.Setup().port = closedPort; },
         {"接続に失敗しました。", "ｻｰﾊﾞが接続を拒否しました (ﾎｽﾄ名とﾎﾟｰﾄ番号を確認して下さい)。"}},
        {"no greeting within the time-out",
         [](int, const std::string& sent) -> std::optional<Reply> {
             if (sent.empty())
                 return Reply{"", false, false, true};
             return std::nullopt;
         },
         {},
         [](TfrmMain& w) { w.Pop3().SetReadTimeout(300); },
         {"接続に失敗しました。", "時間内にｻｰﾊﾞから応答がありませんでした。"}},
        {"a server that is no POP3 server",
         ReplyTo("", "220 smtp.example.jp ESMTP\r\n"),
         {},
         {},
         {"接続に失敗しました。", "このﾎﾟｰﾄのｻｰﾊﾞはPOP3で応答しません (ﾎﾟｰﾄ番号を確認して下さい)。",
          "220 smtp.example.jp ESMTP"}},
        {"TLS asked of a server without it",
         {},
         {},
         [](TfrmMain& w) {
             w.Setup().tls = 2;
             w.Pop3().SetReadTimeout(500);
         },
         {"接続に失敗しました。", "このﾎﾟｰﾄのｻｰﾊﾞはTLSを使っていません (ﾎﾟｰﾄ番号と接続の保護の"
                                  "設定を確認して下さい)。"}},
        {"[AUTH] to PASS",
         PassReply("-ERR [AUTH] Authentication failed.\r\n"),
         {},
         {},
         {"接続に失敗しました。", "ﾕｰｻﾞ名またはﾊﾟｽﾜｰﾄﾞが違います。", "Authentication failed."}},
        {"a plain -ERR to PASS",
         PassReply("-ERR no\r\n"),
         {},
         {},
         {"接続に失敗しました。", "ﾕｰｻﾞ名またはﾊﾟｽﾜｰﾄﾞが違います。", "no"}},
        {"[IN-USE]",
         PassReply("-ERR [IN-USE] Mailbox locked by another session\r\n"),
         {},
         {},
         {"接続に失敗しました。", "ﾒｰﾙﾎﾞｯｸｽは他のﾌﾟﾛｸﾞﾗﾑが使用中です。",
          "Mailbox locked by another session"}},
        {"[LOGIN-DELAY], with the wait CAPA gave",
         PassReply("-ERR [LOGIN-DELAY] wait\r\n"),
         loginDelay,
         {},
         {"接続に失敗しました。",
          "前回のﾛｸﾞｲﾝから間もないため、ﾛｸﾞｲﾝできません (ﾛｸﾞｲﾝは15分に1回まで)。", "wait"}},
        {"[SYS/TEMP], its detail passed over",
         PassReply("-ERR [SYS/TEMP/DISK] try again later\r\n"),
         {},
         {},
         {"接続に失敗しました。",
          "ｻｰﾊﾞに一時的な障害が起きています。しばらくしてからやり直して下さい。",
          "try again later"}},
        {"[SYS/PERM], the words converted as a header is",
         PassReply("-ERR [SYS/PERM] " + maintenance + "\r\n"),
         {},
         {},
         {"接続に失敗しました。", "ｻｰﾊﾞに障害が起きています。ｻｰﾊﾞの管理者に問い合わせて下さい。",
          "保守中です"}},
        {"the server's words cut to one line of 200 bytes",
         PassReply("-ERR [SYS/TEMP] " + std::string(300, 'x') + "\r\n"),
         {},
         {},
         {"接続に失敗しました。",
          "ｻｰﾊﾞに一時的な障害が起きています。しばらくしてからやり直して下さい。",
          std::string(200, 'x')}},
        {"a refused TOP after log-in",
         ReplyTo("TOP 1 0", "-ERR [SYS/TEMP] busy\r\n"),
         {},
         {},
         {"ﾒｰﾙ取得に失敗しました。",
          "ｻｰﾊﾞに一時的な障害が起きています。しばらくしてからやり直して下さい。", "busy"}},
    };
    PictureBoxes pictures(boxes_);
    const QString saveTo = qEnvironmentVariable("POSTLET_BOX_PICTURES");
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        pictures.texts.clear();
        StartServer(TwoMails(), c.hook, c.options);
        auto w = MakeWindow();
        if (c.adjust)
            c.adjust(*w);
        w->sbtnCheckClick();
        std::string box;
        for (const std::string& line : c.box)
            box += (box.empty() ? "" : "\n") + line;
        ASSERT_EQ(pictures.texts.size(), 1u);
        EXPECT_EQ(Utf8(pictures.texts[0]), box);
        EXPECT_EQ(w->CheckVerdict(), c.box[0] == "接続に失敗しました。" ? 1 : 0);
        ASSERT_EQ(pictures.pictures.size(), static_cast<std::size_t>(index + 1));
        EXPECT_FALSE(pictures.pictures.back().isNull());
        if (!saveTo.isEmpty())
            pictures.pictures.back().save(QDir(saveTo).filePath(QString("box-%1.png").arg(index)));
        ++index;
    }
}

TEST_F(ServerHints, TheLogInGoesInOneFlightOnAServerThatPipelines) {
    Pop3ScriptOptions options;
    options.capaPipelining = true;
    StartServer(TwoMails(), {}, options);
    auto w = MakeWindow();
    w->sbtnCheckClick();
    EXPECT_EQ(Rows(*w).size(), 2u);
    const Strings commands = server_->Commands(0);
    ASSERT_GE(commands.size(), 6u);
    EXPECT_EQ(Strings(commands.begin(), commands.begin() + 6),
              (Strings{"CAPA", "USER alice", "PASS secret", "STAT", "UIDL", "CAPA"}));
    // When USER was answered, PASS, STAT, UIDL and CAPA had come with it.
    EXPECT_EQ(server_->InFlightCounts(0).at(1), 4);
    EXPECT_EQ(commands.back(), "QUIT");
    EXPECT_TRUE(boxes_.shown.empty());

    // A refused log-in in the flight: the replies to the rest are read, then QUIT.
    StartServer(TwoMails(), PassReply("-ERR [AUTH] no\r\n"), options);
    auto refused = MakeWindow();
    refused->sbtnCheckClick();
    EXPECT_EQ(server_->Commands(0),
              (Strings{"CAPA", "USER alice", "PASS secret", "STAT", "UIDL", "CAPA", "QUIT"}));
    EXPECT_EQ(Utf8(boxes_.Texts().at(0)),
              "接続に失敗しました。\nﾕｰｻﾞ名またはﾊﾟｽﾜｰﾄﾞが違います。\nno");
}

TEST_F(ServerHints, LoginDelayHoldsTheNextCheckBackAndSaysHowLong) {
    Pop3ScriptOptions options;
    options.capabilitiesAfterLogIn = {"LOGIN-DELAY 900"};
    StartServer(TwoMails(), {}, options);
    auto w = MakeWindow();
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    w->sbtnCheckClick();
    EXPECT_EQ(Rows(*w).size(), 2u);
    const ServerMemory memory = Remembered();
    EXPECT_EQ(memory.loginDelay, 900);
    EXPECT_GE(memory.lastLogIn, before);
    EXPECT_LE(memory.lastLogIn, QDateTime::currentSecsSinceEpoch());
    // Under the user's state directory, not beside the settings.
    EXPECT_TRUE(StatePath().starts_with(dir_.filePath("state/postlet/").toStdString()));

    // A check by hand within the wait tells how long is left and does not connect.
    w->sbtnCheckClick();
    const std::string status = Utf8(w->StatusText());
    EXPECT_TRUE(status.starts_with("ﾛｸﾞｲﾝ間隔の制限のため、あと")) << status;
    EXPECT_TRUE(status.ends_with("はﾁｪｯｸできません。")) << status;
    EXPECT_EQ(w->CheckVerdict(), 1);
    EXPECT_EQ(Toolbar(*w), "111111");
    EXPECT_EQ(server_->Connections(), 1);
    EXPECT_TRUE(boxes_.shown.empty());

    // -auto within the wait: no connection either; the window shows the wait.
    auto automatic = std::make_unique<TfrmMain>(
        std::vector<std::string>{"-auto", dir_.filePath("default.ini").toStdString()},
        "/nonexistent");
    automatic->show();
    EXPECT_TRUE(
        WaitUntil([&] { return !automatic->RunActive() && !automatic->StatusText().empty(); }));
    EXPECT_TRUE(Utf8(automatic->StatusText()).starts_with("ﾛｸﾞｲﾝ間隔の制限のため、あと"));
    EXPECT_TRUE(automatic->isVisible());
    EXPECT_FALSE(automatic->isMinimized());
    EXPECT_EQ(server_->Connections(), 1);

    // Another user on the same server is not held back.
    EXPECT_EQ(ReadServerMemory(StatePath(), "127.0.0.1", "bob").SecondsToWait(before), 0);

    // Once the wait is over, the check goes ahead.
    ServerMemory over = Remembered();
    over.lastLogIn -= 901;
    ASSERT_TRUE(WriteServerMemory(StatePath(), "127.0.0.1", "alice", over));
    w->sbtnCheckClick();
    EXPECT_EQ(server_->Commands(1).back(), "QUIT");
}

TEST_F(ServerHints, ExpireIsAskedAboutOnceAndTheAnswerRemembered) {
    Pop3ScriptOptions options;
    options.capabilitiesAfterLogIn = {"EXPIRE 0"};
    StartServer(TwoMails(), {}, options);
    const std::string question = "このｻｰﾊﾞは、読まれたﾒｰﾙを削除することがあります (EXPIRE 0)。\n"
                                 "ﾍｯﾀﾞを見るだけでも読まれたものとされることがあります。\n"
                                 "ﾁｪｯｸを続けますか？";
    auto tops = [&](int connection) {
        const Strings commands = server_->Commands(connection);
        return std::count_if(commands.begin(), commands.end(),
                             [](const std::string& c) { return c.starts_with("TOP "); });
    };

    // Declined: no header is looked at, and the connection ends with QUIT.
    boxes_.answers = {MessageAnswer::Cancel};
    auto w = MakeWindow();
    w->sbtnCheckClick();
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(Utf8(boxes_.shown[0].text), question);
    EXPECT_EQ(boxes_.shown[0].icon, MessageIcon::Question);
    EXPECT_EQ(boxes_.shown[0].buttons, MessageButtons::OkCancel);
    EXPECT_EQ(tops(0), 0);
    EXPECT_EQ(server_->Commands(0).back(), "QUIT");
    EXPECT_EQ(Utf8(w->StatusText()), "ﾁｪｯｸを取りやめました。");
    EXPECT_EQ(w->CheckVerdict(), 1);
    EXPECT_FALSE(Remembered().expireAccepted);

    // A check by hand asks again; agreed, the check goes ahead and is remembered.
    boxes_.shown.clear();
    w->sbtnCheckClick();
    EXPECT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(tops(1), 2);
    EXPECT_EQ(Rows(*w).size(), 2u);
    EXPECT_TRUE(Remembered().expireAccepted);

    // Not asked again, by this window or the next.
    boxes_.shown.clear();
    auto next = MakeWindow();
    next->sbtnCheckClick();
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(tops(2), 2);

    // Another policy of the server is asked about anew.
    StartServer(TwoMails(), {}, [] {
        Pop3ScriptOptions other;
        other.capabilitiesAfterLogIn = {"EXPIRE 5"};
        return other;
    }());
    auto third = MakeWindow();
    third->sbtnCheckClick();
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_TRUE(
        Utf8(boxes_.shown[0].text)
            .starts_with("このｻｰﾊﾞは、読まれたﾒｰﾙを5日後に削除することがあります (EXPIRE 5)。"));
}

TEST(FailureCauseValues, WaitsAndSocketErrorsInTheWindowsWords) {
    struct WaitCase {
        std::int64_t seconds;
        const char* text;
    } waits[] = {{0, "0秒"},       {45, "45秒"},    {60, "1分"},
                 {250, "4分10秒"}, {7200, "2時間"}, {3661, "1時間1分1秒"}};
    for (const WaitCase& c : waits)
        EXPECT_EQ(SjisToUtf8(WaitText(c.seconds)), c.text) << c.seconds;
    // The network's own states, which no test here can bring about on loopback.
    struct SocketCase {
        std::uint16_t code;
        const char* reason;
    } sockets[] = {
        {10051, "ﾈｯﾄﾜｰｸに接続できません。"},
        {10065, "ｻｰﾊﾞまでの経路がありません。"},
        {10060, "時間内にｻｰﾊﾞから応答がありませんでした。"},
        {10054, "ｻｰﾊﾞが接続を切断しました。"},
    };
    for (const SocketCase& c : sockets)
        EXPECT_EQ(SjisToUtf8(SocketErrorCause(c.code).reason), c.reason) << c.code;
}

} // namespace
