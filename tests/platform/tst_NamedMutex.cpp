#include "NamedMutex.h"
#include "Sandbox.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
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
    sandbox.SetEnv("XDG_RUNTIME_DIR", QString());
    EXPECT_EQ(PlatformNamedMutexPath(kName), sandbox.TempDir() + u"/VornoVelta_client.lock"_qs);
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
    ASSERT_TRUE(QFile::setPermissions(lockFile, QFileDevice::ReadOwner | QFileDevice::ReadGroup
                                          | QFileDevice::ReadOther));
    {
        TNamedMutexHolder holder(kName);
        EXPECT_TRUE(holder.Held());
        EXPECT_TRUE(PlatformNamedMutexExists(kName));
        TNamedMutexHolder second(kName);
        EXPECT_FALSE(second.Held());
    }
    EXPECT_FALSE(PlatformNamedMutexExists(kName));
}
