// OAuth 2.0 from the sign-in to a checked mailbox: a real Dovecot whose oauth2 passdb
// asks the tests' own authorization server (introspection) about each token, the
// setup dialog's sign-in through a browser that follows the URL as a real one would,
// and the runs of the main window.
#include "net/login_failure.h"
#include "net/oauth_sign_in.h"
#include "platform/launcher.h"
#include "platform/sjis_codec.h"
#include "support/dovecot_server.h"
#include "support/oauth_test_server.h"
#include "support/recording_launcher.h"
#include "support/scripted_boxes.h"
#include "support/wait.h"
#include "ui/config_dialog.h"
#include "ui/main_window.h"
#include "ui/oauth_session.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// The keyring's part, in memory: one refresh token per server and user.
class MemoryTokens : public RefreshTokenStore {
public:
    // Looks the token up under the server, port and user of `data`; with no entry it returns
    // nullopt. That is how the tests stand for "never signed in", as when the revoked-sign-in test
    // clears `tokens`.
    std::optional<std::string> Read(const SetupData& data) const override {
        const auto found = tokens.find(Key(data));
        return found == tokens.end() ? std::nullopt : std::optional(found->second);
    }
    // A second write for the same host, port and user replaces the first, so there is never more
    // than one token per key. The method must be const to match the store interface, which is why
    // `tokens` is mutable.
    void Write(const SetupData& data, const std::string& token) const override {
        tokens[Key(data)] = token;
    }
    // Joins the three parts with colons. Host "mail", port 993 and user "alice" give
    // "mail:993:alice".
    static std::string Key(const SetupData& data) {
        return data.host + ":" + std::to_string(data.port) + ":" + data.user;
    }
    // Public so that tests can count the kept tokens or clear them directly, without going through
    // the session.
    mutable std::map<std::string, std::string> tokens;
};

// Reads the whole file as raw bytes. If the file cannot be opened, the stream yields nothing and
// the result is an empty string.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every existing value of `key` is removed before the new one is added, so the URL ends up with
// exactly one value. The tests use this to forge the state or to swap the PKCE challenge while the
// URL is on its way.
QUrl WithQueryItem(const QUrl& url, const QString& key, const QString& value) {
    QUrlQuery query(url);
    query.removeAllQueryItems(key);
    query.addQueryItem(key, value);
    QUrl changed = url;
    changed.setQuery(query);
    return changed;
}

// Dovecot's mechanisms for one suite: both (OAUTHBEARER is taken), or XOAUTH2 alone.
template <const char* Mechanisms> class OAuthDovecot : public ::testing::Test {
protected:
    // Both servers start once per suite and are shared by all of its tests. The static members are
    // per template specialization, so each mechanisms string gets its own pair. The authorization
    // server is made first because Dovecot's options need its introspection URL. The two messages
    // are why a good check lists two rows.
    static void SetUpTestSuite() {
        auth_ = std::make_unique<OAuthTestServer>();
        DovecotOptions options;
        options.tls = true;
        options.auth_mechanisms = Mechanisms;
        options.oauth2_introspection_url = auth_->Url("/introspect");
        dovecot_ = std::make_unique<DovecotServer>();
        dovecot_->Start(options);
        dovecot_->SetMessages({"From: a@example.jp\nSubject: one\n\nbody\n",
                               "From: b@example.jp\nSubject: two\n\nbody\n"});
    }
    // Stops the servers in reverse order of creation.
    static void TearDownTestSuite() {
        dovecot_.reset();
        auth_.reset();
    }

    // Tests change the authorization server's behaviour through Admin: denial, token reply, expiry
    // and token length. These defaults are put back before each test so that nothing carries over.
    // The settings file lives in this test's own temporary directory.
    void SetUp() override {
        auth_->Admin("set?expires_in=3600&token_reply=normal&deny=0&token_bytes=24");
        ini_ = dir_.filePath("default.ini").toStdString();
        WriteSettings();
    }

    // Writes the settings file with CRLF line ends, and `extra` goes after the fixed keys. With
    // `tls` false, both the port and the tls value change to Dovecot's plain-connection setting,
    // as the test without TLS needs.
    void WriteSettings(const std::string& extra = {}, bool tls = true) {
        std::ofstream(ini_, std::ios::binary)
            << "[Setup]\r\nhost=" << dovecot_->Host() << "\r\nuser=" << dovecot_->User()
            << "\r\nmail=/usr/bin/mailer\r\nask=0\r\nport="
            << (tls ? dovecot_->TlsPort() : dovecot_->Port()) << "\r\ntls=" << (tls ? 2 : 0)
            << "\r\ncafile=" << dovecot_->CaFile()
            << "\r\nauth=5\r\noauthProvider=custom\r\noauthClientId=postlet-test"
            << "\r\noauthAuthUrl=" << auth_->Url("/authorize")
            << "\r\noauthTokenUrl=" << auth_->Url("/token") << "\r\noauthScope=mail\r\n"
            << extra;
    }

    // A window whose refresh tokens are kept in `tokens_` and whose browser is the
    // test's; `arguments` as on the command line.
    std::unique_ptr<TfrmMain> MakeWindow(std::vector<std::string> arguments = {}) {
        // The settings path is always the last argument, after any options such as "-auto".
        arguments.push_back(ini_);
        auto w = std::make_unique<TfrmMain>(arguments, "/nonexistent");
        // The session is equipped right after construction. From then on it keeps refresh tokens
        // in `tokens_` and opens URLs through the test's browser.
        Equip(w->OAuthTokens());
        return w;
    }
    void Equip(OAuthSession& session) {
        session.SetTokenStore(tokens_);
        session.SetSignInTimeout(20000);
        // Records the URL in `opened_`, so a test can inspect the authorization request as it was
        // sent. It then has the authorization server follow the URL, handing `tamper_` along with
        // it. The opener returns whatever Browse returns.
        session.SetBrowserOpener([this](const QUrl& url) {
            opened_ = url;
            return auth_->Browse(url, tamper_);
        });
    }

    // Signs in without the dialog.
    void SignIn(TfrmMain& w) {
        // SignIn's result goes straight to SignedIn on the same session and settings, which is
        // what the dialog's sign-in would do, without its button or label.
        w.OAuthTokens().SignedIn(w.Setup(), w.OAuthTokens().SignIn(w.Setup()));
    }

    std::string DovecotLog() const { return FileText(dovecot_->Dir() + "/log/dovecot.log"); }
    // Joins the lines with "\n" and leaves no trailing newline, so {"a", "b"} gives "a\nb". This
    // matches the text of a box made of several lines.
    std::string Box(const Strings& lines) const {
        std::string box;
        for (const std::string& line : lines)
            box += (box.empty() ? "" : "\n") + line;
        return box;
    }

    // Shared by every test of one suite, because SetUpTestSuite and TearDownTestSuite own them.
    static inline std::unique_ptr<OAuthTestServer> auth_;
    static inline std::unique_ptr<DovecotServer> dovecot_;
    QTemporaryDir dir_;
    std::string ini_;
    // A fresh store for each test, so every test starts with no sign-in kept.
    std::shared_ptr<MemoryTokens> tokens_ = std::make_shared<MemoryTokens>();
    // Stays empty unless a failure case sets it.
    std::function<QUrl(const QUrl&)> tamper_;
    QUrl opened_;
    // The tests read `shown` to see the boxes that appeared, and the launcher's `started` to see
    // the programs it was asked to start.
    ScriptedBoxes boxes_;
    RecordingLauncher launcher_;
};

// Arrays with static storage, so their address can serve as a template argument. Each array gives
// a separate suite with its own Dovecot.
const char kBoth[] = "oauthbearer xoauth2";
const char kXOAuth2[] = "xoauth2";
using OAuthBearerDovecot = OAuthDovecot<kBoth>;
using XOAuth2Dovecot = OAuthDovecot<kXOAuth2>;

TEST_F(OAuthBearerDovecot, FirstSignInThenACheck) {
    auto w = MakeWindow();
    // The check button is usable before any sign-in, because this kind of authentication asks for
    // no password.
    ASSERT_TRUE(w->sbtnCheck->isEnabled()) << "no password needed";
    TfrmConfig dialog(w->Setup(), w.get());
    dialog.SetOAuthSession(&w->OAuthTokens());
    auto* signedIn = dialog.findChild<QLabel*>("lblSignedIn");
    EXPECT_EQ(signedIn->text(), QString::fromUtf8("ｻｲﾝｲﾝしていません"));
    dialog.findChild<QPushButton*>("btnSignIn")->click();
    // No box: the sign-in through the test's browser succeeded.
    ASSERT_EQ(boxes_.Texts(), Strings{});
    EXPECT_EQ(signedIn->text(), QString::fromUtf8("ｻｲﾝｲﾝ済み: alice"));
    // Exactly one refresh token has been kept after the sign-in.
    ASSERT_EQ(tokens_->tokens.size(), 1u);

    // The authorization request as it left: PKCE S256, a state, the loopback redirect.
    const QUrlQuery request(opened_);
    EXPECT_EQ(request.queryItemValue("code_challenge_method"), "S256");
    // An S256 challenge is a 32-byte SHA-256 digest. In base64url without padding that is 43
    // characters.
    EXPECT_EQ(request.queryItemValue("code_challenge").size(), 43);
    EXPECT_FALSE(request.queryItemValue("state").isEmpty());
    // FullyDecoded is needed because the redirect URI sits percent-encoded inside the query.
    const QUrl redirect(request.queryItemValue("redirect_uri", QUrl::FullyDecoded));
    EXPECT_EQ(redirect.host(), "127.0.0.1");
    // After the one redirect nothing listens there any more.
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, quint16(redirect.port()));
    // The loopback listener was closed after the single redirect, so a new connection fails within
    // 2000 ms.
    EXPECT_FALSE(late.waitForConnected(2000));

    dialog.findChild<QPushButton*>("btnSave")->click();
    ASSERT_EQ(boxes_.Texts(), Strings{});
    w->sbtnCheckClick();
    ASSERT_EQ(boxes_.Texts(), Strings{});
    EXPECT_EQ(w->ListView->topLevelItemCount(), 2);
    // The access token of the sign-in served: no renewal.
    EXPECT_EQ(auth_->Count("code_grants"), 1);
    EXPECT_EQ(auth_->Count("refresh_grants"), 0);
    // When Dovecot offers both mechanisms, the log shows that OAUTHBEARER was chosen.
    EXPECT_NE(DovecotLog().find("method=OAUTHBEARER"), std::string::npos);
}

TEST_F(OAuthBearerDovecot, ATokenThatRanOutIsRenewedSilently) {
    auto w = MakeWindow();
    SignIn(*w);
    const int renewed = auth_->Count("refresh_grants");
    QDateTime now = QDateTime::currentDateTimeUtc();
    // `now` is captured by reference, so moving it forward moves the session's clock without any
    // waiting.
    w->OAuthTokens().SetClock([&now] { return now; });

    // An hour and a bit later the provider has let the token go; the check renews it first.
    now = now.addSecs(3600 + 30);
    // The server side also drops the token. So a check without a box proves that a renewed token
    // was sent.
    auth_->Admin("expire");
    w->sbtnCheckClick();
    EXPECT_EQ(boxes_.Texts(), Strings{});
    EXPECT_EQ(w->ListView->topLevelItemCount(), 2);
    EXPECT_EQ(auth_->Count("refresh_grants"), renewed + 1);

    // A token the server refuses before its time: the box tells the server's status,
    // and the next check renews it.
    auth_->Admin("expire");
    w->sbtnCheckClick();
    // The box holds three lines: the connection failure, the refusal reason with the provider's
    // status, and Dovecot's own reply.
    EXPECT_EQ(boxes_.Texts(),
              Strings{Box({Sjis("接続に失敗しました。"),
                           LoginFailureReason(LoginFailure::TokenRefused, "OAUTHBEARER") +
                               " (invalid_token)",
                           "-ERR [AUTH] Authentication failed."})});
    boxes_.shown.clear();
    // After a refusal, the next check renews the token instead of sending it again.
    w->sbtnCheckClick();
    EXPECT_EQ(boxes_.Texts(), Strings{});
    EXPECT_EQ(auth_->Count("refresh_grants"), renewed + 2);
}

TEST_F(OAuthBearerDovecot, ARevokedSignInOpensTheWindowAndStartsNoMailer) {
    {
        auto first = MakeWindow();
        SignIn(*first);
    }
    auth_->Admin("revoke");
    // With "-auto", the run starts by itself once the window is shown. The wait ends when a box
    // has appeared and the run has finished.
    auto w = MakeWindow({"-auto"});
    w->show();
    ASSERT_TRUE(WaitUntil([&] { return !boxes_.shown.empty() && !w->RunActive(); }, 20000));
    EXPECT_TRUE(WaitUntil([&] { return w->isVisible() && !w->isMinimized(); }));
    EXPECT_EQ(boxes_.Texts(), Strings{Box({Sjis("接続に失敗しました。"), Sjis("ｻｲﾝｲﾝが必要です"),
                                           Sjis("ﾌﾟﾛﾊﾞｲﾀﾞがﾄｰｸﾝの発行を拒否しました。") +
                                               " (invalid_grant: Token has been revoked.)"})});
    // The failed run starts no mail program.
    EXPECT_TRUE(launcher_.started.empty());
    EXPECT_EQ(w->CheckVerdict(), 1);

    // No sign-in at all is the same failure.
    boxes_.shown.clear();
    // Clearing the store is the same as never having signed in. No token is asked for, so the box
    // has no line from the provider.
    tokens_->tokens.clear();
    w->sbtnCheckClick();
    EXPECT_EQ(boxes_.Texts(),
              Strings{Box({Sjis("接続に失敗しました。"), Sjis("ｻｲﾝｲﾝが必要です")})});
}

// A sign-in that goes wrong ends with a box and keeps nothing.
TEST_F(OAuthBearerDovecot, AFailedSignInKeepsNothing) {
    // The challenge of a different verifier. Sending it in place of the real one means the
    // verifier given at the code exchange no longer matches, and the server refuses the exchange.
    const QByteArray otherChallenge = PkceChallenge("another-verifier-another-verifier-another-v");
    struct Case {
        const char* rule;
        std::string admin;                       // the server's behaviour
        std::function<QUrl(const QUrl&)> tamper; // what happens to the URL on its way
        bool browserComes = true;                // false: the user closed the browser
        std::string tokenUrl;                    // empty: the server's
        const char* shown;                       // part of the box
    };
    const std::vector<Case> cases = {
        {"forged state on the redirect", "",
         [](const QUrl& url) { return WithQueryItem(url, "state", "forged"); }, true, "",
         "stateが違います"},
        {"wrong PKCE verifier: refused by the server", "",
         [&](const QUrl& url) {
             return WithQueryItem(url, "code_challenge", QString::fromLatin1(otherChallenge));
         },
         true, "", "invalid_grant"},
        {"the user declines", "set?deny=1", {}, true, "", "access_denied"},
        {"malformed answer of the token endpoint",
         "set?token_reply=malformed",
         {},
         true,
         "",
         "ﾄｰｸﾝｴﾝﾄﾞﾎﾟｲﾝﾄの応答を読み取れません"},
        {"unreachable token endpoint",
         "",
         {},
         true,
         "http://127.0.0.1:1/token",
         "ﾄｰｸﾝｴﾝﾄﾞﾎﾟｲﾝﾄに接続できません"},
        {"the browser closed", "", {}, false, "", "ﾌﾞﾗｳｻﾞからｻｲﾝｲﾝの応答がありませんでした"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // Back to the defaults first, because the previous case's Admin setting would otherwise
        // still apply.
        auth_->Admin("set?expires_in=3600&token_reply=normal&deny=0&token_bytes=24");
        if (!c.admin.empty())
            auth_->Admin(c.admin);
        WriteSettings();
        auto w = MakeWindow();
        // Changed in memory after the settings were read. Port 1 on the loopback address is used
        // as the case's unreachable token endpoint.
        if (!c.tokenUrl.empty())
            w->Setup().oauthTokenUrl = c.tokenUrl;
        tamper_ = c.tamper;
        // The opener reports success but never visits the URL, so no redirect ever arrives. The
        // 300 ms timeout below keeps this case short.
        if (!c.browserComes)
            w->OAuthTokens().SetBrowserOpener([](const QUrl&) { return true; });
        w->OAuthTokens().SetSignInTimeout(300);
        const int granted = auth_->Count("code_grants");
        boxes_.shown.clear();
        TfrmConfig dialog(w->Setup(), w.get());
        dialog.SetOAuthSession(&w->OAuthTokens());
        dialog.btnSignInClick();
        ASSERT_EQ(boxes_.shown.size(), 1u);
        // Box texts are kept in Shift-JIS. Both sides are converted to UTF-8, and the expected
        // text is also sent through Sjis first, so the two compare after the same conversion.
        const std::string box = SjisToUtf8(boxes_.shown[0].text);
        EXPECT_TRUE(box.starts_with("ｻｲﾝｲﾝできませんでした。\n")) << box;
        EXPECT_NE(box.find(SjisToUtf8(Sjis(c.shown))), std::string::npos) << box;
        EXPECT_TRUE(tokens_->tokens.empty());
        // The count of code grants is unchanged in every case, including those that reach the
        // token endpoint.
        EXPECT_EQ(auth_->Count("code_grants"), granted);
        EXPECT_EQ(dialog.findChild<QLabel*>("lblSignedIn")->text(),
                  QString::fromUtf8("ｻｲﾝｲﾝしていません"));
        // After a failure, Save stays usable and the label still shows the signed-out text.
        EXPECT_TRUE(dialog.findChild<QPushButton*>("btnSave")->isEnabled());
    }
}

// The sign-in button stops a sign-in that waits for the browser: quietly, keeping nothing.
TEST_F(OAuthBearerDovecot, StoppingTheSignInKeepsNothing) {
    auto w = MakeWindow();
    quint16 port = 0;
    // Keeps the redirect port for the check at the end, then returns without browsing, so the
    // sign-in waits until it is stopped.
    w->OAuthTokens().SetBrowserOpener([&](const QUrl& url) {
        port =
            quint16(QUrl(QUrlQuery(url).queryItemValue("redirect_uri", QUrl::FullyDecoded)).port());
        return true; // and never comes back
    });
    TfrmConfig dialog(w->Setup(), w.get());
    dialog.SetOAuthSession(&w->OAuthTokens());
    auto* button = dialog.findChild<QPushButton*>("btnSignIn");
    // Armed before the first click. Once the button shows its stop caption, it is clicked a second
    // time, which stops the waiting sign-in.
    WhenTrue([&] { return button->text() == QString::fromUtf8("中止"); }, [&] { button->click(); });
    button->click();
    // Stopping shows no box, keeps no token, and puts the button's caption back.
    EXPECT_EQ(boxes_.Texts(), Strings{});
    EXPECT_TRUE(tokens_->tokens.empty());
    EXPECT_EQ(button->text(), QString::fromUtf8("ｻｲﾝｲﾝ..."));
    EXPECT_TRUE(dialog.findChild<QPushButton*>("btnSave")->isEnabled());
    ASSERT_NE(port, 0);
    QTcpSocket late;
    // The loopback listener is closed after a stop too.
    late.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(late.waitForConnected(2000));
}

TEST_F(OAuthBearerDovecot, NoTokenOnAConnectionWithoutTls) {
    // Plain port, with tls=0.
    WriteSettings({}, false);
    auto clear = MakeWindow();
    // A made-up token set, valid for 3600 s, so the session has a token it would be able to send.
    clear->OAuthTokens().SignedIn(clear->Setup(), {"unused-access", "unused-refresh", 3600});
    // Only the log lines written after this point are searched below.
    const std::string before = DovecotLog();
    clear->sbtnCheckClick();
    EXPECT_EQ(boxes_.Texts(),
              Strings{Box({Sjis("接続に失敗しました。"),
                           LoginFailureReason(LoginFailure::TokenNeedsTls, "OAuth 2.0")})});
    const std::string after = DovecotLog().substr(before.size());
    // No "method=" line: no authentication attempt reached Dovecot, so the token was never sent
    // over the plain connection.
    EXPECT_EQ(after.find("method="), std::string::npos) << after;
}

TEST_F(XOAuth2Dovecot, XOAuth2WhereItIsAllTheServerOffers) {
    // A token as long as Microsoft's: the AUTH command would pass RFC 5034's 255 octets,
    // so the message goes after an empty challenge.
    auth_->Admin("set?token_bytes=1200");
    auto w = MakeWindow();
    SignIn(*w);
    w->sbtnCheckClick();
    EXPECT_EQ(boxes_.Texts(), Strings{});
    EXPECT_EQ(w->ListView->topLevelItemCount(), 2);
    // With only XOAUTH2 offered, the session falls back to it.
    EXPECT_NE(DovecotLog().find("method=XOAUTH2"), std::string::npos);

    auth_->Admin("expire");
    w->sbtnCheckClick();
    EXPECT_EQ(boxes_.Texts(),
              Strings{Box({Sjis("接続に失敗しました。"),
                           LoginFailureReason(LoginFailure::TokenRefused, "XOAUTH2") + " (401)",
                           "-ERR [AUTH] Authentication failed."})});
}

} // namespace
