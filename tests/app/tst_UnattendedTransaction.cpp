// The unattended run as one transaction, from outside: an output that goes away never
// splits a run, a log that cannot be written rolls it back, a run without a journal
// changes nothing, and a journal that no run of this client wrote is refused.

#include "DemoSandbox.h"
#include "EasySetupProcess.h"
#include "Sandbox.h"
#include "TreeSnapshot.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

const QString FinishedLine = QStringLiteral("Экспресс установка завершена.");

QString ReadText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class UnattendedTransaction : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(box.IsValid());
        demo = MakeDemoSandbox(box.Root());
        program = InstallEasySetup(demo.ProgramFolder);
        box.MakeDir(QStringLiteral("logs"));
        logFile = box.Path(QStringLiteral("logs/update.log"));
        journals = box.DataHome() + QStringLiteral("/Quorix/EasySetup/");
    }

    // What a run may change, by content; its lock and the logs are its own.
    TTreeSnapshot Snapshot() const
    {
        return TakeTreeSnapshot(box.Root(), {QStringLiteral("run"), QStringLiteral("logs")},
                                TSnapshotDetail::Content);
    }

    // The run's end as an updated client shows it: a sample of its files new, no journal.
    void ExpectUpdated(const TProcessResult &r)
    {
        ASSERT_TRUE(r.Exited) << r.Describe().toStdString();
        EXPECT_TRUE(ReadText(logFile).split(u'\n').contains(FinishedLine))
            << ReadText(logFile).toStdString();
        EXPECT_TRUE(QDir(journals).entryList(QDir::Files | QDir::Hidden).isEmpty());
        const QStringList backups = QDir(demo.CommonFolder + QStringLiteral("ZudozevAzidud"))
                                        .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        EXPECT_EQ(backups.size(), 1);
    }

    TSandbox box;
    TDemoSandbox demo;
    QString program, logFile, journals;
};

TEST_F(UnattendedTransaction, OutputThatGoesAwayNeverSplitsTheRun)
{
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    ASSERT_FALSE(bash.isEmpty());
    struct TCase
    {
        const char *Name;
        QString Script;
    };
    const QList<TCase> cases {
        // The reader takes one byte and goes: every later write meets a closed pipe.
        {"a pipe its reader closed",
         QStringLiteral("\"$0\" --unattended --log \"$1\" | head -c 1 >/dev/null; "
                        "exit ${PIPESTATUS[0]}")},
        {"a closed standard output", QStringLiteral("exec \"$0\" --unattended --log \"$1\" >&-")},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case updates the client from before: the demo's world again.
        QDir(demo.CommonFolder).removeRecursively();
        QDir(demo.DocumentsFolder).removeRecursively();
        QFile::remove(logFile);
        demo = MakeDemoSandbox(box.Root());
        QProcess process;
        process.setProcessEnvironment(HeadlessEnvironment());
        process.start(bash, {QStringLiteral("-c"), c.Script, program, logFile});
        ASSERT_TRUE(process.waitForFinished(120000));
        // Whole: updated and finished, its record in the log; the output's failure is
        // told, and makes the exit code 1, as every write that fails does.
        const TProcessResult r = CollectResult(process, false);
        ExpectUpdated(r);
        EXPECT_EQ(r.ExitCode, 1) << r.Describe().toStdString();
        EXPECT_TRUE(r.Err.contains(QStringLiteral("Не удалось записать в стандартный вывод")))
            << r.Describe().toStdString();
    }
}

TEST_F(UnattendedTransaction, LogFileThatCannotBeWrittenRollsTheRunBack)
{
    // A log close to the size limit the run is started with: its heading still fits, the
    // lines of the copy no longer do (EFBIG).
    QFile log(logFile);
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    const QByteArray line = QByteArray(99, 'x') + '\n';
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(log.write(line), line.size());
    log.close();
    const rlim_t limit = rlim_t(log.size()) + 400;
    const TTreeSnapshot before = Snapshot();

    QProcess process;
    process.setProcessEnvironment(HeadlessEnvironment());
    process.setChildProcessModifier([limit] {
        const struct rlimit size = {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &size);
    });
    process.start(program, {QStringLiteral("--unattended"), QStringLiteral("--log"), logFile});
    ASSERT_TRUE(process.waitForFinished(120000));
    const TProcessResult r = CollectResult(process, false);
    ASSERT_TRUE(r.Exited) << r.Describe().toStdString();
    EXPECT_EQ(r.ExitCode, 1) << r.Describe().toStdString();
    EXPECT_TRUE(r.Err.contains(QStringLiteral("Не удалось записать в файл журнала")))
        << r.Describe().toStdString();
    EXPECT_TRUE(r.Err.contains(QStringLiteral("Все изменения отменены.")))
        << r.Describe().toStdString();
    EXPECT_EQ(TreeDifferenceText(before, Snapshot()), "");
}

TEST_F(UnattendedTransaction, WithoutAJournalNothingChanges)
{
    // A file stands where the journals' folder would be made.
    box.WriteFile(journals.chopped(1), "in the way");
    const TTreeSnapshot before = Snapshot();
    const TProcessResult r = RunEasySetup(program, {QStringLiteral("--unattended")});
    ASSERT_TRUE(r.Exited) << r.Describe().toStdString();
    EXPECT_EQ(r.ExitCode, 1) << r.Describe().toStdString();
    EXPECT_TRUE(r.Err.contains(
        QStringLiteral("Не удалось создать журнал обновления в папке \"%1\"").arg(journals)))
        << r.Describe().toStdString();
    EXPECT_EQ(TreeDifferenceText(before, Snapshot()), "");
}

TEST_F(UnattendedTransaction, AForgedJournalIsRefusedAndChangesNothing)
{
    // A journal that calls the home folder a client folder, with a "backup" to restore
    // over the user's shell settings.
    const QString home = box.Home() + u'/';
    const QString victim = box.WriteFile(home + QStringLiteral(".bashrc"), "the user's shell");
    box.WriteFile(home + QStringLiteral("ZudozevAzidud/x/.bashrc"), "planted");
    const auto field = [](const QString &s) { return QUrl::toPercentEncoding(s, "/ "); };
    const QString backup = home + QStringLiteral("ZudozevAzidud/x/");
    const QByteArray forged = "QXJOURNAL 2\tabc\t" + field(home) + '\t' + field(backup) + '\t'
        + field(home) + '\t' + field(backup) + "\nR\t" + field(victim) + '\t'
        + field(home + QStringLiteral(".qx-abc-1")) + '\t'
        + field(backup + QStringLiteral(".bashrc")) + '\t'
        + field(backup + QStringLiteral(".qx-abc-1")) + '\n';
    const QString journal = box.WriteFile(journals + QStringLiteral("update-abc.journal"), forged);
    const TTreeSnapshot before = Snapshot();

    // The dry run tells of it and moves nothing.
    const TProcessResult dry = RunEasySetup(program, {QStringLiteral("--dry-run")});
    ASSERT_TRUE(dry.Exited) << dry.Describe().toStdString();
    EXPECT_EQ(dry.ExitCode, 1) << dry.Describe().toStdString();
    EXPECT_TRUE(dry.Err.contains(journal)) << dry.Describe().toStdString();
    EXPECT_EQ(TreeDifferenceText(before, Snapshot()), "");

    // The update refuses it, sets it aside and stops before changing anything.
    const TProcessResult r = RunEasySetup(program, {QStringLiteral("--unattended")});
    ASSERT_TRUE(r.Exited) << r.Describe().toStdString();
    EXPECT_EQ(r.ExitCode, 1) << r.Describe().toStdString();
    EXPECT_TRUE(r.Err.contains(QStringLiteral("не принят"))) << r.Describe().toStdString();
    EXPECT_FALSE(r.Out.contains(QStringLiteral("Прерванное обновление отменено.")));
    EXPECT_EQ(ReadText(victim), QStringLiteral("the user's shell"));
    EXPECT_EQ(ReadText(journal + QStringLiteral(".refused")), QString::fromUtf8(forged));
    QStringList changes = TreeDifferences(before, Snapshot());
    EXPECT_EQ(changes.size(), 2) << changes.join(u'\n').toStdString();
    for (const QString &change : changes)
        EXPECT_TRUE(change.contains(QStringLiteral("update-abc.journal"))) << change.toStdString();

    // Set aside, it stops nothing any more.
    const TProcessResult next = RunEasySetup(program, {QStringLiteral("--unattended")});
    EXPECT_EQ(next.ExitCode, 0) << next.Describe().toStdString();
    EXPECT_EQ(ReadText(victim), QStringLiteral("the user's shell"));
}
