// Tells whether a folder can be shipped as an update package, by the update engine's own
// rules; the package maker asks it before writing an archive.
//   vv-package-check FOLDER
// Exit codes: 0 the folder can be a package; 1 it cannot (the reasons on standard error,
// one a line) or bad usage.

#include "PackageCheck.h"
#include "ToolOutput.h"

#include <QCoreApplication>
#include <QFile>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() == 1
        && (arguments.first() == QLatin1String("--help")
            || arguments.first() == QLatin1String("-h"))) {
        ToolOutput::Print(stdout,
                          QStringLiteral("Использование: vv-package-check ПАПКА\n"
                                         "Проверяет, годится ли ПАПКА для пакета обновления.\n"));
        return 0;
    }
    if (arguments.size() != 1 || arguments.first().startsWith(u'-')) {
        ToolOutput::Print(stderr, QStringLiteral("Использование: vv-package-check ПАПКА\n"));
        return 1;
    }
    const QStringList reasons = CheckPackageFolder(arguments.first());
    if (reasons.isEmpty())
        return 0;
    QString text = QStringLiteral("Папка %1 не годится для пакета обновления:\n")
                       .arg(ToolOutput::Printable(arguments.first()));
    for (const QString &reason : reasons)
        text += QStringLiteral("  %1\n").arg(ToolOutput::Printable(reason));
    ToolOutput::Print(stderr, text);
    return 1;
}
