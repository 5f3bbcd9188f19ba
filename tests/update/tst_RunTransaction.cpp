// A run is one transaction: every effect it has (folders made, files added and
// replaced, the settings merged, desktop entries, the connections file) is undone by a
// rollback, whether the run was cancelled, failed or died; a run stopped at any record
// and followed by the next run leaves exactly what one clean run leaves. Journals left
// on the disk are data: forged or damaged ones are refused and change nothing, and no
// undo goes through a link that appeared during the run.

#include "EngineRun.h"
#include "FileOperations.h"
#include "TreeSnapshot.h"
#include "UpdateJournal.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

struct TStopped
{
};

} // namespace

class RunTransaction : public TEngineRun
{
protected:
    void SetUp() override
    {
        TEngineRun::SetUp();
        if (HasFatalFailure())
            return;
        connections = settingsFolder + QStringLiteral("Connections.xml");
        commonSetting = settingsFolder + QStringLiteral("CommonSetting.xml");
    }

    // The client before a run: files to replace, a folder to add files into, settings
    // and connections files of its own, a desktop entry of the user's.
    void Prepare()
    {
        for (const QString &folder : {program + QStringLiteral("QuorixData"), common, docs,
                                      settingsFolder, box.DesktopDir(), TUpdateJournal::Folder()})
            QDir(folder).removeRecursively();
        box.WriteFile(clientSrc + QStringLiteral("Templates/Doc.ini"), "new doc");
        box.WriteFile(clientSrc + QStringLiteral("Templates/Новая/a.ini"), "added a");
        box.WriteFile(clientSrc + QStringLiteral("top.bin"), QByteArray(70000, 'n'));
        box.WriteFile(docSrc + QStringLiteral("Сметы/смета.txt"), "new estimate");
        box.WriteFile(docSrc + QStringLiteral("Папка/b.txt"), "added b");
        box.WriteFile(common + QStringLiteral("Templates/Doc.ini"), "old doc");
        box.WriteFile(common + QStringLiteral("top.bin"), QByteArray(500, 'o'));
        box.WriteFile(docs + QStringLiteral("Сметы/смета.txt"), "old estimate");
        box.WriteFile(commonSetting,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<Options ExternalFileExts=\"doc;xls\" Other=\"1\"/>\n");
        box.WriteFile(box.DesktopDir() + QStringLiteral("/Мой.desktop"), "the user's own");
        Settings(QStringLiteral("[Main]\nExternalFileExts=pdf;dwg\n"
                                "[links]\n1=Папка\n2=Сметы/смета.txt\n"
                                "[connections]\n1=Папка\n"));
    }

    // Everything a run may touch, with the backup folders' stamps made alike.
    TTreeSnapshot World() const
    {
        TTreeSnapshot raw = TakeTreeSnapshot(
            box.Root(), {QStringLiteral("program"), QStringLiteral("tmp"), QStringLiteral("run")},
            TSnapshotDetail::Content);
        static const QRegularExpression stamp(QStringLiteral(
            "ZudozevAzidud/([^/]+?)(\\.CommonSetting\\.xml|\\.Connections\\.xml)?(?=/|$)"));
        // A connection's identifier is new in every run.
        static const QRegularExpression id(QStringLiteral("InstanceUID=\"[0-9A-F]+\""));
        TTreeSnapshot result;
        for (auto it = raw.cbegin(); it != raw.cend(); ++it) {
            QString key = it.key();
            key.replace(stamp, QStringLiteral("ZudozevAzidud/<stamp>\\2"));
            QString value = it.value();
            if (key.endsWith(QStringLiteral("Connections.xml")))
                value = QString::fromUtf8(Read(box.Path(it.key())))
                            .replace(id, QStringLiteral("InstanceUID"));
            result.insert(key, value);
        }
        return result;
    }

    // One whole run, as the unattended command runs it; without its end when Finish is
    // false (as if the process died right before it).
    void WholeRun(TUpdateEngine &engine, bool Finish = true)
    {
        ASSERT_TRUE(engine.DetectClient());
        engine.NameBackupFolders();
        engine.ScanPackage();
        ASSERT_TRUE(engine.BeginRun());
        engine.MergeExternalFileExts();
        engine.CopyFiles();
        engine.CreateShortCuts(engine.AutoLinkEntries());
        engine.RegisterConnections(engine.AutoConnectionEntries());
        if (Finish)
            engine.FinishRun();
    }

    QString connections, commonSetting;
};

TEST_F(RunTransaction, StoppedAtEveryEffectThenTheNextRunEqualsOneCleanRun)
{
    Prepare();
    const TTreeSnapshot before = World();
    int records = 0;
    {
        auto engine = MakeEngine();
        engine->RecordHook = [&](const TJournalRecord &) { ++records; };
        WholeRun(*engine);
        EXPECT_TRUE(reporter.Messages.isEmpty()) << reporter.Messages.join(u'\n').toStdString();
    }
    const TTreeSnapshot clean = World();
    ASSERT_NE(TreeDifferenceText(before, clean), "");
    // What one clean run leaves: the originals in one backup folder, the merged settings
    // with their saved original, two shortcuts, one connection.
    EXPECT_TRUE(clean.contains(QStringLiteral(
        "usr/share/Vorno/VornoVelta 6/Client/ZudozevAzidud/<stamp>/Templates/Doc.ini")));
    EXPECT_EQ(QDir(box.DesktopDir()).entryList(QDir::Files).size(), 3);
    EXPECT_FALSE(QFileInfo::exists(TUpdateJournal::Folder()));

    // Stopped before each record takes effect (the last one: at the end of the run).
    for (int k = 0; k <= records; ++k) {
        SCOPED_TRACE(testing::Message() << "stopped at record " << k << " of " << records);
        Prepare();
        {
            auto engine = MakeEngine();
            int seen = 0;
            engine->RecordHook = [&](const TJournalRecord &) {
                if (seen++ == k)
                    throw TStopped();
            };
            try {
                WholeRun(*engine, false);
                engine->AbandonRun();
            } catch (const TStopped &) {
                engine->AbandonRun();
            }
        }
        // The dry run's look changes nothing.
        const TTreeSnapshot killed = World();
        {
            TRecordingReporter looker;
            TUpdateEngine dry(looker, program);
            EXPECT_NE(dry.CheckInterrupted(), TUpdateEngine::TRecovery::Refused);
            EXPECT_EQ(TreeDifferenceText(killed, World()), "");
        }
        reporter = TRecordingReporter();
        auto next = MakeEngine();
        const TUpdateEngine::TRecovery recovered = next->RecoverInterrupted();
        EXPECT_TRUE(recovered == TUpdateEngine::TRecovery::RolledBack
                    || recovered == TUpdateEngine::TRecovery::None);
        // Rolled back: as before the killed run, the user's own files untouched.
        EXPECT_EQ(TreeDifferenceText(before, World()), "");
        WholeRun(*next);
        EXPECT_EQ(TreeDifferenceText(clean, World()), "");
        EXPECT_TRUE(reporter.Messages.isEmpty()) << reporter.Messages.join(u'\n').toStdString();
    }
}

TEST_F(RunTransaction, CancelUndoesEveryEffect)
{
    Prepare();
    const TTreeSnapshot before = World();
    auto engine = MakeEngine();
    ASSERT_TRUE(engine->DetectClient());
    engine->NameBackupFolders();
    engine->ScanPackage();
    engine->MergeExternalFileExts();
    engine->CopyFiles();
    engine->CreateShortCuts(engine->AutoLinkEntries());
    engine->RegisterConnections(engine->AutoConnectionEntries());
    ASSERT_NE(TreeDifferenceText(before, World()), "");
    EXPECT_TRUE(engine->RestoreData());
    EXPECT_EQ(TreeDifferenceText(before, World()), "");
    // Undone twice: nothing more to do, nothing broken.
    EXPECT_TRUE(engine->RestoreData());
    engine->FinishRun();
    EXPECT_EQ(TreeDifferenceText(before, World()), "");
}

// An undo finds an added file replaced by someone else's: that one stays.
TEST_F(RunTransaction, AddedFileThatIsNoLongerTheRunsStays)
{
    Prepare();
    auto engine = MakeEngine();
    RunCopy(*engine);
    const QString added = common + QStringLiteral("Templates/Новая/a.ini");
    ASSERT_EQ(Read(added), QByteArray("added a"));
    // Moved away, not deleted: its inode number cannot be given to the new file.
    ASSERT_TRUE(QFile::rename(added, common + QStringLiteral("moved away.ini")));
    box.WriteFile(added, "the user's");
    EXPECT_TRUE(engine->RestoreData());
    EXPECT_EQ(Read(added), QByteArray("the user's"));
    EXPECT_EQ(Read(common + QStringLiteral("Templates/Doc.ini")), QByteArray("old doc"));
}

TEST_F(RunTransaction, FolderSwappedForALinkIsNotWrittenThrough)
{
    Prepare();
    const QString elsewhere = box.WriteFile(QStringLiteral("elsewhere/Doc.ini"), "someone's");
    for (const bool recovery : {false, true}) {
        SCOPED_TRACE(recovery ? "the next start's recovery" : "the run's own rollback");
        Prepare();
        QDir(box.Path(QStringLiteral("moved"))).removeRecursively();
        reporter = TRecordingReporter();
        auto engine = MakeEngine();
        RunCopy(*engine);
        ASSERT_EQ(Read(common + QStringLiteral("Templates/Doc.ini")), QByteArray("new doc"));
        const QString backup = engine->BackUpCommonFolder() + QStringLiteral("Templates/Doc.ini");
        ASSERT_TRUE(
            QDir().rename(common + QStringLiteral("Templates"), box.Path(QStringLiteral("moved"))));
        ASSERT_TRUE(QFile::link(box.Path(QStringLiteral("elsewhere")),
                                common + QStringLiteral("Templates")));
        if (recovery) {
            engine->AbandonRun();
            engine.reset();
            auto next = MakeEngine();
            EXPECT_NE(next->RecoverInterrupted(), TUpdateEngine::TRecovery::RolledBack);
        } else {
            EXPECT_FALSE(engine->RestoreData());
        }
        EXPECT_EQ(Read(elsewhere), QByteArray("someone's"));
        EXPECT_TRUE(QFileInfo(box.Path(QStringLiteral("elsewhere"))).isDir());
        EXPECT_EQ(Read(backup), QByteArray("old doc")) << "the original left its backup";
        ASSERT_FALSE(reporter.Messages.isEmpty());
        EXPECT_TRUE(reporter.Messages.join(u'\n').contains(QStringLiteral("Templates")))
            << reporter.Messages.join(u'\n').toStdString();
        QFile::remove(common + QStringLiteral("Templates"));
    }
}

TEST_F(RunTransaction, TwoRunsInOneSecondKeepTheirOwnBackups)
{
    Prepare();
    // A second run whose one file cannot be installed (a folder stands in its place).
    box.WriteFile(clientSrc + QStringLiteral("blocked.txt"), "x");
    box.MakeDir(common + QStringLiteral("blocked.txt"));
    // Both runs start within one second: wait for the next one to begin.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QThread::msleep(1000 - now % 1000 + 20);
    QString first;
    {
        auto engine = MakeEngine();
        RunCopy(*engine);
        first = engine->BackUpCommonFolder();
        engine->FinishRun();
    }
    const TTreeSnapshot afterFirst = World();
    QStringList messages;
    {
        auto engine = MakeEngine();
        RunCopy(*engine);
        EXPECT_GT(engine->FailedFiles(), 0);
        EXPECT_NE(engine->BackUpCommonFolder(), first);
        if (engine->BackUpCommonFolder().startsWith(first.chopped(1)))
            EXPECT_TRUE(engine->BackUpCommonFolder().endsWith(QStringLiteral(" (2)/")));
        EXPECT_TRUE(engine->RestoreData());
    }
    // The first run's state and backups, exactly.
    EXPECT_EQ(TreeDifferenceText(afterFirst, World()), "");
    EXPECT_EQ(Read(first + QStringLiteral("Templates/Doc.ini")), QByteArray("old doc"));
    EXPECT_EQ(Read(common + QStringLiteral("Templates/Doc.ini")), QByteArray("new doc"));
}

TEST_F(RunTransaction, WithoutAJournalNothingChangesUnlessTheUserAgrees)
{
    Prepare();
    // A file stands where the journal's folder would be made.
    QDir(TUpdateJournal::Folder()).removeRecursively();
    box.WriteFile(TUpdateJournal::Folder().chopped(1), "in the way");
    const TTreeSnapshot before = World();
    for (const bool agree : {false, true}) {
        SCOPED_TRACE(agree ? "updated without protection" : "refused");
        struct TAsking : TRecordingReporter
        {
            bool Agree = false;
            QStringList Asked;
            bool AskUpdateWithoutJournal(const QString &Folder, const QString &Reason) override
            {
                Asked << Folder + u'|' + Reason;
                return Agree;
            }
        } asking;
        asking.Agree = agree;
        TUpdateEngine engine(asking, program);
        engine.ReadSettings();
        ASSERT_TRUE(engine.DetectClient());
        engine.NameBackupFolders();
        engine.ScanPackage();
        EXPECT_EQ(engine.BeginRun(), agree);
        ASSERT_EQ(asking.Asked.size(), 1);
        EXPECT_TRUE(asking.Asked.first().startsWith(TUpdateJournal::Folder()));
        EXPECT_FALSE(engine.JournalError().isEmpty());
        if (!agree) {
            engine.MergeExternalFileExts();
            engine.CopyFiles();
            EXPECT_EQ(TreeDifferenceText(before, World()), "");
            continue;
        }
        engine.MergeExternalFileExts();
        engine.CopyFiles();
        EXPECT_EQ(Read(common + QStringLiteral("Templates/Doc.ini")), QByteArray("new doc"));
        // A cancel still undoes it all: the records were kept in memory.
        EXPECT_TRUE(engine.RestoreData());
        EXPECT_EQ(TreeDifferenceText(before, World()), "");
    }
}

// Journals found on the disk that no run of this client could have written, or that are
// damaged: set aside (never deleted), told, and nothing they name is touched.
TEST_F(RunTransaction, ForgedAndDamagedJournalsAreRefused)
{
    Prepare();
    const QString home = box.Home() + u'/';
    const QString victim = box.WriteFile(home + QStringLiteral(".bashrc"), "the user's shell");
    box.WriteFile(home + QStringLiteral("ZudozevAzidud/x/.bashrc"), "planted");
    box.WriteFile(common + QStringLiteral("ZudozevAzidud/x/Templates/Doc.ini"), "planted");
    box.WriteFile(box.Path(QStringLiteral("elsewhere/Doc.ini")), "someone's");
    QFile::link(box.Path(QStringLiteral("elsewhere")), common + QStringLiteral("Linked"));
    box.WriteFile(common + QStringLiteral("ZudozevAzidud/x/Linked/Doc.ini"), "planted");
    const auto field = [](const QString &s) { return QUrl::toPercentEncoding(s, "/ "); };
    const auto header = [&](const QString &client, const QString &backup) {
        return "QXJOURNAL 2\tabc\t" + field(client) + '\t' + field(backup) + '\t' + field(docs)
            + '\t' + field(docs + QStringLiteral("ZudozevAzidud/x/")) + '\n';
    };
    const QByteArray good = header(common, common + QStringLiteral("ZudozevAzidud/x/"));
    const auto replace = [&](const QString &target, const QString &backup) {
        const QString folder = target.left(target.lastIndexOf(u'/') + 1);
        const QString backupFolder = backup.left(backup.lastIndexOf(u'/') + 1);
        return "R\t" + field(target) + '\t' + field(folder + QStringLiteral(".qx-abc-1")) + '\t'
            + field(backup) + '\t' + field(backupFolder + QStringLiteral(".qx-abc-1")) + '\n';
    };
    struct TCase
    {
        const char *Name;
        QByteArray Journal;
    };
    const QList<TCase> cases {
        {"the home folder as the client's folder",
         header(home, home + QStringLiteral("ZudozevAzidud/x/"))
             + replace(victim, home + QStringLiteral("ZudozevAzidud/x/.bashrc"))},
        {"a backup folder outside the client's",
         header(common, box.Path(QStringLiteral("elsewhere/")))
             + replace(common + QStringLiteral("Templates/Doc.ini"),
                       box.Path(QStringLiteral("elsewhere/Templates/Doc.ini")))},
        {"a path leading out with ..",
         good
             + replace(common + QStringLiteral("../../../../home/.bashrc"),
                       common + QStringLiteral("ZudozevAzidud/x/../../../../../home/.bashrc"))},
        {"a target outside the client's folders",
         good + replace(victim, common + QStringLiteral("ZudozevAzidud/x/.bashrc"))},
        {"a settings file that is not the client's",
         good + "C\t" + field(victim) + '\t'
             + field(common + QStringLiteral("ZudozevAzidud/x.bashrc")) + "\t1\n"},
        {"a desktop entry outside the desktop",
         good + "S\t" + field(home + QStringLiteral(".bashrc")) + '\n'},
        {"a folder to remove outside the run's places",
         good + "M\t" + field(box.Path(QStringLiteral("elsewhere/"))) + '\n'},
        {"a target reached through a link the run never went through",
         good
             + replace(common + QStringLiteral("Linked/Doc.ini"),
                       common + QStringLiteral("ZudozevAzidud/x/Linked/Doc.ini"))
             + "I\t" + field(common + QStringLiteral("Linked/.qx-abc-1")) + "\t1\t1\n"},
        {"an unknown record", good + "X\tsomething\n"},
        {"a record with a field missing", good + "R\t" + field(common + "a") + '\n'},
        {"a header cut short", good.left(25)},
        {"an older format", "QXJOURNAL 1\tabc\t" + field(common) + "\n"},
        {"bytes that are not text", QByteArray("\x00\xff\x01garbage\n", 11)},
        {"a name that is not UTF-8", good + "D\t%FF%FE\n"},
    };
    box.MakeDir(TUpdateJournal::Folder());
    const TTreeSnapshot before = World();
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString journal =
            box.WriteFile(TUpdateJournal::FileName(QStringLiteral("abc")), c.Journal);
        reporter = TRecordingReporter();
        auto engine = MakeEngine();
        EXPECT_EQ(engine->CheckInterrupted(), TUpdateEngine::TRecovery::Refused);
        EXPECT_EQ(Read(journal), c.Journal) << "the dry run's look moved it";
        EXPECT_EQ(engine->RecoverInterrupted(), TUpdateEngine::TRecovery::Refused);
        EXPECT_TRUE(reporter.Questions.isEmpty());
        ASSERT_EQ(reporter.Messages.size(), 2);
        EXPECT_TRUE(reporter.Messages.last().contains(journal));
        // Set aside, not deleted, and not found again.
        EXPECT_FALSE(QFileInfo::exists(journal));
        EXPECT_EQ(Read(journal + QStringLiteral(".refused")), c.Journal);
        EXPECT_TRUE(TUpdateJournal::FindInterrupted().isEmpty());
        QFile::remove(journal + QStringLiteral(".refused"));
        EXPECT_EQ(TreeDifferenceText(before, World()), "");
    }

    // Larger than any run could write: refused without being read.
    {
        const QString journal =
            box.WriteFile(TUpdateJournal::FileName(QStringLiteral("abc")), good);
        ASSERT_TRUE(QFile::resize(journal, MaxJournalSize + 1));
        reporter = TRecordingReporter();
        auto engine = MakeEngine();
        EXPECT_EQ(engine->RecoverInterrupted(), TUpdateEngine::TRecovery::Refused);
        EXPECT_TRUE(QFileInfo::exists(journal + QStringLiteral(".refused")));
        QFile::remove(journal + QStringLiteral(".refused"));
        EXPECT_EQ(TreeDifferenceText(before, World()), "");
    }
}

// Every rename of new content into place follows the flush of that content, and the
// folder it went into is flushed before the run ends.
TEST_F(RunTransaction, NewContentIsOnTheDiskBeforeItIsRenamedIntoPlace)
{
    Prepare();
    struct TOperation
    {
        TFileOperation Kind;
        QString Path;
        TFileIdentity File;
    };
    QList<TOperation> operations;
    PlatformSetFileOperationObserver(
        [&](TFileOperation kind, const QString &path, const TFileIdentity &file) {
            operations.append({kind, path, file});
        });
    {
        auto engine = MakeEngine();
        WholeRun(*engine);
    }
    PlatformSetFileOperationObserver({});
    int renames = 0;
    for (int i = 0; i < operations.size(); ++i) {
        const TOperation &rename = operations[i];
        if (rename.Kind != TFileOperation::Rename || !rename.Path.startsWith(box.Root()))
            continue;
        ++renames;
        SCOPED_TRACE(rename.Path.toStdString());
        bool flushed = false;
        for (int j = 0; j < i; ++j)
            flushed = flushed
                || (operations[j].Kind == TFileOperation::SyncFile
                    && operations[j].File == rename.File);
        EXPECT_TRUE(flushed) << "renamed before its content was flushed";
        // Files of the package (not the backups' copies) have their folder flushed after.
        if (rename.Path.contains(QStringLiteral("ZudozevAzidud")))
            continue;
        const QString folder = rename.Path.left(rename.Path.lastIndexOf(u'/') + 1);
        bool folderFlushed = false;
        for (int j = i + 1; j < operations.size(); ++j)
            folderFlushed = folderFlushed
                || (operations[j].Kind == TFileOperation::SyncFolder
                    && (operations[j].Path == folder || operations[j].Path == folder.chopped(1)));
        EXPECT_TRUE(folderFlushed) << "its folder was never flushed";
    }
    // Every file of the package, and the desktop entries are not renamed through here.
    EXPECT_GE(renames, 5);
}
