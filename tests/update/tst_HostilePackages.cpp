// Damaged and hostile packages and client folders run through the engine: every file
// that is not installed is logged and counted, its original stays byte for byte, links
// are never followed out of the run's folders, and nothing blocks on a special file.

#include "Common.Exceptions.h"
#include "EngineRun.h"
#include "FileOperations.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds the log line for a package file that was not installed. The name is the path relative to
// the package folder, as the tests pass it, e.g. "Keys/id_rsa".
QString CopyFailed(const QString &n)
{
    return QStringLiteral("Ошибка обновления файла: \"%1\"").arg(n);
}

// Builds the summary line expected when the engine's FailedFiles count is above zero. A run with
// two failures expects 2 at the end of this line.
QString NotAllUpdated(int failed)
{
    return QStringLiteral("Обновлены не все файлы: не удалось установить файлов: %1.").arg(failed);
}

// Makes a named pipe with owner-only access. An open or read on it can wait for a writer, so a run
// that returns at all shows the engine did not block on it. Returns true only when mkfifo
// succeeds.
bool MakeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// Creates link pointing at target and returns true only on success. The target need not exist.
bool Link(const QString &target, const QString &link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData())
        == 0;
}

} // namespace

// Adds a shared copy phase to the engine fixture. failed keeps the FailedFiles count of the last
// Run.
class HostilePackage : public TEngineRun
{
protected:
    // Runs the copy phase; every case also has one good file, which must be installed.
    void Run()
    {
        // The good file is written on every call. A case that refuses its hostile files therefore
        // still proves the run went on and installed the rest.
        box.WriteFile(clientSrc + QStringLiteral("good.txt"), "good");
        auto engine = MakeEngine();
        RunCopy(*engine);
        failed = engine->FailedFiles();
        EXPECT_EQ(Read(common + QStringLiteral("good.txt")), QByteArray("good"));
        // The summary is read as the fourth log line from the end, so at least four lines must
        // exist before indexing. With no failures the all-updated line is expected there instead.
        // A failed ASSERT returns from Run, so the temporary-file check below is skipped.
        ASSERT_GE(reporter.Log.size(), 4);
        EXPECT_EQ(reporter.Log.at(reporter.Log.size() - 4),
                  failed > 0 ? NotAllUpdated(failed) : QStringLiteral("Все файлы обновлены."));
        // No temporary file of the run is left behind.
        for (const QString &root : {common, docs})
            for (const QString &line : Tree(root))
                EXPECT_FALSE(line.contains(QStringLiteral(".qx-"))) << line.toStdString();
    }

    // -1 until Run sets it, so a test that forgot to call Run cannot pass a count check.
    int failed = -1;
};

TEST_F(HostilePackage, LinksInThePackageAreNeverFollowed)
{
    // The secret lies outside the package. One link names the file and one names its folder, so
    // each kind of link is refused once, giving two failures.
    const QString secret = box.WriteFile(QStringLiteral("secret/id_rsa"), "private key");
    box.MakeDir(clientSrc + QStringLiteral("Keys"));
    ASSERT_TRUE(Link(secret, clientSrc + QStringLiteral("Keys/id_rsa")));
    ASSERT_TRUE(Link(box.Path(QStringLiteral("secret")), clientSrc + QStringLiteral("Outside")));
    Run();
    EXPECT_EQ(failed, 2);
    EXPECT_TRUE(reporter.Log.contains(CopyFailed(QStringLiteral("Keys/id_rsa"))));
    EXPECT_TRUE(reporter.Log.contains(CopyFailed(QStringLiteral("Outside"))));
    // Neither the links nor copies of what they point at may reach the client folder.
    EXPECT_FALSE(QFileInfo::exists(common + QStringLiteral("Keys/id_rsa")));
    EXPECT_FALSE(QFileInfo::exists(common + QStringLiteral("Outside")));
    EXPECT_TRUE(reporter.Messages.isEmpty());
}

TEST_F(HostilePackage, SpecialFilesAndBadNamesAreRefusedWithoutBlocking)
{
    box.MakeDir(clientSrc);
    ASSERT_TRUE(MakeFifo(clientSrc + QStringLiteral("pipe.bin")));
    // A named pipe where a package file goes.
    box.WriteFile(clientSrc + QStringLiteral("Doc.ini"), "new");
    // A pipe at the target of Doc.ini. The engine must leave it in place as a special file,
    // checked below as TPathKind::Other, and count the file as failed.
    box.MakeDir(common);
    ASSERT_TRUE(MakeFifo(common + QStringLiteral("Doc.ini")));
    // A name from a Windows archive, not valid UTF-8.
    const QByteArray badName = QFile::encodeName(clientSrc) + "\xCF\xF0\xE8\xEC\xE5\xF0.txt";
    {
        // Written through the C library with the raw bytes, because a QString path would not keep
        // bytes that are not valid UTF-8.
        FILE *f = ::fopen(badName.constData(), "w");
        ASSERT_NE(f, nullptr);
        ::fputs("bad", f);
        ::fclose(f);
    }
    Run();
    // Three failures: the pipe in the package, the pipe at the target and the undecodable name.
    EXPECT_EQ(failed, 3);
    EXPECT_TRUE(reporter.Log.contains(CopyFailed(QStringLiteral("pipe.bin"))));
    EXPECT_TRUE(reporter.Log.contains(CopyFailed(QStringLiteral("Doc.ini"))));
    // The log spells bytes it cannot decode as \x escapes, so the expected name holds the escaped
    // text, not the raw bytes.
    EXPECT_TRUE(
        reporter.Log.contains(CopyFailed(QStringLiteral("\\xCF\\xF0\\xE8\\xEC\\xE5\\xF0.txt"))))
        << reporter.Log.join(u'\n').toStdString();
    EXPECT_EQ(PlatformPathKind(common + QStringLiteral("Doc.ini")), TPathKind::Other);
    EXPECT_FALSE(QFileInfo::exists(common + QStringLiteral("pipe.bin")));
    // Qt cannot name it to remove the sandbox.
    ::unlink(badName.constData());
}

TEST_F(HostilePackage, TargetsOfAnotherKindKeepWhatIsThere)
{
    // A folder where the package has a file, a file where it has a folder.
    box.WriteFile(clientSrc + QStringLiteral("Folder"), "file in the package");
    box.WriteFile(common + QStringLiteral("Folder/inside.txt"), "kept");
    box.WriteFile(clientSrc + QStringLiteral("Sub/x.txt"), "x");
    box.WriteFile(common + QStringLiteral("Sub"), "a file where a folder goes");
    // A path longer than the 260 characters of another system.
    const QString longName = QString(120, u'ж');
    // Each ж takes two bytes in UTF-8, so each name component is 240 bytes. This file must still
    // install, which is why only the two kind clashes are counted.
    box.WriteFile(docSrc + longName + u'/' + longName + QStringLiteral(".txt"), "long");
    Run();
    EXPECT_EQ(failed, 2);
    EXPECT_TRUE(reporter.Log.contains(CopyFailed(QStringLiteral("Folder"))));
    EXPECT_TRUE(reporter.Log.contains(CopyFailed(QStringLiteral("Sub/x.txt"))));
    // When Sub is a file, no folder-creation line may appear, so the file was neither removed nor
    // shadowed by a new folder.
    EXPECT_FALSE(reporter.Log.contains(
        QStringLiteral("Создана директория \"%1\"").arg(common + QStringLiteral("Sub/"))));
    EXPECT_EQ(Read(common + QStringLiteral("Folder/inside.txt")), QByteArray("kept"));
    EXPECT_EQ(Read(common + QStringLiteral("Sub")), QByteArray("a file where a folder goes"));
    EXPECT_EQ(Read(docs + longName + u'/' + longName + QStringLiteral(".txt")), QByteArray("long"));
}

TEST_F(HostilePackage, APlantedBackupLinkReceivesNothing)
{
    const QString elsewhere = box.MakeDir(QStringLiteral("elsewhere"));
    box.WriteFile(clientSrc + QStringLiteral("Doc.ini"), "new");
    box.WriteFile(common + QStringLiteral("Doc.ini"), "old");
    // A link to a folder outside the run is placed at ZudozevAzidud in the client folder. The
    // backup of Doc.ini must fail rather than write through it, so Doc.ini stays "old" and the
    // linked folder stays empty.
    ASSERT_TRUE(Link(elsewhere, common + QStringLiteral("ZudozevAzidud")));
    Run();
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(Read(common + QStringLiteral("Doc.ini")), QByteArray("old"));
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(
        reporter.Log.contains(QStringLiteral("Ошибка создания резервной копии \"Doc.ini\"")));
}

TEST_F(HostilePackage, FolderLinksAreFollowedOnlyWhenTheUserOrTheSystemOwnsThem)
{
    const QString shared = box.MakeDir(QStringLiteral("shared"));
    box.WriteFile(clientSrc + QStringLiteral("Own/a.txt"), "a");
    box.WriteFile(clientSrc + QStringLiteral("Foreign/b.txt"), "b");
    box.MakeDir(common);
    ASSERT_TRUE(Link(box.MakeDir(QStringLiteral("own")), common + QStringLiteral("Own")));
    ASSERT_TRUE(Link(shared, common + QStringLiteral("Foreign")));
    // Another user's link can only be made by the system's administrator.
    const bool foreign =
        ::lchown(QFile::encodeName(common + QStringLiteral("Foreign")).constData(), 54321, 54321)
        == 0;
    // The run comes before the skip, so the link the user owns is checked even without root.
    Run();
    EXPECT_EQ(Read(box.Path(QStringLiteral("own/a.txt"))), QByteArray("a"));
    if (!foreign) {
        GTEST_SKIP() << "a link owned by another user needs root to be made";
    }
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(reporter.Log.contains(CopyFailed(QStringLiteral("Foreign/b.txt"))));
    EXPECT_TRUE(QDir(shared).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(HostilePackage, ADiskThatFillsUpKeepsTheOriginal)
{
    // A client folder on a small file system of its own.
    const QString small = box.MakeDir(QStringLiteral("small"));
    // A 128 KiB tmpfs holds the 100 KiB original but not the 200 KiB new file beside it, so
    // writing the new content runs out of space.
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=128k") != 0)
        GTEST_SKIP() << "this test may not mount a small file system (needs root): "
                     << SysErrorMessage(errno).toStdString();
    const QByteArray original(100 * 1024, 'o');
    box.WriteFile(small + QStringLiteral("/big.bin"), original);
    box.MakeDir(common);
    ASSERT_TRUE(Link(small, common + QStringLiteral("Small")));
    box.WriteFile(clientSrc + QStringLiteral("Small/big.bin"), QByteArray(200 * 1024, 'n'));
    Run();
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(Read(small + QStringLiteral("/big.bin")), original);
    EXPECT_TRUE(reporter.Log.contains(CopyFailed(QStringLiteral("Small/big.bin"))));
    ASSERT_EQ(reporter.Messages.size(), 1);
    EXPECT_TRUE(reporter.Messages.first().startsWith(QStringLiteral("Ошибка при записи:\r\n")))
        << reporter.Messages.first().toStdString();
    // QDir::Hidden also lists dot files. Only big.bin remaining shows the partial new file was
    // removed after the failed write.
    EXPECT_EQ(QDir(small).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList {QStringLiteral("big.bin")});
    ::umount(QFile::encodeName(small).constData());
}

TEST_F(HostilePackage, UnreadablePackageFilesAndFoldersAreTold)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root: needs an unprivileged user";
    box.WriteFile(clientSrc + QStringLiteral("locked.txt"), "locked");
    box.WriteFile(common + QStringLiteral("locked.txt"), "original");
    box.WriteFile(clientSrc + QStringLiteral("Closed/inner.txt"), "inner");
    ::chmod(QFile::encodeName(clientSrc + QStringLiteral("locked.txt")).constData(), 0);
    ::chmod(QFile::encodeName(clientSrc + QStringLiteral("Closed")).constData(), 0);
    // Closed gets its mode back right after the run so the sandbox can later be removed.
    Run();
    ::chmod(QFile::encodeName(clientSrc + QStringLiteral("Closed")).constData(), 0755);
    // Two failures: the unreadable file and the folder that cannot be listed, which is reported by
    // its own name.
    EXPECT_EQ(failed, 2);
    EXPECT_TRUE(reporter.Log.contains(CopyFailed(QStringLiteral("locked.txt"))));
    EXPECT_TRUE(reporter.Log.contains(CopyFailed(QStringLiteral("Closed"))));
    EXPECT_EQ(Read(common + QStringLiteral("locked.txt")), QByteArray("original"));
}
