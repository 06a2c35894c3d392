// POP3 over TLS against a private Dovecot with TLS on: STLS on its plain port, TLS
// from the first byte on its second port, a certificate made on the spot for
// localhost and 127.0.0.1 and trusted only through the CA file.
#include "net/pop3_client.h"
#include "net/tls_error.h"
#include "platform/sjis_codec.h"
#include "settings/password_scramble.h"
#include "support/dovecot_server.h"
#include "support/scripted_boxes.h"
#include "ui/main_window.h"

#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

std::string RawMessage(const std::string& from, const std::string& subject) {
    return "From: " + from + "\nSubject: " + subject + "\nMessage-ID: <" + subject +
           "@example.jp>\n\nbody\n";
}

class TlsDovecot : public ::testing::Test {
protected:
    // SetUp runs before every test, so a test that replaces the mailbox, as LongHeaderOverTls
    // does, leaves the next test with the two standard messages again.
    void SetUp() override {
        server_ = &DovecotServer::Shared(DovecotOptions{.tls = true});
        server_->SetMessages(
            {RawMessage("a@example.jp", "first"), RawMessage("b@example.jp", "second")});
        client_.SetHost(server_->Host());
        client_.UserID = server_->User();
        client_.Password = server_->Password();
        client_.SetReadTimeout(10000);
    }
    DovecotServer* server_ = nullptr;
    TPop3Client client_;
};

TEST_F(TlsDovecot, CheckOverStlsAndOverTlsFromTheFirstByte) {
    struct Case {
        const char* what;
        TTlsMode mode;
        bool tlsPort;
    };
    // One client object serves both cases, so Disconnect must leave it ready for a second Connect
    // in another mode.
    for (const Case& c : {Case{"STLS", TTlsMode::StartTls, false},
                          Case{"TLS from the first byte", TTlsMode::Implicit, true}}) {
        SCOPED_TRACE(c.what);
        client_.SetTlsMode(c.mode);
        // STLS is spoken on the server's plain port and TLS from the first byte on its separate
        // TLS port; swapping them is covered by TlsFromTheFirstByteOnThePlainPortNamesTheCause.
        client_.SetPort(c.tlsPort ? server_->TlsPort() : server_->Port());
        client_.SetCaFile(server_->CaFile());
        client_.Connect();
        EXPECT_TRUE(client_.TlsActive());
        EXPECT_EQ(client_.MessageCount, 2);
        // Message 2 is the one made with subject "second" in SetUp.
        client_.RetrieveSummary(2);
        EXPECT_EQ(client_.Summary.Subject, " second");
        EXPECT_EQ(client_.Summary.MessageId, "<second@example.jp>\r\n");
        client_.Disconnect();
        EXPECT_FALSE(client_.Connected());
    }
}

// Replies many TLS records long: pieces of the socket, records and the receive buffer
// never line up, and nothing may stay undecrypted.
TEST_F(TlsDovecot, LongHeaderOverTls) {
    // About 4000 lines of roughly 73 bytes, near 290 KB, so the reply spans many TLS records and
    // many socket reads.
    std::string header;
    for (int i = 0; i < 4000; ++i)
        header += "X-Line-" + std::to_string(i) + ": " + std::string(60, 'a' + i % 26) + "\n";
    server_->SetMessages({header + RawMessage("a@example.jp", "long")});
    client_.SetTlsMode(TTlsMode::Implicit);
    client_.SetPort(server_->TlsPort());
    client_.SetCaFile(server_->CaFile());
    client_.Connect();
    client_.RetrieveSummary(1);
    const std::vector<std::string>& lines = client_.Summary.Header;
    // The count includes the blank separator line and the terminating dot, so a reply cut short
    // anywhere lowers it.
    ASSERT_EQ(lines.size(), 4000u + 3 + 2); // From, Subject, Message-ID, "", "."
    // Entries carry no line end; for i = 3999 the letter is 'a' + 21, so the last generated line
    // is checked in full.
    EXPECT_EQ(lines[3999], "X-Line-3999: " + std::string(60, 'a' + 3999 % 26));
    EXPECT_EQ(client_.Summary.Subject, " long");
    client_.Disconnect();
}

// No SetTlsMode call is made, so the client's default mode is used, and it is shown to stay in
// clear text.
TEST_F(TlsDovecot, PlainModeUnchanged) {
    client_.SetPort(server_->Port());
    client_.Connect();
    EXPECT_FALSE(client_.TlsActive());
    EXPECT_EQ(client_.MessageCount, 2);
    client_.Disconnect();
}

// No CA file is set, so the certificate made for the server has no path to a trusted root in
// either mode.
TEST_F(TlsDovecot, CertificateWithoutTheCaFileIsNotTrusted) {
    for (const TTlsMode mode : {TTlsMode::StartTls, TTlsMode::Implicit}) {
        SCOPED_TRACE(static_cast<int>(mode));
        client_.SetTlsMode(mode);
        client_.SetPort(mode == TTlsMode::Implicit ? server_->TlsPort() : server_->Port());
        try {
            client_.Connect();
            ADD_FAILURE() << "an untrusted certificate was accepted";
            // Reached only when Connect wrongly succeeds, and only to close that connection again.
            client_.Disconnect();
        } catch (const ETlsError& error) {
            EXPECT_NE(error.Message().find("not trusted"), std::string::npos) << error.Message();
        }
        // Checked after both outcomes: a refused handshake must not leave the client connected.
        EXPECT_FALSE(client_.Connected());
    }
}

TEST_F(TlsDovecot, TlsFromTheFirstByteOnThePlainPortNamesTheCause) {
    client_.SetTlsMode(TTlsMode::Implicit);
    client_.SetPort(server_->Port());
    client_.SetCaFile(server_->CaFile());
    try {
        client_.Connect();
        ADD_FAILURE() << "connected";
    } catch (const ETlsError& error) {
        // The server greets in clear, and the client names that cause exactly instead of reporting
        // a generic handshake failure.
        EXPECT_EQ(error.Message(), "The server does not speak TLS on this port");
    }
}

// Through the window: the check run over TLS, and the failure box that names the
// TLS failure on its second line.
class TlsWindow : public TlsDovecot {
protected:
    // Writes a default.ini in binary mode so the CRLF line ends stay as written; tls 1 means STLS
    // on the plain port and 2 TLS on the TLS port, and the CA file line is written only on
    // request.
    std::unique_ptr<TfrmMain> MakeWindow(int tls, quint16 port, bool withCaFile) {
        const std::string ini = dir_.filePath("default.ini").toStdString();
        std::ofstream file(ini, std::ios::binary);
        file << "[Setup]\r\nhost=" << server_->Host() << "\r\nuser=" << server_->User()
             << "\r\npass=" << EncodePassword(server_->Password())
             << "\r\nmail=/bin/true\r\nask=0\r\nport=" << port << "\r\ntls=" << tls << "\r\n";
        if (withCaFile)
            file << "cafile=" << server_->CaFile() << "\r\n";
        // Closed before the window is built, so the window reads the complete file.
        file.close();
        auto window = std::make_unique<TfrmMain>(std::vector<std::string>{}, ini);
        // Set after construction, on the client the window owns, because the ini carries no read
        // time-out.
        window->Pop3().SetReadTimeout(10000);
        return window;
    }
    QTemporaryDir dir_;
    // Collects the message boxes the window raises into shown, with their text and icon, so the
    // tests can assert on them.
    ScriptedBoxes boxes_;
};

TEST_F(TlsWindow, CheckRunsOverTls) {
    // Value 1 is paired with the plain port and 2 with the TLS port, matching the meaning of the
    // tls key.
    for (const int tls : {1, 2}) {
        SCOPED_TRACE(tls);
        auto w = MakeWindow(tls, tls == 2 ? server_->TlsPort() : server_->Port(), true);
        w->sbtnCheckClick();
        EXPECT_TRUE(boxes_.shown.empty());
        EXPECT_EQ(w->ListView->topLevelItemCount(), 2);
        // The status text is Shift JIS, so it is converted before being compared with a UTF-8
        // literal.
        EXPECT_EQ(SjisToUtf8(w->StatusText()), "2件のﾒｰﾙがあります。");
    }
}

TEST_F(TlsWindow, TlsFailureNamesItsCauseOnASecondLine) {
    // tls=2 without a CA file leaves the server's certificate untrusted, so the check fails during
    // the handshake.
    auto w = MakeWindow(2, server_->TlsPort(), false);
    w->sbtnCheckClick();
    ASSERT_EQ(boxes_.shown.size(), 1u);
    const std::string text = SjisToUtf8(boxes_.shown[0].text);
    EXPECT_EQ(text.substr(0, text.find('\n')), "接続に失敗しました。");
    EXPECT_NE(text.find("\nｻｰﾊﾞの証明書を信頼できません"), std::string::npos) << text;
    EXPECT_EQ(boxes_.shown[0].icon, MessageIcon::Error);
    EXPECT_EQ(w->ListView->topLevelItemCount(), 0);

    // A failure that is no TLS failure names its own cause.
    boxes_.shown.clear();
    // The client speaks clear text to a listener that expects a TLS handshake first, so no POP3
    // greeting comes.
    auto plain = MakeWindow(0, server_->TlsPort(), false); // TLS port, spoken to in clear
    // Shortened so the wait for the greeting that never comes ends quickly.
    plain->Pop3().SetReadTimeout(500);
    plain->sbtnCheckClick();
    ASSERT_EQ(boxes_.shown.size(), 1u);
    const std::string plainText = SjisToUtf8(boxes_.shown[0].text);
    EXPECT_EQ(plainText.substr(0, plainText.find('\n')), "接続に失敗しました。");
    EXPECT_EQ(plainText.find("TLS"), std::string::npos) << plainText;
}

} // namespace
