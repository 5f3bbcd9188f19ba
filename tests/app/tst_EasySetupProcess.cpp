// The program as an administrator runs it: the built EasySetup as a child process in a
// sandbox without any display, its output, its log file and its exit code.

#include "EasySetupLock.h"
#include "EasySetupOptions.h"
#include "EasySetupProcess.h"
#include "MessageBoxAnswerer.h"
#include "NamedMutex.h"
#include "Sandbox.h"
#include "TreeSnapshot.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

namespace {

bool LockBecomes(bool held)
{
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (PlatformNamedMutexExists(EasySetupLockName) == held)
            return true;
        QThread::msleep(20);
    }
    return false;
}

QString ReadUtf8(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The wizard window of a first run, sitting on its greeting page in its own process.
class TFirstWindow
{
public:
    explicit TFirstWindow(const QString &program)
    {
        QProcessEnvironment environment = HeadlessEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        FProcess.setProcessEnvironment(environment);
        FProcess.start(program, {});
        FStarted = FProcess.waitForStarted(10000) && LockBecomes(true);
    }
    ~TFirstWindow() { End(); }
    bool Started() const { return FStarted; }
    // Killed, as a run that crashed or was ended by the user.
    void End()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished(10000);
        }
    }

private:
    QProcess FProcess;
    bool FStarted = false;
};

} // namespace

class EasySetupProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(box.IsValid());
        program = InstallEasySetup(box.MakeDir(QStringLiteral("program")));
    }

    TSandbox box;
    QString program;
};

TEST_F(EasySetupProcess, HelpAndUsageErrorsNeedNoDisplayAndChangeNothing)
{
    const TTreeSnapshot before = TakeTreeSnapshot(box.Root());

    const TProcessResult help = RunEasySetup(program, {QStringLiteral("--help")});
    ASSERT_TRUE(help.Exited) << help.Describe().toStdString();
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_EQ(help.Out, EasySetupUsage());
    EXPECT_EQ(help.Err, QString());

    const struct
    {
        QStringList Arguments;
        QString Message;
    } refused[] = {
        {{QStringLiteral("--bogus")}, QStringLiteral("Неизвестный параметр «--bogus».")},
        {{QStringLiteral("-portable"), QStringLiteral("--unattended"), QStringLiteral("--log")},
         QStringLiteral("После --log нужно указать имя файла журнала.")},
        {{QStringLiteral("--dry-run"), QStringLiteral("--unattended")},
         QStringLiteral("Параметры --unattended и --dry-run нельзя указывать вместе.")},
        // Options of the window system are not the program's.
        {{QStringLiteral("-platform"), QStringLiteral("xcb")},
         QStringLiteral("Неизвестный параметр «-platform».")},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.Arguments.join(u' ').toStdString());
        const TProcessResult r = RunEasySetup(program, c.Arguments);
        ASSERT_TRUE(r.Exited) << r.Describe().toStdString();
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Out, QString());
        EXPECT_EQ(r.ErrLines(),
                  QStringList({QStringLiteral("EasySetup: ") + c.Message,
                               QStringLiteral("Справка: EasySetup --help")}));
    }
    EXPECT_EQ(TreeDifferenceText(before, TakeTreeSnapshot(box.Root())), "");

    // The sandbox really has no display: the window cannot start in it.
    const TProcessResult window = RunEasySetup(program, {}, 30000);
    EXPECT_FALSE(window.Exited && window.ExitCode == 0) << window.Describe().toStdString();
}

TEST_F(EasySetupProcess, SecondInstanceIsRefusedWhileTheFirstRuns)
{
    TFirstWindow first(program);
    ASSERT_TRUE(first.Started()) << "the first wizard did not take the update lock";
    const QString logFile = box.Path(QStringLiteral("update.log"));
    // The first wizard's own files (the lock, the font cache) are left out.
    const QStringList own = {QStringLiteral("update.log"), QStringLiteral("run"),
                             QStringLiteral("home/.cache")};
    const TTreeSnapshot before = TakeTreeSnapshot(box.Root(), own);

    for (const QStringList &arguments :
         {QStringList {QStringLiteral("--unattended"), QStringLiteral("--log"), logFile},
          QStringList {QStringLiteral("--dry-run"), QStringLiteral("-portable")}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const TProcessResult r = RunEasySetup(program, arguments);
        ASSERT_TRUE(r.Exited) << r.Describe().toStdString();
        EXPECT_EQ(r.ExitCode, 5);
        EXPECT_EQ(r.Out, QString());
        EXPECT_EQ(r.ErrLines(), QStringList {AnotherUpdateText});
    }
    // The log file tells the refused run too, under its heading.
    const QStringList logLines = ReadUtf8(logFile).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(logLines.size(), 2);
    EXPECT_TRUE(logLines.at(0).startsWith(QStringLiteral("==== Экспресс обновление ")));
    EXPECT_TRUE(logLines.at(0).endsWith(QStringLiteral(", пакет: ")
                                        + box.Path(QStringLiteral("program/QuorixData/"))))
        << logLines.at(0).toStdString();
    EXPECT_EQ(logLines.at(1), AnotherUpdateText);

    // A second window is told in a message box and gets no lock.
    {
        TMessageBoxAnswerer answerer({QMessageBox::Ok});
        EXPECT_EQ(TakeUpdateLockForWindow(), nullptr);
        ASSERT_EQ(answerer.Boxes().size(), 1);
        const TMessageBoxAnswerer::TSeenBox &seen = answerer.Boxes().first();
        EXPECT_EQ(seen.Text, AnotherUpdateText);
        EXPECT_EQ(seen.Caption, QStringLiteral("Внимание !!!"));
        EXPECT_EQ(seen.Icon, QMessageBox::Warning);
        EXPECT_EQ(seen.ButtonTexts, QStringList {QStringLiteral("OK")});
        EXPECT_FALSE(seen.Unexpected);
    }
    EXPECT_EQ(TreeDifferenceText(before, TakeTreeSnapshot(box.Root(), own)), "");

    // Once the first run is gone, however it ended, the next one may start.
    first.End();
    ASSERT_TRUE(LockBecomes(false));
    TMessageBoxAnswerer answerer;
    const auto lock = TakeUpdateLockForWindow();
    EXPECT_NE(lock, nullptr);
    EXPECT_TRUE(answerer.Boxes().isEmpty());
}
