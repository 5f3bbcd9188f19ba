// The update wizard: the window leads through the update and the program ends when it
// closes. With --unattended or --dry-run the update runs (or is only described) without
// a window; see EasySetupOptions.h.

#include "EasySetupLock.h"
#include "EasySetupOptions.h"
#include "ProgramIcon.h"
#include "UnattendedRun.h"
#include "Vv_Storage.Registration.h"
#include "dlgEasySetup.h"
#include "dlgLogin.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

void Print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

int RunWindow(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("EasySetup"));
    QApplication::setWindowIcon(ProgramIcon());
    RegisterConnectionClasses();
    // Servers that ask for a password get the login dialog; runs without a window have
    // no hook, so nothing is ever shown there.
    InstallLoginDialog();
    const auto lock = TakeUpdateLockForWindow();
    if (!lock)
        return ecAnotherUpdate;
    // The wizard's creation probes for the running client and may end the process
    // before any window appears.
    TfrmEasySetup frmEasySetup;
    frmEasySetup.show();
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
    TEasySetupOptions options;
    try {
        options = ParseEasySetupOptions(arguments);
    } catch (const EUsageError &e) {
        Print(stderr,
              QStringLiteral("EasySetup: %1\nСправка: EasySetup --help\n").arg(e.Message()));
        return ecError;
    }

    // Decided before any object of the window system exists: a run without a window must
    // work, and must not even try to connect to a display, on a machine that has none.
    switch (options.Mode) {
    case TRunMode::Help:
        Print(stdout, EasySetupUsage());
        return ecUpdated;
    case TRunMode::Window:
        return RunWindow(argc, argv);
    case TRunMode::Unattended:
    case TRunMode::DryRun:
    case TRunMode::Verify:
        break;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("EasySetup"));
    RegisterConnectionClasses();
    return RunWithoutWindow(options);
}
