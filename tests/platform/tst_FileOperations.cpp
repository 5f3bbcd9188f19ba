// File handles, mapped views, identity-checked deletion, access for everyone and the
// merge-move of a folder, on the real file system.
#include "FileOperations.h"

#include "Common.Exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// ASSERT inside this void helper only returns from the helper, so the calling test keeps running
// after a failed write. The parent folders are made first so one call can write a deep path such
// as "Папка/deep/c.txt".
void WriteFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(content), content.size());
}

// A file that cannot be opened reads as "<missing>" rather than as empty bytes, so an expected
// empty content can never be matched by a missing file.
QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

// Byte i is (7*i + i/251) & 0xFF. Because 7*65536 is a multiple of 256, the 7*i term alone would
// repeat in every block. The i/251 drift tells the blocks apart: byte 0 is 0, but byte 65536 is
// 261 & 0xFF = 5. A view taken at the wrong offset therefore shows the wrong bytes.
QByteArray Pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// lstat reports a link's own mode, not its target's. The mask keeps the permission, setuid, setgid
// and sticky bits. A path that cannot be stat'ed gives 0.
mode_t ModeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Every file below root as "relative path=content", sorted.
QStringList Tree(const QString &root)
{
    QStringList out;
    QDir dir(root);
    const auto entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : entries) {
        // A link to a folder is listed as a link and not entered, so it can neither loop nor list
        // the same files twice.
        if (info.isDir() && !info.isSymLink()) {
            const QStringList sub = Tree(info.filePath());
            // An empty folder still shows as "name/". This lets a test tell an emptied tree apart
            // from one that still has empty sub-folders.
            if (sub.isEmpty())
                out << info.fileName() + u'/';
            for (const QString &s : sub)
                out << info.fileName() + u'/' + s;
        } else if (info.isSymLink()) {
            // symLinkTarget resolves to an absolute path, which the cross-device test compares
            // with Dst("top.txt").
            out << info.fileName() + QStringLiteral("->") + info.symLinkTarget();
        } else {
            out << info.fileName() + u'=' + QString::fromUtf8(ReadFile(info.filePath()));
        }
    }
    return out;
}

} // namespace

TEST(FileOperationsTest, GranularityIsAWholeNumberOfPages)
{
    // The granularity is fixed, whatever the page size, and must still be a whole number of pages.
    // With 4096-byte pages that is 16 pages; with 65536-byte pages it is 1. View offsets that are
    // multiples of it are then page-aligned.
    EXPECT_EQ(PlatformAllocationGranularity(), 65536u);
    EXPECT_EQ(PlatformAllocationGranularity() % static_cast<quint32>(::sysconf(_SC_PAGESIZE)), 0u);
}

TEST(FileOperationsTest, ViewsShowTheFileBlockByBlock)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("source.bin"));
    const quint32 block = PlatformAllocationGranularity();
    // The file is 131077 bytes. The loop maps offsets 0, 65536 and 131072 with lengths 65536,
    // 65536 and 5, so the last view is a short tail.
    const QByteArray content = Pattern(2 * block + 5);
    WriteFile(path, content);

    TPlatformFile file;
    ASSERT_TRUE(file.OpenRead(path));
    quint64 size = 0;
    ASSERT_TRUE(file.Size(size));
    ASSERT_EQ(size, quint64(content.size()));
    TFileMapping mapping;
    ASSERT_TRUE(mapping.Create(file, size));

    for (quint64 offset = 0; offset < size; offset += block) {
        const quint64 length = qMin<quint64>(block, size - offset);
        TMappedView view(mapping, offset, length);
        ASSERT_TRUE(view.IsValid()) << offset;
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(view.Data()), qsizetype(length)),
                  content.mid(qsizetype(offset), qsizetype(length)));
    }

    // A file cut short after it was mapped gives no view of the missing part.
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), block + 10), 0);
    {
        // The mapping was made for 131077 bytes, but the file now has 65546. The second block runs
        // past the end, so making its view must fail with EIO instead of handing out pages with no
        // file behind them.
        errno = 0;
        TMappedView view(mapping, block, block);
        EXPECT_FALSE(view.IsValid());
        EXPECT_EQ(errno, EIO);
        // The first block lies wholly within the bytes that remain, so it still maps after the
        // truncation.
        TMappedView first(mapping, 0, block);
        EXPECT_TRUE(first.IsValid());
    }

    // Each case must fail with EINVAL. Offsets 1 and block/2 are not multiples of the granularity.
    // {2*block, 6} ends one byte past the 131077 bytes given to Create. {3*block, 1} starts past
    // the end, and {0, 0} is empty. The range is judged against the size given to Create, not
    // against the truncated file, since EIO is not expected here.
    struct Bad
    {
        quint64 offset, length;
    };
    for (const Bad &bad :
         {Bad {1, 10}, Bad {block / 2, 10}, Bad {2 * block, 6}, Bad {3 * block, 1}, Bad {0, 0}}) {
        errno = 0;
        TMappedView view(mapping, bad.offset, bad.length);
        EXPECT_FALSE(view.IsValid()) << bad.offset << " " << bad.length;
        EXPECT_EQ(errno, EINVAL);
    }
}

TEST(FileOperationsTest, FilesThatCannotBeMappedOrOpened)
{
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty.bin"));
    WriteFile(empty, QByteArray());
    TPlatformFile file;
    ASSERT_TRUE(file.OpenRead(empty));
    TFileMapping mapping;
    errno = 0;
    // A mapping of zero bytes is refused with EINVAL, so an empty file has to be handled without a
    // mapping.
    EXPECT_FALSE(mapping.Create(file, 0));
    EXPECT_EQ(errno, EINVAL);

    // A device is no regular file and cannot be mapped.
    TPlatformFile device;
    ASSERT_TRUE(device.OpenRead(QStringLiteral("/dev/null")));
    errno = 0;
    EXPECT_FALSE(mapping.Create(device, 1));
    EXPECT_EQ(errno, ENODEV);
    // A failed Create leaves the mapping invalid; it holds no half-made state.
    EXPECT_FALSE(mapping.IsValid());

    errno = 0;
    EXPECT_FALSE(file.OpenRead(dir.filePath(QStringLiteral("missing"))));
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_FALSE(file.OpenRead(dir.path()));
    EXPECT_EQ(errno, EISDIR);
    // OpenRead of a folder fails with EISDIR and leaves the handle closed.
    EXPECT_FALSE(file.IsOpen());
    errno = 0;
    // OpenWrite does not make missing parent folders.
    EXPECT_FALSE(file.OpenWrite(dir.filePath(QStringLiteral("no/such/folder/x"))));
    EXPECT_EQ(errno, ENOENT);
    // A link, dangling or not, is not written through.
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_EQ(::symlink(QFile::encodeName(dir.filePath(QStringLiteral("elsewhere"))).constData(),
                        QFile::encodeName(link).constData()),
              0);
    errno = 0;
    // Writing through the link would have created its target. The check below proves that nothing
    // was created at "elsewhere".
    EXPECT_FALSE(file.OpenWrite(link));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("elsewhere"))));
}

TEST(FileOperationsTest, WriteKeepsContentUntilTruncated)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dest.bin"));
    WriteFile(path, "0123456789");
    TPlatformFile file;
    ASSERT_TRUE(file.OpenWrite(path));
    ASSERT_TRUE(file.WriteAll("abc", 3));
    file.Close();
    // OpenWrite keeps the old bytes and writes from offset 0, so "abc" over "0123456789" gives
    // "abc3456789". Only the explicit Truncate(0) below empties the file first.
    EXPECT_EQ(ReadFile(path), QByteArray("abc3456789"));

    ASSERT_TRUE(file.OpenWrite(path));
    ASSERT_TRUE(file.Truncate(0));
    ASSERT_TRUE(file.WriteAll("xy", 2));
    file.Close();
    EXPECT_EQ(ReadFile(path), QByteArray("xy"));
}

// A backup is never replaced: neither the rename into it nor the copy that stands in
// for the rename across file systems may write over a file that is there already.
TEST(FileOperationsTest, RenameAndCreateNeverReplaceWhatIsThere)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.txt"));
    const QString dest = dir.filePath(QStringLiteral("dest.txt"));
    WriteFile(source, "new");
    WriteFile(dest, "first backup");
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(link).constData()), 0);

    struct Case
    {
        const char *name;
        QString dest;
    };
    // Each case is a name that is taken: a regular file, a link whose target is absent, and the
    // temporary folder itself. Both the rename and CreateNew must fail with EEXIST for all three.
    for (const Case &c :
         {Case {"file", dest}, Case {"dangling link", link}, Case {"folder", dir.path()}}) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_FALSE(PlatformRenameFileNoReplace(source, c.dest));
        EXPECT_EQ(errno, EEXIST);
        TPlatformFile file;
        errno = 0;
        EXPECT_FALSE(file.CreateNew(c.dest));
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_EQ(ReadFile(source), QByteArray("new"));
    EXPECT_EQ(ReadFile(dest), QByteArray("first backup"));
    // The relative link "nowhere" would resolve beside it; this checks that neither call created a
    // file through the dangling link.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("nowhere"))));

    // A free name: renamed (the very file, not a copy) or created.
    const TFileIdentity id = PlatformFileIdentity(source);
    const QString moved = dir.filePath(QStringLiteral("moved.txt"));
    ASSERT_TRUE(PlatformRenameFileNoReplace(source, moved));
    EXPECT_FALSE(QFileInfo::exists(source));
    // An equal identity shows that the same file was moved, not a copy with the same content.
    EXPECT_EQ(PlatformFileIdentity(moved), id);
    TPlatformFile file;
    ASSERT_TRUE(file.CreateNew(source));
    ASSERT_TRUE(file.WriteAll("x", 1));
    file.Close();
    EXPECT_EQ(ReadFile(source), QByteArray("x"));

    // Across file systems the rename is refused as such, nothing changed.
    QTemporaryDir other(QStringLiteral("/dev/shm/qx-rename-XXXXXX"));
    // The check needs /dev/shm on a different device from the temporary folder; otherwise there is
    // nothing to test.
    if (!other.isValid()
        || PlatformFileIdentity(other.path()).Device == PlatformFileIdentity(dir.path()).Device)
        GTEST_SKIP() << "no second file system at /dev/shm";
    errno = 0;
    EXPECT_FALSE(PlatformRenameFileNoReplace(moved, other.filePath(QStringLiteral("x.txt"))));
    EXPECT_EQ(errno, EXDEV);
    // The rename fails with EXDEV and does not fall back to copying, so the source keeps its
    // content.
    EXPECT_EQ(ReadFile(moved), QByteArray("new"));
}

TEST(FileOperationsTest, DeleteOnlyWhileThePathStillNamesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("partial.bin"));
    WriteFile(path, "partial");
    TPlatformFile file;
    ASSERT_TRUE(file.OpenWrite(path));
    const TFileIdentity written = file.Identity();
    ASSERT_TRUE(written.Valid);
    // The identity taken from the open handle matches the one read through the path while the path
    // still names that file.
    EXPECT_EQ(written, PlatformFileIdentity(path));

    // Someone puts another file in its place (as a rollback does): it must survive.
    const QString other = dir.filePath(QStringLiteral("original.bin"));
    WriteFile(other, "original");
    // After the rename the path names the other file, and the handle refers to a file that no
    // longer has a name.
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()),
              0);
    EXPECT_FALSE(PlatformDeleteFileIfSame(path, written));
    EXPECT_EQ(ReadFile(path), QByteArray("original"));

    // The file itself is deleted.
    EXPECT_TRUE(PlatformDeleteFileIfSame(path, PlatformFileIdentity(path)));
    EXPECT_FALSE(QFileInfo::exists(path));
    // Once the file is gone, neither a stale identity nor an empty one deletes anything or reports
    // success.
    EXPECT_FALSE(PlatformDeleteFileIfSame(path, written));
    EXPECT_FALSE(PlatformDeleteFileIfSame(path, TFileIdentity()));
}

TEST(FileOperationsTest, InstalledFileAccessNeverLetsEveryoneWrite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("installed.dat"));
    const QString package = dir.filePath(QStringLiteral("package.dat"));
    const QString original = dir.filePath(QStringLiteral("original.dat"));
    WriteFile(path, "x");
    WriteFile(package, "x");
    WriteFile(original, "x");
    ASSERT_EQ(::chmod(QFile::encodeName(package).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(original).constData(), 0646), 0);
    // Whatever the package or the original allow, the installed file is not the world's
    // to change.
    PlatformSetInstalledFileAccess(path, package, original);
    // Starting from a package at 0777 and an original at 0646, the test expects exactly 0755: no
    // write bit for group or others.
    EXPECT_EQ(ModeOf(path), mode_t(0755));
    PlatformSetInstalledFileAccess(path, package, QString());
    EXPECT_EQ(ModeOf(path) & S_IWOTH, mode_t(0));

    try {
        PlatformSetInstalledFileAccess(dir.filePath(QStringLiteral("missing.dat")), package,
                                       QString());
        FAIL() << "no error for a missing file";
    } catch (const EOSError &e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        EXPECT_TRUE(e.Message().contains(SysErrorMessage(ENOENT)));
    }
}

class MergeMoveTest : public ::testing::Test
{
protected:
    // backup and target do not exist until a test writes into them. FDir removes everything when
    // the test ends.
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FSource = FDir.filePath(QStringLiteral("backup"));
        FDest = FDir.filePath(QStringLiteral("target"));
    }
    QString Src(const QString &rel) const { return FSource + u'/' + rel; }
    QString Dst(const QString &rel) const { return FDest + u'/' + rel; }

    QTemporaryDir FDir;
    QString FSource, FDest;
};

TEST_F(MergeMoveTest, FilesReplaceAndFoldersMerge)
{
    WriteFile(Src(QStringLiteral("a.txt")), "old a");
    WriteFile(Src(QStringLiteral("Папка/b.txt")), "old b");
    WriteFile(Src(QStringLiteral("Папка/deep/c.txt")), "old c");
    WriteFile(Src(QStringLiteral("new/d.txt")), "old d");
    WriteFile(Src(QStringLiteral(".hidden")), "h");
    WriteFile(Dst(QStringLiteral("a.txt")), "new a");
    WriteFile(Dst(QStringLiteral("Папка/b.txt")), "new b");
    WriteFile(Dst(QStringLiteral("Папка/added.txt")), "added");

    // Both paths are given with a trailing "/". The call below passes them without it, so both
    // forms are accepted.
    const TMergeMoveResult result = PlatformMergeMove(FSource + u'/', FDest + u'/');
    EXPECT_TRUE(result.Failed.isEmpty()) << result.Failed.join(u'\n').toStdString();
    // Five source files are moved: a.txt, .hidden, Папка/b.txt, Папка/deep/c.txt and new/d.txt.
    // Files with the same name replace those in the target, folders merge, and Папка/added.txt,
    // found only in the target, stays.
    EXPECT_EQ(result.MovedFiles, 5);
    EXPECT_EQ(Tree(FDest),
              QStringList(
                  {QStringLiteral(".hidden=h"), QStringLiteral("a.txt=old a"),
                   QStringLiteral("new/d.txt=old d"), QStringLiteral("Папка/added.txt=added"),
                   QStringLiteral("Папка/b.txt=old b"), QStringLiteral("Папка/deep/c.txt=old c")}));
    // The emptied sub-folders go; the folder itself stays for its owner to remove.
    EXPECT_TRUE(QFileInfo(FSource).isDir());
    EXPECT_TRUE(Tree(FSource).isEmpty());

    // Moving again finds nothing; a missing source is no error either.
    EXPECT_EQ(PlatformMergeMove(FSource, FDest).MovedFiles, 0);
    const TMergeMoveResult missing =
        PlatformMergeMove(FDir.filePath(QStringLiteral("none")), FDest);
    EXPECT_EQ(missing.MovedFiles, 0);
    EXPECT_TRUE(missing.Failed.isEmpty());
}

TEST_F(MergeMoveTest, FilesLeftAloneAndConflictsStayInTheSource)
{
    WriteFile(Src(QStringLiteral("sub/busy.txt")), "being written");
    WriteFile(Src(QStringLiteral("sub/free.txt")), "free");
    WriteFile(Src(QStringLiteral("clash")), "file over folder");
    WriteFile(Dst(QStringLiteral("sub/busy.txt")), "original");
    WriteFile(Dst(QStringLiteral("clash/inside.txt")), "inside");
    const TFileIdentity busy = PlatformFileIdentity(Src(QStringLiteral("sub/busy.txt")));

    const TMergeMoveResult result =
        PlatformMergeMove(FSource, FDest, [&](const TFileIdentity &id) { return id == busy; });
    // Only sub/free.txt is moved.
    EXPECT_EQ(result.MovedFiles, 1);
    EXPECT_EQ(result.Skipped, QStringList {QStringLiteral("sub/busy.txt")});
    ASSERT_EQ(result.Failed.size(), 1);
    // The source file "clash" meets a folder of the same name in the target. This is reported as a
    // failure prefixed with the relative path, and the file stays in the source.
    EXPECT_TRUE(result.Failed[0].startsWith(QStringLiteral("clash: ")));
    EXPECT_EQ(ReadFile(Dst(QStringLiteral("sub/busy.txt"))), QByteArray("original"));
    EXPECT_EQ(ReadFile(Dst(QStringLiteral("sub/free.txt"))), QByteArray("free"));
    EXPECT_EQ(Tree(FSource),
              QStringList({QStringLiteral("clash=file over folder"),
                           QStringLiteral("sub/busy.txt=being written")}));
}

TEST_F(MergeMoveTest, DestinationInsideTheSourceIsRefused)
{
    WriteFile(Src(QStringLiteral("x.txt")), "x");
    const TMergeMoveResult result = PlatformMergeMove(FSource, Src(QStringLiteral("inner")));
    // Moving a folder into itself is refused as one failure, and nothing is moved.
    EXPECT_EQ(result.MovedFiles, 0);
    EXPECT_EQ(result.Failed.size(), 1);
    EXPECT_EQ(Tree(FSource), QStringList {QStringLiteral("x.txt=x")});
}

TEST_F(MergeMoveTest, AcrossDevicesCopiesThenDeletes)
{
    // /dev/shm is a memory file system on Linux, normally another device than the
    // temporary folder.
    QTemporaryDir other(QStringLiteral("/dev/shm/qx-merge-XXXXXX"));
    if (!other.isValid()
        || PlatformFileIdentity(other.path()).Device == PlatformFileIdentity(FDir.path()).Device)
        GTEST_SKIP() << "no second file system at /dev/shm";

    const QString source = other.filePath(QStringLiteral("backup"));
    const QByteArray big = Pattern(3 * 1024 * 1024 + 17);
    WriteFile(source + QStringLiteral("/sub/big.bin"), big);
    WriteFile(source + QStringLiteral("/top.txt"), "new top");
    ASSERT_EQ(::chmod(QFile::encodeName(source + QStringLiteral("/top.txt")).constData(), 0640), 0);
    ASSERT_EQ(::symlink("top.txt", QFile::encodeName(source + QStringLiteral("/link")).constData()),
              0);
    WriteFile(Dst(QStringLiteral("top.txt")), "old top");
    const QDateTime mtime = QFileInfo(source + QStringLiteral("/top.txt")).lastModified();

    const TMergeMoveResult result = PlatformMergeMove(source, FDest);
    EXPECT_TRUE(result.Failed.isEmpty()) << result.Failed.join(u'\n').toStdString();
    // The three moved entries are sub/big.bin, top.txt and the link, so a link counts as a moved
    // file. The 3 MiB file is larger than any single view block.
    EXPECT_EQ(result.MovedFiles, 3);
    EXPECT_EQ(ReadFile(Dst(QStringLiteral("sub/big.bin"))), big);
    EXPECT_EQ(ReadFile(Dst(QStringLiteral("top.txt"))), QByteArray("new top"));
    // A copy across devices keeps the source's mode and modification time, as a rename would.
    EXPECT_EQ(ModeOf(Dst(QStringLiteral("top.txt"))), mode_t(0640));
    EXPECT_EQ(QFileInfo(Dst(QStringLiteral("top.txt"))).lastModified(), mtime);
    // The link is copied as a link with its relative target "top.txt", so it now resolves inside
    // the target folder.
    EXPECT_EQ(QFileInfo(Dst(QStringLiteral("link"))).symLinkTarget(),
              Dst(QStringLiteral("top.txt")));
    EXPECT_TRUE(Tree(source).isEmpty());
    // No temporary file is left beside the destinations.
    EXPECT_EQ(QDir(FDest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
              3);
}
