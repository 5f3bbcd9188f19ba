// An unattended update killed (SIGKILL) at random moments: after every kill each path the
// package installs holds either its complete original or its complete new content, and
// each original is complete in its place or in a backup. The next run rolls the
// interrupted one back by itself and updates; the last one, left to finish, installs
// everything and keeps every original, and nothing else, in its own backup.

#include "ClientSandbox.h"
#include "EasySetupProcess.h"
#include "Sandbox.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using TDigest = QByteArray;

// Content that differs by path, kind ("old" or "new") and size, written in blocks so a
// large file never sits in memory; returns its digest.
TDigest WriteContent(const QString &path, const QString &rel, char kind, qint64 size)
{
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return {};
    }
    QByteArray block = (QByteArray(1, kind) + ':' + rel.toUtf8() + '\n').repeated(64);
    block.resize(64 * 1024, kind);
    for (qsizetype i = 0; i < block.size(); i += 97)
        block[i] = char((i / 97 + rel.size() * 31 + kind) & 0xff);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (qint64 written = 0; written < size;) {
        const qint64 n = qMin<qint64>(block.size(), size - written);
        file.write(block.constData(), n);
        hash.addData(QByteArrayView(block.constData(), n));
        written += n;
        // Every block of a large file is different too.
        block[0] = char(block[0] + 1);
    }
    return hash.result();
}

// The digest of a file; empty when it is missing or not a file.
TDigest Digest(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result();
}

struct TPackageFile
{
    QString Rel; // relative to its tree
    int Tree = 0;
    TDigest New;
    TDigest Old; // empty: the client has no such file
    qint64 OldSize = -1;
};

// What found has that expected has not ("+ path"), and the other way ("- path").
std::string Differences(const QStringList &found, const QStringList &expected)
{
    QStringList lines;
    for (const QString &path : found) {
        if (!expected.contains(path))
            lines << u"+ "_qs + path;
    }
    for (const QString &path : expected) {
        if (!found.contains(path))
            lines << u"- "_qs + path;
    }
    return lines.join(u'\n').toStdString();
}

// Puts the temporary folder (and so the sandbox made after it) on a memory file system
// while it lives, when the machine has one. A kill ends the process, not the machine:
// what the kernel has taken survives it, so the disk adds nothing to what is checked,
// while the journal's waits for the disk (each one flushing the run's new files on
// ext4) would make twenty runs take minutes on a busy one.
class TMemoryTempFolder
{
public:
    TMemoryTempFolder()
        : FHadTmpDir(qEnvironmentVariableIsSet("TMPDIR")), FTmpDir(qgetenv("TMPDIR"))
    {
        const QString shm = QStringLiteral("/dev/shm");
        if (QStorageInfo(shm).fileSystemType() == "tmpfs" && QFileInfo(shm).isWritable())
            qputenv("TMPDIR", QFile::encodeName(shm));
    }
    ~TMemoryTempFolder()
    {
        if (FHadTmpDir)
            qputenv("TMPDIR", FTmpDir);
        else
            qunsetenv("TMPDIR");
    }
    TMemoryTempFolder(const TMemoryTempFolder &) = delete;
    TMemoryTempFolder &operator=(const TMemoryTempFolder &) = delete;

private:
    bool FHadTmpDir;
    QByteArray FTmpDir;
};

constexpr int FileCount = 2000;
constexpr int FolderCount = 20; // per tree
constexpr int Kills = 20;

} // namespace

class UnattendedKill : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(box.IsValid());
        InstallClient(box);
        const QString programFolder = box.MakeDir(QStringLiteral("program"));
        program = InstallEasySetup(programFolder);
        sources[0] = programFolder + QStringLiteral("/QuorixData/Client/");
        sources[1] = programFolder + QStringLiteral("/QuorixData/Ворно-Велта/");
        targets[0] = box.DataDir() + QStringLiteral("/Vorno/VornoVelta 6/Client/");
        targets[1] = box.DocumentsDir() + QStringLiteral("/Ворно-Велта/");
        logFile = box.Path(QStringLiteral("update.log"));
        MakePackage();
    }

    // 2 000 files in 20 folders of each tree, four of them large (4 to 16 MiB: added,
    // grown, shrunk); every other one replaces a file the client has.
    void MakePackage()
    {
        struct TLarge
        {
            int Index;
            qint64 NewSize;
            qint64 OldSize;
        };
        const TLarge large[] = {{3, 4 << 20, -1},
                                {1004, 8 << 20, 6 << 20},
                                {500, 12 << 20, 16 << 20},
                                {1501, 16 << 20, -1}};
        for (int i = 0; i < FileCount; ++i) {
            TPackageFile f;
            f.Tree = i < FileCount / 2 ? 0 : 1;
            const int inTree = i % (FileCount / 2);
            f.Rel = QStringLiteral("f%1/file %2.dat")
                        .arg(inTree % FolderCount, 2, 10, QChar(u'0'))
                        .arg(inTree, 4, 10, QChar(u'0'));
            qint64 newSize = 1 + (i * 7919) % 3000;
            qint64 oldSize = i % 2 == 0 ? 1 + (i * 104729) % 3000 : -1;
            for (const TLarge &l : large) {
                if (l.Index == i) {
                    f.Rel.replace(QStringLiteral(".dat"), QStringLiteral(".bin"));
                    newSize = l.NewSize;
                    oldSize = l.OldSize;
                }
            }
            f.New = WriteContent(sources[f.Tree] + f.Rel, f.Rel, 'n', newSize);
            f.OldSize = oldSize;
            if (oldSize >= 0)
                f.Old = WriteContent(Target(f), f.Rel, 'o', oldSize);
            files.append(f);
        }
    }

    // The client as it was before any update.
    void WriteOriginals()
    {
        for (const QString &root : targets)
            QDir(root).removeRecursively();
        for (const TPackageFile &f : files) {
            if (!f.Old.isEmpty())
                ASSERT_EQ(WriteContent(Target(f), f.Rel, 'o', f.OldSize), f.Old);
        }
    }

    QString Target(const TPackageFile &f) const { return targets[f.Tree] + f.Rel; }

    // Every backup folder of a tree (ZudozevAzidud/<stamp>/).
    QStringList BackupFolders(int tree) const
    {
        const QString root = targets[tree] + QStringLiteral("ZudozevAzidud/");
        QStringList folders;
        for (const QString &stamp : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            folders << root + stamp + u'/';
        return folders;
    }

    // What breaks the promise of a whole path and a kept original, one line each.
    QStringList InvariantViolations() const
    {
        QStringList violations;
        for (const TPackageFile &f : files) {
            const TDigest now = Digest(Target(f));
            if (f.Old.isEmpty()) {
                if (QFileInfo::exists(Target(f)) && now != f.New)
                    violations << QStringLiteral("%1: neither missing nor the new file").arg(f.Rel);
                continue;
            }
            if (now != f.Old && now != f.New)
                violations
                    << QStringLiteral("%1: neither the original nor the new file").arg(f.Rel);
            if (now == f.Old)
                continue;
            bool saved = false;
            for (const QString &backup : BackupFolders(f.Tree))
                saved = saved || Digest(backup + f.Rel) == f.Old;
            if (!saved)
                violations << QStringLiteral("%1: the original is nowhere").arg(f.Rel);
        }
        return violations;
    }

    // Starts an unattended run and kills it once it has written stopAtLine lines of its
    // log and slept a little more; false when it finished first.
    bool RunAndKill(int stopAtLine, int extraMicroseconds, QString &said)
    {
        QProcess process;
        process.setProcessEnvironment(HeadlessEnvironment());
        process.start(program, {QStringLiteral("--unattended"), QStringLiteral("--log"), logFile});
        if (!process.waitForStarted(10000)) {
            ADD_FAILURE() << "cannot start the program";
            return false;
        }
        int lines = 0;
        QByteArray out;
        while (lines < stopAtLine && process.state() == QProcess::Running) {
            process.waitForReadyRead(20);
            const QByteArray chunk = process.readAllStandardOutput();
            lines += int(chunk.count('\n'));
            out += chunk;
        }
        QThread::usleep(extraMicroseconds);
        const bool killed = process.state() == QProcess::Running;
        if (killed)
            process.kill();
        process.waitForFinished(20000);
        out += process.readAllStandardOutput();
        said = QString::fromUtf8(out) + QString::fromUtf8(process.readAllStandardError());
        return killed;
    }

    TMemoryTempFolder memoryTemp; // before the sandbox, which is made in it
    TSandbox box;
    QString program;
    QString sources[2];
    QString targets[2];
    QString logFile;
    QList<TPackageFile> files;
};

TEST_F(UnattendedKill, KilledAtRandomMomentsLosesNothingAndTheNextRunCompletes)
{
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE(testing::Message() << "random seed " << seed);
    QRandomGenerator random(seed);
    int replaced = 0;
    for (const TPackageFile &f : files)
        replaced += f.Old.isEmpty() ? 0 : 1;
    // A whole run logs at least a line per file and one per saved original.
    const int fullRunLines = int(files.size()) + replaced;

    int finishedFirst = 0;
    for (int kill = 0; kill < Kills; ++kill) {
        const int stopAtLine = int(random.bounded(fullRunLines * 9 / 10));
        QString said;
        if (!RunAndKill(stopAtLine, int(random.bounded(3000)), said)) {
            // It finished before the kill; the next kills start from the old client again.
            ++finishedFirst;
            WriteOriginals();
            continue;
        }
        const QStringList violations = InvariantViolations();
        ASSERT_TRUE(violations.isEmpty())
            << "killed after line " << stopAtLine << " (kill " << kill + 1 << "):\n"
            << violations.mid(0, 20).join(u'\n').toStdString() << "\n--- the run said:\n"
            << said.right(3000).toStdString();
    }
    EXPECT_LT(finishedFirst, Kills / 2) << "most runs ended before their kill";

    const TProcessResult last =
        RunEasySetup(program, {QStringLiteral("--unattended"), QStringLiteral("--log"), logFile});
    ASSERT_TRUE(last.Exited) << last.Describe().toStdString();
    ASSERT_EQ(last.ExitCode, 0) << last.Describe().toStdString();
    // The runs after the kills said that they rolled the interrupted ones back.
    QFile log(logFile);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList logged = QString::fromUtf8(log.readAll()).split(u'\n');
    EXPECT_GT(logged.count(u"Прерванное обновление отменено."_qs), 0);

    for (int tree = 0; tree <= 1; ++tree) {
        SCOPED_TRACE(testing::Message() << "tree " << tree);
        const QStringList backups = BackupFolders(tree);
        ASSERT_EQ(backups.size(), 1) << backups.join(u' ').toStdString();
        QStringList expected;
        QStringList inBackup;
        for (const TPackageFile &f : files) {
            if (f.Tree != tree)
                continue;
            expected << f.Rel;
            EXPECT_EQ(Digest(Target(f)), f.New) << f.Rel.toStdString();
            // The interrupted runs' rollbacks took back what they added: the backup holds
            // the originals from before them, and nothing else.
            if (!f.Old.isEmpty()) {
                inBackup << f.Rel;
                EXPECT_EQ(Digest(backups.first() + f.Rel), f.Old) << f.Rel.toStdString();
            }
        }
        // Nothing else is left behind: no temporary file, no journal.
        QStringList found;
        QStringList foundInBackup;
        QDirIterator it(targets[tree], QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.startsWith(backups.first()))
                foundInBackup << path.mid(backups.first().size());
            else
                found << path.mid(targets[tree].size());
        }
        EXPECT_EQ(Differences(found, expected), "");
        EXPECT_EQ(Differences(foundInBackup, inBackup), "");
    }
}
