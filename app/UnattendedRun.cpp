#include "UnattendedRun.h"

#include "ConsoleReport.h"
#include "EasySetupLock.h"
#include "Folders.h"

namespace {

const QString PackageFolderName = QStringLiteral("QuorixData/");

} // namespace

int RunWithoutWindow(const TEasySetupOptions &Options)
{
    TConsoleReport report;
    try {
        if (!Options.LogFile.isEmpty())
            report.OpenLogFile(Options.LogFile,
                               Options.Mode == TRunMode::DryRun
                                   ? QStringLiteral("Пробный запуск экспресс обновления")
                                   : QStringLiteral("Экспресс обновление"),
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
    report.Error(QStringLiteral("Обновление без окна появится вместе с движком обновления."));
    return ecError;
}
