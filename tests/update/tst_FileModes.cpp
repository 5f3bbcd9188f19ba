// The access of what a run installs and saves: no file is ever left writable by every
// user; a replaced file keeps its original's mode (the package file's execute bits added)
// and owner; an added file takes the package file's mode under the umask; a backup copy
// across file systems, and the original a rollback brings back, keep mode, owner and
// times.

#include "EngineRun.h"
#include "FileOperations.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct stat StatOf(const QString &path)
{
    struct stat st
    {
    };
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

void ChangeMode(const QString &path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// The umask of this process while the object lives.
class TUmask
{
public:
    explicit TUmask(mode_t mask) : FSaved(::umask(mask)) { }
    ~TUmask() { ::umask(FSaved); }

private:
    mode_t FSaved;
};

} // namespace

class FileModes : public TEngineRun
{
};

TEST_F(FileModes, InstalledFilesTakeTheOriginalsOrThePackagesModeAndNeverWorldWrite)
{
    const struct
    {
        const char *what;
        mode_t umask;
        mode_t package;
        // The original's mode; 0: no original, the file is added.
        mode_t original;
        mode_t expected;
    } cases[] = {
        {"added", 022, 0644, 0, 0644},
        {"added script", 022, 0755, 0, 0755},
        {"added under umask 077", 077, 0755, 0, 0700},
        {"added, package writable by all, no umask", 0, 0666, 0, 0664},
        {"private original", 022, 0644, 0600, 0600},
        {"private original, package script", 022, 0755, 0600, 0700},
        {"original read by all, package script", 022, 0755, 0644, 0755},
        {"original writable by all", 022, 0644, 0666, 0664},
        {"read-only original", 022, 0644, 0444, 0444},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(program + QStringLiteral("QuorixData")).removeRecursively();
        QDir(common).removeRecursively();
        const QString source = box.WriteFile(clientSrc + QStringLiteral("Сценарии/run.sh"), "new");
        ChangeMode(source, c.package);
        const QString target = common + QStringLiteral("Сценарии/run.sh");
        if (c.original != 0) {
            box.WriteFile(target, "old");
            ChangeMode(target, c.original);
        }
        {
            TUmask mask(c.umask);
            auto engine = MakeEngine();
            RunCopy(*engine);
            EXPECT_EQ(engine->FailedFiles(), 0) << reporter.Messages.join(u'\n').toStdString();
            EXPECT_EQ(Read(target), QByteArray("new"));
            EXPECT_EQ(StatOf(target).st_mode & 07777, c.expected);
            if (c.original == 0) {
                // The folder made for it follows the umask too, and no user but its
                // owner's group may add to it.
                const mode_t folder = StatOf(common + QStringLiteral("Сценарии")).st_mode & 0777;
                EXPECT_EQ(folder, 0775 & ~c.umask);
            } else {
                // The original in the backup is untouched.
                const QString backup =
                    engine->BackUpCommonFolder() + QStringLiteral("Сценарии/run.sh");
                EXPECT_EQ(Read(backup), QByteArray("old"));
                EXPECT_EQ(StatOf(backup).st_mode & 07777, c.original);
            }
        }
    }
}

TEST_F(FileModes, OwnerGroupAndTimesSurviveTheBackupAcrossFileSystemsAndTheRollback)
{
    // The original lies on another file system (a memory file system reached through the
    // client's own folder link), so that its backup is a copy, and the rollback a copy back.
    QTemporaryDir otherDevice(QStringLiteral("/dev/shm/qx-modes-XXXXXX"));
    if (!otherDevice.isValid()
        || PlatformFileIdentity(otherDevice.path()).Device
            == PlatformFileIdentity(box.Root()).Device)
        GTEST_SKIP() << "no second file system at /dev/shm for the backup copy";
    box.MakeDir(common);
    ASSERT_EQ(::symlink(QFile::encodeName(otherDevice.path()).constData(),
                        QFile::encodeName(common + QStringLiteral("Data")).constData()),
              0);
    box.WriteFile(clientSrc + QStringLiteral("Data/private.ini"), "new content");
    const QString target = common + QStringLiteral("Data/private.ini");
    box.WriteFile(target, "old");
    ChangeMode(target, 0600);
    // Root hands the original to another user: the replaced file and both copies keep
    // that user; a user other than root keeps its own files.
    uint uid = ::geteuid();
    uint gid = ::getegid();
    if (UnprivilegedUser(uid, gid)) {
        ASSERT_EQ(::chown(QFile::encodeName(target).constData(), uid, gid), 0);
    }
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), times, 0), 0);

    auto engine = MakeEngine();
    RunCopy(*engine);
    ASSERT_EQ(engine->FailedFiles(), 0) << reporter.Messages.join(u'\n').toStdString();
    const QString backup = engine->BackUpCommonFolder() + QStringLiteral("Data/private.ini");
    ASSERT_NE(PlatformFileIdentity(backup).Device, PlatformFileIdentity(target).Device);
    const auto expectOriginal = [&](const QString &path) {
        const struct stat st = StatOf(path);
        EXPECT_EQ(st.st_mode & 07777, mode_t(0600));
        EXPECT_EQ(st.st_uid, uid);
        EXPECT_EQ(st.st_gid, gid);
        EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 500);
    };
    {
        SCOPED_TRACE("the backup copy");
        EXPECT_EQ(Read(backup), QByteArray("old"));
        expectOriginal(backup);
    }
    {
        SCOPED_TRACE("the replaced file");
        const struct stat st = StatOf(target);
        EXPECT_EQ(Read(target), QByteArray("new content"));
        EXPECT_EQ(st.st_mode & 07777, mode_t(0600));
        EXPECT_EQ(st.st_uid, uid);
        EXPECT_EQ(st.st_gid, gid);
    }
    engine->RestoreData();
    {
        SCOPED_TRACE("the original brought back");
        EXPECT_EQ(Read(target), QByteArray("old"));
        expectOriginal(target);
    }
    EXPECT_TRUE(reporter.Messages.isEmpty()) << reporter.Messages.join(u'\n').toStdString();
}
