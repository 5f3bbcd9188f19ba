// A run stopped at every boundary between the steps of a file's replacement, as if the
// process died there: every path holds a whole file and every original is somewhere;
// the next start rolls the run back to the originals, byte for byte, or keeps it.

#include "EngineRun.h"
#include "FileOperations.h"
#include "UpdateJournal.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// What a test hook throws to stop a run where a process could die.
struct TStopped
{
};

QByteArray Content(const char *tag, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + tag[0] * 13 + i / 251) & 0xFF);
    return bytes;
}

} // namespace

class InterruptedRun : public TEngineRun
{
protected:
    struct TFile
    {
        QString Target;
        QByteArray Original; // empty: none (the run adds the file)
        QByteArray New;
    };

    void SetUp() override
    {
        TEngineRun::SetUp();
        if (HasFatalFailure())
            return;
        // A client folder on another file system, reached through the user's own link:
        // its originals are copied into the backup, not linked.
        otherDevice = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/qx-client-XXXXXX"));
        haveOtherDevice = otherDevice->isValid()
            && PlatformFileIdentity(otherDevice->path()).Device
                != PlatformFileIdentity(box.Root()).Device;
    }

    // The package and the client's folders as before a run.
    void Prepare()
    {
        for (const QString &folder : {program + QStringLiteral("QuorixData"), common, docs})
            QDir(folder).removeRecursively();
        QDir(TUpdateJournal::Folder()).removeRecursively();
        files.clear();
        const auto add = [&](const QString &source, const QString &target, const char *tag,
                             int size, bool original) {
            TFile f {target, original ? Content(tag, size / 2 + 3) : QByteArray(),
                     Content(tag + 1, size)};
            box.WriteFile(source, f.New);
            if (original)
                box.WriteFile(target, f.Original);
            files.append(f);
        };
        add(clientSrc + "Templates/Doc.ini", common + "Templates/Doc.ini", "ab", 100, true);
        add(clientSrc + "Templates/New.ini", common + "Templates/New.ini", "cd", 70000, false);
        add(clientSrc + "big.bin", common + "big.bin", "ef", 3 * 65536 + 9, true);
        add(docSrc + "Сметы/a.txt", docs + "Сметы/a.txt", "gh", 10, true);
        add(docSrc + "b.txt", docs + "b.txt", "ij", 20, false);
        if (haveOtherDevice) {
            box.MakeDir(common);
            QFile::link(otherDevice->path(), common + QStringLiteral("Shm"));
            QDir(otherDevice->path()).removeRecursively();
            QDir().mkpath(otherDevice->path());
            add(clientSrc + "Shm/far.bin", common + "Shm/far.bin", "kl", 65536 + 1, true);
        }
        commonBefore = Tree(common);
        docsBefore = Tree(docs);
    }

    // Every target holds its whole original or its whole new content (or nothing when it
    // had no original), and every original is in its place or in the backup.
    void ExpectEveryPathWhole(const TUpdateEngine &engine)
    {
        for (const TFile &f : files) {
            SCOPED_TRACE(f.Target.toStdString());
            const QByteArray now = Read(f.Target);
            if (f.Original.isEmpty())
                EXPECT_TRUE(now == f.New || now == "<missing>");
            else
                EXPECT_TRUE(now == f.New || now == f.Original);
            if (!f.Original.isEmpty() && now != f.Original) {
                const bool client = f.Target.startsWith(common);
                const QString backup =
                    (client ? engine.BackUpCommonFolder() : engine.BackUpAppFolder())
                    + f.Target.mid((client ? common : docs).size());
                EXPECT_EQ(Read(backup), f.Original);
            }
        }
    }

    // No temporary file of a run is left anywhere in the client's folders.
    void ExpectNoTemporaries()
    {
        for (const QString &root : {common, docs}) {
            for (const QString &line : Tree(root))
                EXPECT_FALSE(line.contains(QStringLiteral(".qx-"))) << line.toStdString();
        }
        if (haveOtherDevice)
            for (const QString &line : Tree(otherDevice->path()))
                EXPECT_FALSE(line.contains(QStringLiteral(".qx-"))) << line.toStdString();
    }

    // The client's folders exactly as before the run: originals back, the files it added
    // and the folders it made gone.
    void ExpectOriginalsBack()
    {
        EXPECT_EQ(Tree(common), commonBefore);
        EXPECT_EQ(Tree(docs), docsBefore);
        if (haveOtherDevice)
            EXPECT_EQ(Read(common + "Shm/far.bin"), files.last().Original);
    }

    std::unique_ptr<QTemporaryDir> otherDevice;
    bool haveOtherDevice = false;
    QList<TFile> files;
    QStringList commonBefore, docsBefore;
};

TEST_F(InterruptedRun, StoppedAtEveryStepThenRolledBackOrKept)
{
    if (!haveOtherDevice)
        std::printf("no second file system at /dev/shm: backups are only linked here\n");
    // Every boundary a whole run passes, in order.
    Prepare();
    QList<std::pair<TReplaceStep, QString>> boundaries;
    {
        auto engine = MakeEngine();
        engine->StepHook = [&](TReplaceStep step, const QString &target) {
            boundaries.append({step, target});
        };
        RunCopy(*engine);
        EXPECT_TRUE(reporter.Messages.isEmpty()) << reporter.Messages.join(u'\n').toStdString();
    }
    ASSERT_EQ(boundaries.size(), 5 * files.size() - 2); // the two added files save nothing
    // A run that ended leaves no journal and no temporary file.
    EXPECT_TRUE(TUpdateJournal::FindInterrupted().isEmpty());
    ExpectNoTemporaries();

    for (const bool rollBack : {true, false}) {
        for (int k = 0; k < boundaries.size(); ++k) {
            SCOPED_TRACE(QStringLiteral("stopped at %1 of %2, %3")
                             .arg(int(boundaries[k].first))
                             .arg(boundaries[k].second)
                             .arg(rollBack ? "rolled back" : "kept")
                             .toStdString());
            Prepare();
            {
                auto engine = MakeEngine();
                int passed = 0;
                engine->StepHook = [&](TReplaceStep, const QString &) {
                    if (passed++ == k)
                        throw TStopped();
                };
                EXPECT_THROW(RunCopy(*engine), TStopped);
                ExpectEveryPathWhole(*engine);
                engine->AbandonRun();
            }
            ASSERT_EQ(TUpdateJournal::FindInterrupted().size(), 1);

            // The next start.
            reporter = TRecordingReporter();
            reporter.RollBackAnswer = rollBack;
            auto next = MakeEngine();
            EXPECT_EQ(next->RecoverInterrupted(),
                      rollBack ? TUpdateEngine::TRecovery::RolledBack
                               : TUpdateEngine::TRecovery::Kept)
                << reporter.Messages.join(u'\n').toStdString();
            ASSERT_EQ(reporter.Questions.size(), 1);
            EXPECT_TRUE(reporter.Questions.first().contains(QStringLiteral("ZudozevAzidud/")));
            EXPECT_TRUE(TUpdateJournal::FindInterrupted().isEmpty());
            EXPECT_TRUE(
                QDir(TUpdateJournal::Folder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
            ExpectNoTemporaries();
            if (rollBack) {
                ExpectOriginalsBack();
            } else {
                // Kept: every path still whole, as the run left it.
                for (const TFile &f : files) {
                    const QByteArray now = Read(f.Target);
                    EXPECT_TRUE(now == f.New || now == f.Original
                                || (f.Original.isEmpty() && now == "<missing>"));
                }
            }
            EXPECT_TRUE(reporter.Messages.isEmpty()) << reporter.Messages.join(u'\n').toStdString();
            // Nothing more to recover.
            EXPECT_EQ(next->RecoverInterrupted(), TUpdateEngine::TRecovery::None);
        }
    }
}

TEST_F(InterruptedRun, ShortcutsOfARunThatDiedAreDeletedByItsRollback)
{
    box.WriteFile(docSrc + QStringLiteral("Папка/a.txt"), "a");
    Settings(QStringLiteral("[links]\n1=Папка\n"));
    box.WriteFile(box.DesktopDir() + QStringLiteral("/Чужой.desktop"), "not ours");
    {
        auto engine = MakeEngine();
        RunCopy(*engine);
        engine->CreateShortCuts(engine->AutoLinkEntries());
        ASSERT_EQ(engine->ShortCutList().Count(), 1);
        engine->AbandonRun();
    }
    auto next = MakeEngine();
    EXPECT_EQ(next->RecoverInterrupted(), TUpdateEngine::TRecovery::RolledBack);
    EXPECT_EQ(QDir(box.DesktopDir()).entryList(QDir::Files),
              QStringList {QStringLiteral("Чужой.desktop")});
}

TEST_F(InterruptedRun, ARunStillGoingOnIsNeverRecovered)
{
    box.WriteFile(clientSrc + QStringLiteral("Doc.ini"), "new");
    box.WriteFile(common + QStringLiteral("Doc.ini"), "old");
    auto engine = MakeEngine();
    bool asked = false;
    engine->StepHook = [&](TReplaceStep step, const QString &) {
        if (step != TReplaceStep::Replaced || asked)
            return;
        asked = true;
        // A second process looking while this run goes on.
        TRecordingReporter other;
        TUpdateEngine second(other, program);
        EXPECT_EQ(second.RecoverInterrupted(), TUpdateEngine::TRecovery::None);
        EXPECT_TRUE(other.Questions.isEmpty());
    };
    RunCopy(*engine);
    EXPECT_TRUE(asked);
    EXPECT_EQ(Read(common + QStringLiteral("Doc.ini")), QByteArray("new"));
    engine->FinishRun();
    EXPECT_TRUE(TUpdateJournal::FindInterrupted().isEmpty());
}
