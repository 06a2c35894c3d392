// The secret store against a real gnome-keyring-daemon. This executable never talks
// to the user's own session bus: its main() runs it again through keyring_session.sh,
// once for each kind of private session, and each run executes the suite named for
// its session (POSTLET_KEYRING_SESSION).
#include "gui/application.h"
#include "platform/secret_store.h"
#include "platform/sjis_codec.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

// Failure reasons by name in gtest's messages.
void PrintTo(ESecretStoreError::Reason reason, std::ostream* os) {
    static const char* const names[] = {"NoService", "Locked", "Refused", "TimedOut",
                                        "Unconvertible"};
    *os << names[static_cast<int>(reason)];
}

namespace {

using Reason = ESecretStoreError::Reason;

const std::string kHost = "pop.example.jp";

// A user name of this process's own, so the two runs on one daemon (GLib's event
// loop and Qt's) never see each other's entries.
std::string User(const std::string& name) {
    return name + "-" + std::to_string(QCoreApplication::applicationPid());
}

std::string Utf8(const std::string& sjis) {
    return SjisToUtf8(sjis);
}

struct Failure {
    Reason reason;
    std::string message;
    qint64 elapsed_ms;
};

// Runs `call`, which must raise ESecretStoreError. The text must be a displayable
// Shift_JIS sentence.
Failure FailureOf(const std::function<void()>& call) {
    QElapsedTimer clock;
    clock.start();
    try {
        call();
    } catch (const ESecretStoreError& e) {
        const std::string& text = e.Message();
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(ToSjis(FromSjis(text)), text) << "not Shift_JIS: " << Utf8(text);
        EXPECT_TRUE(text.ends_with(Sjis("。"))) << Utf8(text);
        return {e.GetReason(), text, clock.elapsed()};
    }
    ADD_FAILURE() << "no ESecretStoreError";
    return {Reason::Refused, {}, clock.elapsed()};
}

struct ToolResult {
    int exit_code = -1;
    std::string out;
};

ToolResult RunTool(const QString& program, const QStringList& arguments,
                   const std::string& input = {}) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return {};
    process.write(input.data(), qint64(input.size()));
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString()};
}

QStringList Attributes(const std::string& host, int port, const std::string& user) {
    return {"xdg:schema", "jp.postlet.Password", "host", QString::fromStdString(Utf8(host)),
            "port",       QString::number(port), "user", QString::fromStdString(Utf8(user))};
}

// What secret-tool finds for an entry, one block per item (label, dates, attributes,
// and the secret when the keyring is unlocked).
std::string Listing(const std::string& host, int port, const std::string& user) {
    const ToolResult r =
        RunTool("secret-tool", QStringList{"search", "--all"} + Attributes(host, port, user));
    return r.out;
}

int ItemCount(const std::string& listing) {
    int count = 0;
    for (std::size_t at = 0; (at = listing.find("\n[", at)) != std::string::npos; ++at)
        ++count;
    return count + (listing.starts_with("[") ? 1 : 0);
}

// ---- A daemon with the keyring unlocked -------------------------------------------

class SecretStoreKeyring : public ::testing::Test {
protected:
    SecretStore store_{20000};
};

// The second run (QT_NO_GLIB=1) must really exercise the helper that serves GLib's
// context when Qt's loop does not.
TEST_F(SecretStoreKeyring, EventLoopIsTheOneThisRunIsFor) {
    const bool glib = QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib");
    EXPECT_EQ(glib, std::getenv("QT_NO_GLIB") == nullptr);
    EXPECT_TRUE(store_.Available());
}

TEST_F(SecretStoreKeyring, PasswordsReadBackByteForByte) {
    const std::string user = User("readback");
    const std::vector<std::string> passwords = {
        "s3cret !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
        // Kana, NEC row 13 (①), the ㈱ sign, half-width kana, FULLWIDTH TILDE (0x8160,
        // which input methods give as WAVE DASH) and 表, whose second byte is "\".
        Sjis("パスワード①㈱ｱｲｳ～表"),
        "",
    };
    for (const std::string& password : passwords) {
        SCOPED_TRACE(Utf8(password));
        store_.Store(kHost, 110, user, password);
        EXPECT_EQ(store_.Lookup(kHost, 110, user), password);
    }
}

TEST_F(SecretStoreKeyring, EntryIsVisibleToOtherToolsInUtf8UnderItsSchema) {
    const std::string user = Sjis("ユーザ") + User("");
    const std::string password = Sjis("秘密ｷｰ①");
    store_.Store(kHost, 995, user, password);

    const ToolResult lookup =
        RunTool("secret-tool", QStringList{"lookup"} + Attributes(kHost, 995, user));
    EXPECT_EQ(lookup.exit_code, 0);
    EXPECT_EQ(lookup.out, Utf8(password));

    const std::string listing = Listing(kHost, 995, user);
    EXPECT_NE(
        listing.find("label = Postlet: POP3 password for " + Utf8(user) + "@" + kHost + ":995"),
        std::string::npos)
        << listing;
}

TEST_F(SecretStoreKeyring, StoringAgainReplacesThePassword) {
    const std::string user = User("replace");
    store_.Store(kHost, 110, user, "first");
    store_.Store(kHost, 110, user, "second");
    EXPECT_EQ(store_.Lookup(kHost, 110, user), "second");
    EXPECT_EQ(ItemCount(Listing(kHost, 110, user)), 1);
}

TEST_F(SecretStoreKeyring, HostPortAndUserEachKeepEntriesApart) {
    struct Key {
        std::string host;
        int port;
        std::string user;
    };
    const std::string user = User("apart");
    const std::vector<Key> keys = {
        {kHost, 110, user},
        {kHost, 995, user},
        {"pop2.example.jp", 110, user},
        {kHost, 110, user + "2"},
    };
    for (std::size_t i = 0; i < keys.size(); ++i)
        store_.Store(keys[i].host, keys[i].port, keys[i].user, "password " + std::to_string(i));
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(store_.Lookup(keys[i].host, keys[i].port, keys[i].user),
                  "password " + std::to_string(i))
            << i;

    EXPECT_TRUE(store_.Remove(keys[0].host, keys[0].port, keys[0].user));
    EXPECT_EQ(store_.Lookup(keys[0].host, keys[0].port, keys[0].user), std::nullopt);
    for (std::size_t i = 1; i < keys.size(); ++i)
        EXPECT_EQ(store_.Lookup(keys[i].host, keys[i].port, keys[i].user),
                  "password " + std::to_string(i))
            << i;
}

// An OAuth refresh token of the same server and user is an entry of its own: keeping
// one never overwrites or removes the other.
TEST_F(SecretStoreKeyring, RefreshTokenAndPasswordAreKeptApart) {
    const std::string user = User("oauth");
    const SecretStore tokens(20000, SecretKind::RefreshToken);
    store_.Store(kHost, 995, user, "password");
    tokens.Store(kHost, 995, user, "1//refresh-token");
    EXPECT_EQ(store_.Lookup(kHost, 995, user), "password");
    EXPECT_EQ(tokens.Lookup(kHost, 995, user), "1//refresh-token");
    QStringList attributes = Attributes(kHost, 995, user);
    attributes[1] = "jp.postlet.OAuthRefreshToken";
    const ToolResult lookup = RunTool("secret-tool", QStringList{"lookup"} + attributes);
    EXPECT_EQ(lookup.out, "1//refresh-token");
    EXPECT_TRUE(store_.Remove(kHost, 995, user));
    EXPECT_EQ(tokens.Lookup(kHost, 995, user), "1//refresh-token");
}

TEST_F(SecretStoreKeyring, RemoveDeletesTheEntry) {
    const std::string user = User("remove");
    store_.Store(kHost, 110, user, "gone soon");
    EXPECT_TRUE(store_.Remove(kHost, 110, user));
    EXPECT_EQ(store_.Lookup(kHost, 110, user), std::nullopt);
    EXPECT_NE(
        RunTool("secret-tool", QStringList{"lookup"} + Attributes(kHost, 110, user)).exit_code, 0);
    EXPECT_FALSE(store_.Remove(kHost, 110, user));
}

TEST_F(SecretStoreKeyring, MissingEntryGivesNothing) {
    EXPECT_EQ(store_.Lookup(kHost, 110, User("never-stored")), std::nullopt);
}

// What another tool stored may not fit the core's Shift_JIS: an error, never a
// password silently changed or cut.
TEST_F(SecretStoreKeyring, StoredTextShiftJisCannotHoldIsAnError) {
    const std::string user = User("foreign");
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"Hangul", "\xED\x95\x9C\xEA\xB5\xAD"},
        {"emoji", "mail \xF0\x9F\x98\x80"},
        {"zero byte", std::string("ab\0cd", 5)},
        {"not UTF-8", "\xFF\xFE"},
        {"byte-order mark", "\xEF\xBB\xBF"
                            "abc"},
    };
    for (const auto& [name, secret] : rows) {
        SCOPED_TRACE(name);
        ASSERT_EQ(RunTool("secret-tool",
                          QStringList{"store", "--label=foreign"} + Attributes(kHost, 110, user),
                          secret)
                      .exit_code,
                  0);
        EXPECT_EQ(FailureOf([&] { (void)store_.Lookup(kHost, 110, user); }).reason,
                  Reason::Unconvertible);
    }
}

// Bytes that would not come back unchanged are refused before anything is written.
TEST_F(SecretStoreKeyring, CoreTextThatWouldNotComeBackUnchangedIsRefused) {
    const std::string user = User("refused");
    struct Row {
        const char* name;
        std::string host, user, password;
    };
    const std::vector<Row> rows = {
        // NEC row 13's ≒; Unicode has one ≒, which comes back as JIS row 2's 0x81E0.
        {"second code of one character", kHost, user, "\x87\x90"},
        {"lead byte without its trail", kHost, user, "abc\x81"},
        {"byte CP932 does not define", kHost, user, "a\xA0"},
        {"zero byte", kHost, user, std::string("ab\0cd", 5)},
        {"zero byte in the user", kHost, user + std::string("\0x", 2), "password"},
        {"invalid host", "pop\xFF", user, "password"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FailureOf([&] { store_.Store(row.host, 110, row.user, row.password); }).reason,
                  Reason::Unconvertible);
    }
    EXPECT_EQ(ItemCount(Listing(kHost, 110, user)), 0);
}

// A service that does not answer: the operation ends at its time-out and is
// cancelled; the answer that comes later is dropped, and the store goes on working.
TEST_F(SecretStoreKeyring, TimeOutEndsTheWaitAndTheStoreRecovers) {
    const char* pid_text = std::getenv("POSTLET_KEYRING_PID");
    ASSERT_NE(pid_text, nullptr);
    const pid_t daemon = static_cast<pid_t>(std::atoi(pid_text));
    const std::string user = User("timeout");
    store_.Store(kHost, 110, user, "before");

    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    Failure lookup, write;
    {
        const SecretStore impatient(300);
        lookup = FailureOf([&] { (void)impatient.Lookup(kHost, 110, user); });
        write = FailureOf([&] { impatient.Store(kHost, 110, user, "during"); });
    }
    ASSERT_EQ(::kill(daemon, SIGCONT), 0);

    for (const Failure& f : {lookup, write}) {
        EXPECT_EQ(f.reason, Reason::TimedOut);
        EXPECT_GE(f.elapsed_ms, 290);
        EXPECT_LT(f.elapsed_ms, 5000);
    }
    // The daemon now answers the cancelled calls too; the write that was already on
    // the bus may take effect, so only the store's working state is checked.
    store_.Store(kHost, 110, user, "after");
    EXPECT_EQ(store_.Lookup(kHost, 110, user), "after");
}

// ---- A daemon whose keyring is locked, with no prompter to unlock it ----------------
// The service's unlock prompt fails at once here, as when the user dismisses it.

class SecretStoreLocked : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SecretStore(20000).Store(kHost, 110, User("locked"), "before");
        const ToolResult lock = RunTool(
            "gdbus", {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                      "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                      "['/org/freedesktop/secrets/collection/login']"});
        ASSERT_EQ(lock.exit_code, 0);
        const ToolResult locked =
            RunTool("gdbus", {"call", "--session", "--dest", "org.freedesktop.secrets",
                              "--object-path", "/org/freedesktop/secrets/collection/login",
                              "--method", "org.freedesktop.DBus.Properties.Get",
                              "org.freedesktop.Secret.Collection", "Locked"});
        ASSERT_EQ(locked.out, "(<true>,)\n");
    }

    // Long enough that a locked reason is not a time-out in disguise.
    SecretStore store_{20000};
};

TEST_F(SecretStoreLocked, ServiceStillAnswers) {
    EXPECT_TRUE(store_.Available());
}

// libsecret's own lookup would answer "no password" here.
TEST_F(SecretStoreLocked, LookupReportsLockedNotMissing) {
    const Failure f = FailureOf([&] { (void)store_.Lookup(kHost, 110, User("locked")); });
    EXPECT_EQ(f.reason, Reason::Locked);
    EXPECT_LT(f.elapsed_ms, 20000);
}

TEST_F(SecretStoreLocked, StoreReportsLockedAndWritesNothing) {
    const std::string existing = Listing(kHost, 110, User("locked"));
    ASSERT_EQ(ItemCount(existing), 1);
    const Failure replace =
        FailureOf([&] { store_.Store(kHost, 110, User("locked"), "replaced"); });
    const Failure create = FailureOf([&] { store_.Store(kHost, 110, User("new"), "created"); });
    for (const Failure& f : {replace, create}) {
        EXPECT_EQ(f.reason, Reason::Locked);
        EXPECT_LT(f.elapsed_ms, 20000);
    }
    EXPECT_EQ(Listing(kHost, 110, User("locked")), existing);
    EXPECT_EQ(ItemCount(Listing(kHost, 110, User("new"))), 0);
}

// libsecret's own clear passes over locked items and reports success.
TEST_F(SecretStoreLocked, RemoveReportsLockedAndKeepsTheEntry) {
    const std::string existing = Listing(kHost, 110, User("locked"));
    const Failure f = FailureOf([&] { (void)store_.Remove(kHost, 110, User("locked")); });
    EXPECT_EQ(f.reason, Reason::Locked);
    EXPECT_EQ(Listing(kHost, 110, User("locked")), existing);
    EXPECT_EQ(ItemCount(existing), 1);
}

// ---- A bus that refuses the calls that create items --------------------------------
// Stands for a service that answers a request with an error of its own.

TEST(SecretStoreRefused, RefusalIsReportedWithTheServicesWords) {
    const SecretStore store(20000);
    const Failure f = FailureOf([&] { store.Store(kHost, 110, User("refused"), "password"); });
    EXPECT_EQ(f.reason, Reason::Refused);
    // The bus's own explanation, carried into the display text.
    EXPECT_NE(f.message.find("CreateItem"), std::string::npos) << Utf8(f.message);
    // The service itself still answers.
    EXPECT_EQ(store.Lookup(kHost, 110, User("refused")), std::nullopt);
}

// ---- No Secret Service: a bus without one, or no bus at all -------------------------
// Either way every operation fails at once with NoService, long before the time-out.

void ExpectNoServiceQuickly(const std::string& cause) {
    const SecretStore store; // the program's 60 s
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(store.Available());
    EXPECT_LT(clock.elapsed(), 5000);

    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"Store", [&] { store.Store(kHost, 110, "user", "password"); }},
        {"Lookup", [&] { (void)store.Lookup(kHost, 110, "user"); }},
        {"Remove", [&] { (void)store.Remove(kHost, 110, "user"); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        const Failure f = FailureOf(call);
        EXPECT_EQ(f.reason, Reason::NoService);
        EXPECT_LT(f.elapsed_ms, 5000);
        EXPECT_NE(f.message.find(cause), std::string::npos) << Utf8(f.message);
    }
}

TEST(SecretStoreNoService, FailsAtOnceNamingTheService) {
    ExpectNoServiceQuickly("Secret Service");
}

TEST(SecretStoreNoBus, FailsAtOnceNamingTheSession) {
    ExpectNoServiceQuickly("D-Bus");
}

const char* SuiteFor(const std::string& session) {
    if (session == "keyring")
        return "SecretStoreKeyring.*";
    if (session == "locked")
        return "SecretStoreLocked.*";
    if (session == "refusing")
        return "SecretStoreRefused.*";
    if (session == "no-service")
        return "SecretStoreNoService.*";
    if (session == "no-bus")
        return "SecretStoreNoBus.*";
    return nullptr;
}

} // namespace

// This executable's own entry, in place of the shared one (which the linker then
// leaves out of the support library): outside a private session it hands over to
// keyring_session.sh, which runs it again inside each.
int main(int argc, char** argv) {
    const char* session = std::getenv("POSTLET_KEYRING_SESSION");
    if (!session) {
        char self[4096];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0) {
            perror("test_secret_store: /proc/self/exe");
            return 1;
        }
        self[length] = '\0';
        std::vector<char*> args = {const_cast<char*>(POSTLET_KEYRING_SESSION_SCRIPT), self};
        args.insert(args.end(), argv + 1, argv + argc);
        args.push_back(nullptr);
        execv(args[0], args.data());
        perror("test_secret_store: " POSTLET_KEYRING_SESSION_SCRIPT);
        return 1;
    }
    const char* suite = SuiteFor(session);
    if (!suite) {
        fprintf(stderr, "test_secret_store: unknown session \"%s\"\n", session);
        return 1;
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    PostletApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(filter, suite);
    return RUN_ALL_TESTS();
}
