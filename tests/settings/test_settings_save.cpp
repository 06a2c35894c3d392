// Saving the settings: one replacement of the whole file, old or new after any
// interruption, files and folders the user cannot write left alone, the password file
// private.
#include "platform/ini_file.h"
#include "settings/password_scramble.h"
#include "settings/settings_file.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace {

// The file every save test starts from. It holds a comment line, the [Setup] keys in a fixed order
// and an [Other] section, all with CR LF, so the tests can check byte for byte that saves keep the
// rest in place.
const std::string kOldFile =
    "; mine\r\n[Setup]\r\nhost=old.example\r\nuser=old\r\npass=" + EncodePassword("oldpass") +
    "\r\nmail=/usr/bin/old\r\nwSize=10\r\nask=1\r\ntls=0\r\n"
    "x=1\r\ny=2\r\nw=300\r\nh=200\r\n[Other]\r\nk=v\r\n";

class SettingsSaveTest : public ::testing::Test {
protected:
    // newSetup_ differs from kOldFile in each [Setup] key it sets, so a read shows whether the old
    // or the new file is in place.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        newSetup_.iniPath = Path();
        newSetup_.host = "new.example";
        newSetup_.user = "new";
        newSetup_.pass = "newpass";
        newSetup_.mail = "/usr/bin/new";
        newSetup_.wAdrs = "watch";
        newSetup_.wSize = 20;
        newSetup_.ask = 0;
        newSetup_.port = 995;
        newSetup_.tls = 2;
    }
    // The failure hook is cleared after every test, so an injected failure never reaches the next
    // test.
    void TearDown() override { IniFile::SetFailureHook({}); }

    std::string Path() const { return dir_.filePath("default.ini").toStdString(); }
    // chmod runs after the write because an existing file keeps its old mode when opened; this way
    // the mode is set in both cases.
    void Put(const std::string& content, mode_t mode = 0600) const {
        std::ofstream(Path(), std::ios::binary) << content;
        ::chmod(Path().c_str(), mode);
    }
    std::string Content() const {
        std::ifstream in(Path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Masks in the permission bits together with the setuid, setgid and sticky bits, leaving out
    // the file type.
    mode_t Mode() const {
        struct stat st {};
        EXPECT_EQ(::stat(Path().c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    // Hidden files are listed too, so a dot-named temporary file left by a save would show.
    QStringList Files() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir_;
    SetupData newSetup_;
};

TEST_F(SettingsSaveTest, EachSaveIsOneReplacementOfTheWholeFile) {
    Put(kOldFile);
    int renames = 0;
    // A hook that returns 0 lets each step go ahead; here it only counts the renames, one per
    // save.
    IniFile::SetFailureHook([&](IniWriteStep step) {
        renames += step == IniWriteStep::Rename;
        return 0;
    });

    ASSERT_TRUE(WriteSetup(newSetup_));
    EXPECT_EQ(renames, 1);
    SetupData read;
    read.iniPath = Path();
    ReadSettings(read);
    EXPECT_EQ(read.host, "new.example");
    EXPECT_EQ(read.pass, "newpass");
    EXPECT_EQ(read.wSize, 20);
    EXPECT_EQ(read.ask, 0);
    EXPECT_EQ(read.port, 995);
    EXPECT_EQ(read.tls, 2);

    ASSERT_TRUE(WriteWindowGeometry(Path(), {-7, 40, 420, 310}));
    EXPECT_EQ(renames, 2);
    // Existing keys are replaced where they stand. wAdrs, port, passStore and auth, which the file
    // lacked, are added after h at the end of [Setup], before [Other], and the comment line is
    // kept.
    EXPECT_EQ(Content(), "; mine\r\n[Setup]\r\nhost=new.example\r\nuser=new\r\npass=" +
                             EncodePassword("newpass") +
                             "\r\nmail=/usr/bin/new\r\nwSize=20\r\nask=0\r\ntls=2\r\n"
                             "x=-7\r\ny=40\r\nw=420\r\nh=310\r\nwAdrs=watch\r\nport=995\r\n"
                             "passStore=0\r\nauth=0\r\n[Other]\r\nk=v\r\n");
    EXPECT_EQ(Files(), QStringList{"default.ini"});
}

// A device that fails at one step of the save: the file holds either every old value
// or every new one, and a failure before the new file is in place is reported.
TEST_F(SettingsSaveTest, InterruptedAtEachStepTheFileIsAllOldOrAllNew) {
    struct Case {
        IniWriteStep step;
        int error;
        bool fileIsNew; // the rename was done before the failure
    };
    // Only a failure at SyncDirectory, the one step after the rename, leaves the new file in
    // place. The save is still reported as failed.
    const Case cases[] = {
        {IniWriteStep::CreateTemporary, ENOSPC, false},
        {IniWriteStep::SetMode, EPERM, false},
        {IniWriteStep::WriteData, ENOSPC, false}, // half the new file written
        {IniWriteStep::SyncFile, EIO, false},
        {IniWriteStep::CloseFile, EDQUOT, false},
        {IniWriteStep::Rename, EIO, false},
        {IniWriteStep::SyncDirectory, EIO, true},
    };
    const WindowGeometry newGeometry{3, 4, 310, 210};
    // The expected new contents come from successful saves made on the same old file, so the
    // comparisons below need no hand-written copy.
    Put(kOldFile, 0640);
    ASSERT_TRUE(WriteSetup(newSetup_));
    const std::string newSetupFile = Content();
    Put(kOldFile, 0640);
    ASSERT_TRUE(WriteWindowGeometry(Path(), newGeometry));
    const std::string newGeometryFile = Content();

    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        for (bool geometry : {false, true}) {
            SCOPED_TRACE(geometry ? "geometry at close" : "setup save");
            // Every case starts again from the old file with mode 0640.
            Put(kOldFile, 0640);
            IniFile::SetFailureHook(
                [&](IniWriteStep step) { return step == c.step ? c.error : 0; });
            errno = 0;
            const bool saved =
                geometry ? WriteWindowGeometry(Path(), newGeometry) : WriteSetup(newSetup_);
            // The error reported must be the injected one, for either save.
            EXPECT_EQ(errno, c.error);
            // The hook is cleared right after the save, so only that one call meets the failure.
            IniFile::SetFailureHook({});

            EXPECT_FALSE(saved);
            const std::string after = Content();
            if (c.fileIsNew)
                EXPECT_EQ(after, geometry ? newGeometryFile : newSetupFile);
            else
                EXPECT_EQ(after, kOldFile);
            // A setup save that got as far as the rename leaves the file at 0600. A geometry save,
            // or any save that failed earlier, leaves it at 0640.
            EXPECT_EQ(Mode(), c.fileIsNew && !geometry ? 0600u : 0640u);
            EXPECT_EQ(Files(), QStringList{"default.ini"}) << "a temporary file was left";
        }
    }
}

TEST_F(SettingsSaveTest, SavingThePasswordLeavesTheFileToItsOwner) {
    struct Case {
        const char* rule;
        std::optional<mode_t> before; // nothing: no file yet
        bool setup;                   // the setup dialog's save (with pass), or the close
        mode_t after;
    };
    // The setup save, which carries the password, always makes the file 0600. The geometry save
    // keeps an existing file's mode and makes a new file 0600.
    const Case cases[] = {
        {"a new file", std::nullopt, true, 0600},
        {"a file others could read", 0644, true, 0600},
        {"a file its group could write", 0660, true, 0600},
        {"the close keeps the mode as it is", 0644, false, 0644},
        {"the close makes a new file private", std::nullopt, false, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // The file is removed first so that the "no file" cases really start without one.
        QFile::remove(QString::fromStdString(Path()));
        if (c.before)
            Put(kOldFile, *c.before);
        ASSERT_TRUE(c.setup ? WriteSetup(newSetup_) : WriteWindowGeometry(Path(), {}));
        EXPECT_EQ(Mode(), c.after);
    }
}

// Runs `body` in a child process as a user the permissions really hold for: "nobody"
// when the test runs as root (root writes everywhere), else the test's own user.
// Returns the child's exit code, or nothing when the privileges cannot be dropped.
std::optional<int> RunUnprivileged(const std::function<int()>& body, uid_t uid, gid_t gid) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        // Only root drops its privileges. setgroups goes first to shed root's extra groups, and
        // setgid comes before setuid because after setuid the process could no longer change its
        // group.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal, or one that could not drop its privileges, gives no result.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 99)
        return std::nullopt;
    return WEXITSTATUS(status);
}

TEST(SettingsSaveUnprivileged, ReadOnlyFileOrFolderIsLeftAsItIs) {
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    // As root every write would succeed, so the checks run as "nobody" instead.
    if (uid == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody)
            GTEST_SKIP() << "running as root and there is no user \"nobody\" to drop to, so "
                            "file permissions cannot be tried";
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }

    struct Case {
        const char* rule;
        mode_t folder;
        std::optional<mode_t> file; // nothing: no file yet
        bool saved;
    };
    // Every case but the last must refuse both saves and report EACCES for the setup save. A file
    // that was there must keep its bytes and mode.
    const Case cases[] = {
        {"a read-only file", 0755, 0444, false},
        {"a file readable by its owner alone, read-only", 0755, 0400, false},
        {"a writable file in a read-only folder", 0555, 0644, false},
        {"no file in a read-only folder", 0555, std::nullopt, false},
        {"both writable (the test itself works)", 0755, 0644, true},
    };
    QTemporaryDir top;
    ASSERT_TRUE(top.isValid());
    // The unprivileged user must reach the folder below.
    ::chmod(QFile::encodeName(top.path()).constData(), 0711);
    const std::string folder = top.filePath("conf").toStdString();
    const std::string path = folder + "/default.ini";

    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // conf is rebuilt for each case, so no file or mode carries over between cases.
        QDir(QString::fromStdString(folder)).removeRecursively();
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        if (c.file) {
            std::ofstream(path, std::ios::binary) << kOldFile;
            // The file and the folder belong to the user the child runs as, so only their mode
            // bits decide what it can write.
            ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
            ::chmod(path.c_str(), *c.file);
        }
        // The folder's owner and mode are set after the file is made, since a 0555 folder would
        // refuse the new file.
        ASSERT_EQ(::chown(folder.c_str(), uid, gid), 0);
        ::chmod(folder.c_str(), c.folder);

        SetupData setup;
        setup.iniPath = path;
        setup.host = "new.example";
        setup.user = "new";
        setup.pass = "new";
        setup.mail = "/usr/bin/new";
        // Bit 0: the setup save was made; bit 1: the geometry write; bit 2: the setup
        // save failed for want of permission, as the user is to be told.
        const std::optional<int> outcome = RunUnprivileged(
            [&] {
                const bool setupSaved = WriteSetup(setup);
                // errno is read straight after WriteSetup, before the geometry write can change
                // it.
                const bool permission = !setupSaved && errno == EACCES;
                const bool geometrySaved = WriteWindowGeometry(path, {9, 9, 999, 999});
                return (setupSaved ? 1 : 0) | (geometrySaved ? 2 : 0) | (permission ? 4 : 0);
            },
            uid, gid);
        if (!outcome)
            GTEST_SKIP() << "cannot drop privileges to uid " << uid;
        ::chmod(folder.c_str(), 0755);

        // A case that saves must give 3, both saves made with no permission error. A case that
        // does not save must give 4: neither save made, and EACCES from the setup save.
        EXPECT_EQ(*outcome, c.saved ? 3 : 4);
        const QStringList files = QDir(QString::fromStdString(folder)).entryList(QDir::Files);
        if (c.saved) {
            SetupData read;
            read.iniPath = path;
            ReadSettings(read);
            EXPECT_EQ(read.host, "new.example");
            EXPECT_EQ(ReadWindowGeometry(path, 1024, 768).w, 999);
        } else if (c.file) {
            std::ifstream in(path, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            EXPECT_EQ(s.str(), kOldFile);
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, *c.file);
            EXPECT_EQ(files, QStringList{"default.ini"});
        } else {
            // With no file at the start, a refused save must not create one.
            EXPECT_TRUE(files.isEmpty());
        }
    }
}

} // namespace
