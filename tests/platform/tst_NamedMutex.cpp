#include "NamedMutex.h"
#include "Sandbox.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const QString kName = u"VornoVelta_client"_qs;

// Waits up to a few seconds for the probe to give want.
bool ProbeBecomes(const QString &name, bool want)
{
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (PlatformNamedMutexExists(name) == want)
            return true;
        QThread::msleep(20);
    }
    return PlatformNamedMutexExists(name) == want;
}

} // namespace

TEST(NamedMutex, LockFileLivesInTheRuntimeFolderOrTemp)
{
    TSandbox sandbox;
    EXPECT_EQ(PlatformNamedMutexPath(kName), sandbox.RuntimeDir() + u"/VornoVelta_client.lock"_qs);
    // Separators in a name cannot lead out of the folder.
    EXPECT_EQ(PlatformNamedMutexPath(u"Global\\a/b"_qs),
              sandbox.RuntimeDir() + u"/Global_a_b.lock"_qs);
    // Without a runtime folder: a folder of the user's own, never the shared temporary one.
    sandbox.SetEnv("XDG_RUNTIME_DIR", QString());
    const QString own = sandbox.Path(u"home/.cache/quorix-locks"_qs);
    EXPECT_EQ(PlatformNamedMutexPath(kName), own + u"/VornoVelta_client.lock"_qs);
    {
        TNamedMutexHolder holder(kName);
        EXPECT_TRUE(holder.Held());
        EXPECT_TRUE(PlatformNamedMutexExists(kName));
        EXPECT_EQ(QFileInfo(own).permissions() & 0x0077, QFileDevice::Permissions(0))
            << "the folder is open to others";
        EXPECT_EQ(QFileInfo(own).permissions() & 0x7000,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    EXPECT_FALSE(QFileInfo::exists(sandbox.TempDir() + u"/VornoVelta_client.lock"_qs));
}

TEST(NamedMutex, LinkAtTheLockFileIsNeverFollowed)
{
    TSandbox sandbox;
    const QString target = sandbox.Path(u"made-through-link"_qs);
    ASSERT_TRUE(QFile::link(target, PlatformNamedMutexPath(kName)));
    TNamedMutexHolder holder(kName);
    EXPECT_FALSE(holder.Held());
    EXPECT_FALSE(PlatformNamedMutexExists(kName));
    EXPECT_FALSE(QFileInfo::exists(target)) << "the link's target was created";
}

TEST(NamedMutex, OtherProcessHoldsAndReleases)
{
    TSandbox sandbox;
    const QString flock = QStandardPaths::findExecutable(u"flock"_qs);
    if (flock.isEmpty())
        GTEST_SKIP() << "the flock program (util-linux) is not installed";

    const QString lockFile = PlatformNamedMutexPath(kName);
    EXPECT_FALSE(PlatformNamedMutexExists(kName));
    EXPECT_FALSE(QFileInfo::exists(lockFile)) << "the probe must not create the lock file";

    // The shell locks a descriptor of its own and then becomes "sleep", so the process
    // we kill is the very one that holds the lock (as the client would).
    QProcess holder;
    holder.start(u"/bin/sh"_qs,
                 {u"-c"_qs, u"exec 9>\"$1\" && flock --exclusive 9 && exec sleep 30"_qs, u"sh"_qs,
                  lockFile});
    ASSERT_TRUE(holder.waitForStarted());
    EXPECT_TRUE(ProbeBecomes(kName, true));
    // Probing again and again never steals or keeps the lock.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(PlatformNamedMutexExists(kName));
    TNamedMutexHolder second(kName);
    EXPECT_FALSE(second.Held());

    // Killed, as a crashed client would end: the system drops the lock.
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished());
    EXPECT_TRUE(ProbeBecomes(kName, false));

    // After a probe that found the mutex free, another process can take it at once.
    QProcess taker;
    taker.start(flock, {u"--exclusive"_qs, u"--nonblock"_qs, lockFile, u"true"_qs});
    ASSERT_TRUE(taker.waitForFinished());
    EXPECT_EQ(taker.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(taker.exitCode(), 0);
}

TEST(NamedMutex, HolderInThisProcess)
{
    TSandbox sandbox;
    {
        TNamedMutexHolder holder(kName);
        ASSERT_TRUE(holder.Held());
        EXPECT_EQ(holder.Path(), PlatformNamedMutexPath(kName));
        EXPECT_TRUE(PlatformNamedMutexExists(kName));
        EXPECT_FALSE(PlatformNamedMutexExists(u"VornoVelta_other"_qs));
        TNamedMutexHolder second(kName);
        EXPECT_FALSE(second.Held());
        EXPECT_TRUE(PlatformNamedMutexExists(kName));
    }
    EXPECT_FALSE(PlatformNamedMutexExists(kName));
}

TEST(NamedMutex, UnnamedOrUnreachableIsNeverHeld)
{
    TSandbox sandbox;
    EXPECT_FALSE(PlatformNamedMutexExists(QString()));
    TNamedMutexHolder unnamed {QString()};
    EXPECT_FALSE(unnamed.Held());
    // A runtime folder that does not exist: nobody can hold a lock there.
    sandbox.SetEnv("XDG_RUNTIME_DIR", sandbox.Path(u"missing/run"_qs));
    EXPECT_FALSE(PlatformNamedMutexExists(kName));
    TNamedMutexHolder holder(kName);
    EXPECT_FALSE(holder.Held());
}

TEST(NamedMutex, LockFileThatCannotBeWrittenIsStillLocked)
{
    // As a lock file another user left in a shared temporary folder.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write any file, so a file it cannot write cannot be made";
    TSandbox sandbox;
    const QString lockFile = sandbox.WriteFile(PlatformNamedMutexPath(kName), QByteArray());
    ASSERT_TRUE(QFile::setPermissions(
        lockFile, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    {
        TNamedMutexHolder holder(kName);
        EXPECT_TRUE(holder.Held());
        EXPECT_TRUE(PlatformNamedMutexExists(kName));
        TNamedMutexHolder second(kName);
        EXPECT_FALSE(second.Held());
    }
    EXPECT_FALSE(PlatformNamedMutexExists(kName));
}

namespace {

// Runs a shell command as the unprivileged user "nobody" (setpriv, util-linux); the
// process is started, not waited for.
bool StartAsNobody(QProcess &process, const QString &command, const QStringList &arguments = {})
{
    process.start(u"setpriv"_qs,
                  QStringList {u"--reuid=nobody"_qs, u"--regid=nogroup"_qs, u"--clear-groups"_qs,
                               u"/bin/sh"_qs, u"-c"_qs, command, u"sh"_qs}
                      + arguments);
    return process.waitForStarted();
}

bool RunAsNobody(const QString &command, const QStringList &arguments = {})
{
    QProcess process;
    return StartAsNobody(process, command, arguments) && process.waitForFinished()
        && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A folder every user may create names in (as the shared temporary folder), outside the
// sandbox, which only its owner may enter.
struct TSharedFolder
{
    QTemporaryDir Dir {u"/tmp/qx-shared-XXXXXX"_qs};
    TSharedFolder() { QFile::setPermissions(Dir.path(), QFileDevice::Permissions(0x7777)); }
    QString Path(const QString &name) const { return Dir.path() + u'/' + name; }
};

} // namespace

// Another user on the machine tries to redirect or block the lock of a user who has no
// runtime folder (a cron job, a service without a login session).
TEST(NamedMutex, AnotherUserCannotRedirectOrTakeTheLock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user (nobody) needs root";
    if (QStandardPaths::findExecutable(u"setpriv"_qs).isEmpty()
        || QStandardPaths::findExecutable(u"flock"_qs).isEmpty())
        GTEST_SKIP() << "setpriv and flock (util-linux) are not installed";
    TSandbox sandbox;
    TSharedFolder shared;
    ASSERT_TRUE(shared.Dir.isValid());
    sandbox.SetEnv("XDG_RUNTIME_DIR", QString());
    sandbox.SetEnv("TMPDIR", shared.Dir.path());
    const QString victim = shared.Path(u"victim"_qs);

    // What the shared temporary folder offered before: a link planted at the lock's name,
    // and the lock file held by the other user.
    ASSERT_TRUE(
        RunAsNobody(u"ln -s \"$1\" \"$2\""_qs, {victim, shared.Path(u"Quorix_EasySetup.lock"_qs)}));
    QProcess holder;
    ASSERT_TRUE(StartAsNobody(holder, u"exec 9>\"$1\" && flock --exclusive 9 && exec sleep 30"_qs,
                              {shared.Path(u"VornoVelta_client.lock"_qs)}));
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && !QFileInfo::exists(shared.Path(u"VornoVelta_client.lock"_qs)))
        QThread::msleep(20);
    QThread::msleep(200);

    for (const QString &name : {u"Quorix_EasySetup"_qs, kName}) {
        SCOPED_TRACE(name.toStdString());
        TNamedMutexHolder lock(name);
        EXPECT_TRUE(lock.Held());
        EXPECT_FALSE(lock.Path().startsWith(shared.Dir.path())) << lock.Path().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(victim)) << "a file was created through the planted link";
    holder.kill();
    holder.waitForFinished();

    // A lock folder made by someone else first (a cache folder in a shared place) is
    // refused, not used.
    sandbox.SetEnv("XDG_CACHE_HOME", shared.Path(u"cache"_qs));
    ASSERT_TRUE(
        RunAsNobody(u"mkdir -m 0777 \"$1\" \"$1/quorix-locks\""_qs, {shared.Path(u"cache"_qs)}));
    TNamedMutexHolder refused(kName);
    EXPECT_FALSE(refused.Held());
    EXPECT_TRUE(QDir(shared.Path(u"cache/quorix-locks"_qs))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());
}
