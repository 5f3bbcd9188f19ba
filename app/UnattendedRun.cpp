#include "UnattendedRun.h"

#include "Common.Exceptions.h"
#include "Common.SysUtils.h"
#include "ConsoleReport.h"
#include "EasySetupLock.h"
#include "ExternalFileExts.h"
#include "Folders.h"
#include "InstallationCheck.h"
#include "SysInfo.Core.Velta6.h"
#include "UpdateEngine.h"
#include "UpdateJournal.h"
#include "UpdatePreview.h"
#include "UpdateReporter.h"
#include "UpdateTexts.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>

namespace {

const QString PackageFolderName = QStringLiteral("QuorixData/");

const QString UpdateTitle = QStringLiteral("Экспресс обновление");
const QString DryRunTitle = QStringLiteral("Пробный запуск экспресс обновления");
const QString FinishedLine = QStringLiteral("Экспресс установка завершена.");
// Also what the dry run says of the files it finds it could not install.
const QString FailedFilesText = QStringLiteral("Не удалось установить файлов: %1.");
const QString RolledBackText = QStringLiteral("Все изменения отменены.");
const QString ShortCutMadeLine = QStringLiteral("Создан ярлык \"%1\"");
// Also what the dry run says of a shortcut an earlier run made.
const QString ShortCutThereLine = QStringLiteral("Ярлык \"%1\" уже создан");
// Also what the dry run says of the shortcuts it finds it could not make.
const QString FailedShortCutsText = QStringLiteral("Не удалось создать ярлыков: %1.");
const QString FolderConnectedLine = QStringLiteral("Подключена папка \"%1\"");
const QString DocSiteConnectedLine = QStringLiteral("Подключен сайт документов \"%1\"");

const QString WouldAddLine = QStringLiteral("Файл \"%1\" будет добавлен.");
const QString WouldReplaceLine =
    QStringLiteral("Файл \"%1\" будет обновлен, прежний будет сохранен в бэкапе.");
const QString WouldFailLine =
    QStringLiteral("Файл \"%1\" не может быть установлен: на его месте папка.");
const QString WouldFailSpecialLine =
    QStringLiteral("Файл \"%1\" не может быть установлен: на его месте не обычный файл.");
const QString WouldBeDeniedLine =
    QStringLiteral("Файл \"%1\" не может быть установлен: \"%2\": %3.");
const QString SettingsCopyDeniedText =
    QStringLiteral("Настройки клиента не могут быть сохранены перед обновлением: \"%1\": %2.");
const QString WouldMakeShortCutLine = QStringLiteral("Будет создан ярлык \"%1\"");
const QString WouldConnectFolderLine = QStringLiteral("Будет подключена папка \"%1\"");
const QString WouldConnectDocSiteLine = QStringLiteral("Будет подключен сайт документов \"%1\"");
const QString FolderConnectedBeforeLine = QStringLiteral("Папка \"%1\" уже подключена");
const QString DocSiteConnectedBeforeLine = QStringLiteral("Сайт документов \"%1\" уже подключен");
const QString WouldMergeExtsLine =
    QStringLiteral("Расширения внешних файлов станут такими: \"%1\"");
const QString VerifySummaryLine =
    QStringLiteral("Проверено файлов пакета: %1; отсутствуют: %2; отличаются: %3.");
const QString DryRunDoneLine = QStringLiteral("Пробный запуск: ничего не изменено.");

const QString InterruptedLine =
    QStringLiteral("Найдено прерванное обновление (резервные копии в \"%1\"), оно будет отменено.");
const QString InterruptedRolledBackLine = QStringLiteral("Прерванное обновление отменено.");
const QString WouldRollBackInterruptedLine =
    QStringLiteral("Найдено прерванное обновление: оно будет отменено перед обновлением.");
const QString StoppedText = QStringLiteral("Обновление прервано сигналом завершения.");
const QString LogFailedText =
    QStringLiteral("Не удалось записать в файл журнала: обновление прервано.");
const QString NoJournalText =
    QStringLiteral("Не удалось создать журнал обновления в папке \"%1\": %2. Без него прерванное "
                   "обновление нельзя было бы отменить, поэтому обновление не выполнено.");
const QString RollBackIncompleteText =
    QStringLiteral("Не все изменения удалось отменить: прежние файлы остались в резервной копии.");

// Set when the run is asked to stop (Ctrl+C, a service manager's SIGTERM): the run then
// stops at its next step and rolls back. A second signal ends the process at once; the
// journal lets the next start roll that run back.
volatile std::sig_atomic_t StopRequested = 0;

extern "C" void OnStopSignal(int)
{
    StopRequested = 1;
}

void CatchStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &action, nullptr);
    // A reader of the output that goes away (| head) must not end the run halfway: the
    // failed writes are seen and the run goes on to a whole end. The same for a log file
    // that outgrows the size limit.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

// The engine's reports on the console.
class TConsoleReporter : public IUpdateReporter
{
public:
    explicit TConsoleReporter(TConsoleReport &Report) : FReport(Report) { }

    // The engine to stop when a stop signal arrives.
    void SetEngine(TUpdateEngine *Engine) { FEngine = Engine; }
    void Yield() override
    {
        // A log file that can no longer be written would leave the run without its
        // record: it is stopped and undone, as on a signal.
        if ((StopRequested || FReport.LogFailed()) && FEngine)
            FEngine->Cancel();
    }

    void LogLine(const QString &Line) override { FReport.Line(Line); }
    void Message(const QString &Text) override { FReport.Error(Text); }
    // The file first, as the system's tools name it: "path": what failed.
    void FileMessage(const QString &Text, const QString &Path) override
    {
        FReport.Error(u'"' + EscapeControlChars(Path) + QStringLiteral("\": ") + Text);
    }
    void OverallProgress(int Done, int Total) override
    {
        FReport.Progress(Total > 0 ? int(qint64(Done) * 100 / Total) : 100);
    }
    // Nobody to ask: a run that died is undone before this one starts.
    bool AskRollBackInterrupted(const QString &Description) override
    {
        QString folders = Description;
        folders.replace(u'\n', QStringLiteral("\", \""));
        FReport.Line(InterruptedLine.arg(folders));
        return true;
    }

private:
    TConsoleReport &FReport;
    TUpdateEngine *FEngine = nullptr;
};

// The steps both runs share: the client must not run, a run that died is rolled back
// (only told of by the dry run), the client must be installed, and the package is
// listed. Answers the exit code that ends the run, or -1 to go on.
int Prepare(TUpdateEngine &Engine, TConsoleReport &Report, bool DryRun)
{
    // Without a package there is nothing to install: the run must not touch anything,
    // not even a run that died (the next run with a package rolls that back).
    if (!Engine.HasPackage()) {
        Report.Error(NoPackageText.arg(EscapeControlChars(Engine.ProgramFolder())));
        return ecNoPackage;
    }
    if (TVelta6Information::Class().IsApplicationRuning()) {
        Report.Error(ClientRunningText);
        return ecClientRunning;
    }
    // A package that is not what its maker signed changes nothing, not even a run that died.
    const QString refused = Engine.CheckPackage();
    if (!refused.isEmpty()) {
        Report.Error(refused);
        return ecPackageRefused;
    }
    // A journal that is refused, or a rollback that could not undo everything, ends the
    // run before it changes anything (the reporter has told why).
    const TUpdateEngine::TRecovery recovery =
        DryRun ? Engine.CheckInterrupted() : Engine.RecoverInterrupted();
    if (recovery == TUpdateEngine::TRecovery::Refused
        || recovery == TUpdateEngine::TRecovery::Incomplete)
        return ecError;
    if (recovery == TUpdateEngine::TRecovery::RolledBack)
        Report.Line(DryRun ? WouldRollBackInterruptedLine : InterruptedRolledBackLine);
    // How far the package could be checked, before the run's own lines.
    for (const QString &line : Engine.Trust().LogLines)
        Report.Line(line);
    Engine.ReadSettings();
    if (!Engine.DetectClient()) {
        Report.Error(NoClientText);
        return ecNoClient;
    }
    Engine.NameBackupFolders();
    Engine.ScanPackage();
    return -1;
}

int Unattended(TConsoleReport &Report)
{
    CatchStopSignals();
    TConsoleReporter reporter(Report);
    TUpdateEngine engine(reporter, PlatformProgramFolder());
    reporter.SetEngine(&engine);
    const int ended = Prepare(engine, Report, false);
    if (ended >= 0)
        return ended;

    // A log that cannot take the run's heading would miss the run: nothing is done.
    if (Report.LogFailed()) {
        Report.Error(LogFailedText);
        return ecError;
    }
    // The journal comes first: without it a run that dies could not be undone.
    if (!engine.BeginRun()) {
        if (!engine.JournalError().isEmpty())
            Report.Error(NoJournalText.arg(TUpdateJournal::Folder(), engine.JournalError()));
        return ecError;
    }
    // All or nothing: every effect of the run is undone.
    bool undoneWhole = true;
    const auto rollBack = [&] {
        Report.Line(RestoringLine);
        undoneWhole = engine.RestoreData();
    };
    const auto rolledBack = [&](int exitCode) {
        if (!undoneWhole) {
            Report.Error(RollBackIncompleteText);
            return int(ecError);
        }
        Report.Error(RolledBackText);
        return exitCode;
    };
    try {
        const auto stopped = [&] {
            if (!StopRequested && !Report.LogFailed())
                return false;
            rollBack();
            Report.Error(StopRequested ? StoppedText : LogFailedText);
            return true;
        };
        engine.MergeExternalFileExts();
        engine.CopyFiles();
        if (stopped())
            return rolledBack(ecError);
        if (engine.FailedFiles() > 0) {
            rollBack();
            Report.Error(FailedFilesText.arg(engine.FailedFiles()));
            return rolledBack(ecFileFailed);
        }
        engine.CreateShortCuts(engine.AutoLinkEntries());
        // All or nothing: a shortcut refused (its name told already) fails the run.
        if (engine.FailedShortCuts() > 0) {
            rollBack();
            Report.Error(FailedShortCutsText.arg(engine.FailedShortCuts()));
            return rolledBack(ecFileFailed);
        }
        for (int i = 0; i < engine.ShortCutList().Count(); ++i)
            Report.Line(ShortCutMadeLine.arg(engine.ShortCutList().Strings(i)));
        for (const QString &kept : engine.KeptShortCuts())
            Report.Line(ShortCutThereLine.arg(kept));
        if (stopped())
            return rolledBack(ecError);
        // Which connections are new is known only before they are added.
        const QList<int> connections = engine.AutoConnectionEntries();
        const QList<TUpdatePreview::TConnectionPlan> plans =
            TUpdatePreview(engine).Connections(connections);
        engine.RegisterConnections(connections);
        for (const TUpdatePreview::TConnectionPlan &plan : plans) {
            if (!plan.Registered)
                Report.Line(
                    (plan.DocSite ? DocSiteConnectedLine : FolderConnectedLine).arg(plan.Address));
        }
        if (stopped())
            return rolledBack(ecError);
    } catch (const std::exception &e) {
        Report.Error(ExceptionMessage(e));
        rollBack();
        return rolledBack(ecError);
    }
    engine.FinishRun();
    Report.Line(FinishedLine);
    return ecUpdated;
}

int DryRun(TConsoleReport &Report)
{
    TConsoleReporter reporter(Report);
    TUpdateEngine engine(reporter, PlatformProgramFolder());
    const int ended = Prepare(engine, Report, true);
    if (ended >= 0)
        return ended;

    const TUpdatePreview preview(engine);
    int refused = 0;
    for (const TUpdatePreview::TFilePlan &plan : preview.Files()) {
        const QString name = engine.EntryPath(plan.Entry);
        switch (plan.Action) {
        case TUpdatePreview::TFileAction::Add:
            Report.Line(WouldAddLine.arg(name));
            break;
        case TUpdatePreview::TFileAction::Replace:
            Report.Line(WouldReplaceLine.arg(name));
            break;
        case TUpdatePreview::TFileAction::Refused:
            Report.Line((QFileInfo(engine.EntryTarget(plan.Entry)).isDir() ? WouldFailLine
                                                                           : WouldFailSpecialLine)
                            .arg(name));
            ++refused;
            break;
        case TUpdatePreview::TFileAction::Denied:
            Report.Line(WouldBeDeniedLine.arg(name, plan.DeniedPath, LastErrorText(plan.Error)));
            ++refused;
            break;
        }
    }
    int refusedShortCuts = 0;
    for (const TUpdatePreview::TShortCutPlan &plan : preview.ShortCuts(engine.AutoLinkEntries())) {
        if (!plan.Refusal.isEmpty()) {
            Report.Error(plan.Refusal);
            ++refusedShortCuts;
        } else {
            Report.Line((plan.Made ? ShortCutThereLine : WouldMakeShortCutLine).arg(plan.File));
        }
    }
    for (const TUpdatePreview::TConnectionPlan &plan :
         preview.Connections(engine.AutoConnectionEntries())) {
        if (plan.DocSite)
            Report.Line((plan.Registered ? DocSiteConnectedBeforeLine : WouldConnectDocSiteLine)
                            .arg(plan.Address));
        else
            Report.Line((plan.Registered ? FolderConnectedBeforeLine : WouldConnectFolderLine)
                            .arg(plan.Address));
    }
    const QString exts = MergedExternalFileExts(engine.Settings().ExternalFileExts);
    if (!exts.isEmpty())
        Report.Line(WouldMergeExtsLine.arg(exts));
    QString settingsFolder;
    const int settingsError = preview.SettingsCopyError(settingsFolder);
    if (settingsError != 0)
        Report.Error(SettingsCopyDeniedText.arg(settingsFolder, LastErrorText(settingsError)));
    Report.Line(DryRunDoneLine);
    if (refused > 0)
        Report.Error(FailedFilesText.arg(refused));
    if (refusedShortCuts > 0)
        Report.Error(FailedShortCutsText.arg(refusedShortCuts));
    return refused > 0 || refusedShortCuts > 0 || settingsError != 0 ? ecFileFailed : ecUpdated;
}

// Writes Text to Stream as it is (the lines of --verify keep their tab).
bool Print(std::FILE *Stream, const QString &Text)
{
    const QByteArray bytes = Text.toUtf8();
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), Stream) == size_t(bytes.size())
        && std::fflush(Stream) == 0;
}

// Compares the installed client with the package beside the program, changing nothing.
int Verify(const TEasySetupOptions &Options)
{
    const auto fail = [&](const QString &message) {
        if (Options.Json)
            Print(stdout,
                  QString::fromUtf8(
                      QJsonDocument(QJsonObject {{QStringLiteral("error"), message},
                                                 {QStringLiteral("exitCode"), int(ecError)}})
                          .toJson(QJsonDocument::Compact))
                      + u'\n');
        Print(stderr, message + u'\n');
        return int(ecError);
    };
    IUpdateReporter reporter;
    TUpdateEngine engine(reporter, PlatformProgramFolder());
    if (!engine.HasPackage())
        return fail(NoPackageText.arg(EscapeControlChars(engine.ProgramFolder())));
    // A package that fails its own manifest is no measure of the client.
    const QString refused = engine.CheckPackage();
    if (!refused.isEmpty())
        return fail(refused);
    engine.ReadSettings();
    if (!engine.DetectClient())
        return fail(NoClientText);
    engine.ScanPackage();
    const TInstallationCheck check = CheckInstallation(engine);

    int missing = 0;
    QString lines;
    QJsonArray files;
    for (const TInstallationCheck::TFinding &finding : check.Findings) {
        const bool isMissing = finding.State == TInstallationCheck::TState::Missing;
        missing += isMissing ? 1 : 0;
        const QString state = isMissing ? QStringLiteral("missing") : QStringLiteral("differs");
        lines += state + u'\t' + EscapeControlChars(finding.Path) + u'\n';
        files.append(
            QJsonObject {{QStringLiteral("state"), state}, {QStringLiteral("path"), finding.Path}});
    }
    const int differs = int(check.Findings.size()) - missing;
    const int code = check.Findings.isEmpty() ? ecUpdated : ecNotAsPackaged;
    bool written = false;
    if (Options.Json) {
        const QJsonObject result {{QStringLiteral("checked"), check.Checked},
                                  {QStringLiteral("missing"), missing},
                                  {QStringLiteral("differs"), differs},
                                  {QStringLiteral("files"), files},
                                  {QStringLiteral("exitCode"), code}};
        written =
            Print(stdout,
                  QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)) + u'\n');
    } else {
        written =
            Print(stdout,
                  lines
                      + VerifySummaryLine.arg(QString::number(check.Checked),
                                              QString::number(missing), QString::number(differs))
                      + u'\n');
    }
    return written ? code : int(ecError);
}

} // namespace

int RunWithoutWindow(const TEasySetupOptions &Options)
{
    if (Options.Mode == TRunMode::Verify)
        return Verify(Options);
    TConsoleReport report;
    try {
        if (!Options.LogFile.isEmpty())
            report.OpenLogFile(Options.LogFile,
                               Options.Mode == TRunMode::DryRun ? DryRunTitle : UpdateTitle,
                               PlatformProgramFolder() + PackageFolderName);
    } catch (const std::exception &e) {
        report.Error(ExceptionMessage(e));
        return ecError;
    }
    const auto lock = TakeUpdateLock();
    if (!lock) {
        report.Error(AnotherUpdateText);
        return ecAnotherUpdate;
    }
    int code = ecError;
    try {
        code = Options.Mode == TRunMode::DryRun ? DryRun(report) : Unattended(report);
    } catch (const std::exception &e) {
        report.Error(ExceptionMessage(e));
    }
    // A run whose record could not be written (a full disk, a closed pipe) is no
    // success: whoever reads the log or the output would miss what it did.
    if (report.WriteFailed()) {
        report.Error(report.WriteFailure());
        if (code == ecUpdated)
            code = ecError;
    }
    return code;
}
