/*
 * Turns the command-line arguments into TEasySetupOptions in two passes. A loop records each
 * switch in local flags or in the options, and raises EUsageError at the first unknown option or
 * stray argument. The flags are then checked against each other and the run mode is chosen: help
 * first, then verify, then unattended or dry run, and otherwise the window. EasySetupUsage gives
 * the help text that matches these rules.
 */
#include "EasySetupOptions.h"

#include "Common.SysUtils.h"

namespace {

const QString LogOption = QStringLiteral("--log");

QString Quoted(const QString &argument)
{
    // The guillemets set the argument apart within the Russian messages.
    return QStringLiteral("«%1»").arg(argument);
}

} // namespace

TEasySetupOptions ParseEasySetupOptions(const QStringList &Arguments)
{
    TEasySetupOptions options;
    bool unattended = false;
    bool dryRun = false;
    bool verify = false;
    bool help = false;
    bool logGiven = false;

    // Attached is "--log=FILE"; a separate name that looks like an option is far more
    // often a forgotten file name than a file, and the portable switch stays a switch.
    const auto takeLog = [&](const QString &file, bool attached) {
        if (logGiven)
            throw EUsageError(QStringLiteral("Параметр --log указан дважды."));
        // For example, "--log --dry-run" is refused rather than read as a file named "--dry-run",
        // while "--log=-x.txt" is accepted because the name is attached. An empty name, from
        // "--log=" or from "--log" as the last argument, is refused either way.
        if (file.isEmpty() || (!attached && (file.startsWith(u'-') || IsPortableSwitch(file))))
            throw EUsageError(QStringLiteral("После --log нужно указать имя файла журнала."));
        options.LogFile = file;
        logGiven = true;
    };

    for (qsizetype i = 0; i < Arguments.size(); ++i) {
        const QString &arg = Arguments.at(i);
        if (arg == QLatin1String("--unattended")) {
            unattended = true;
        } else if (arg == QLatin1String("--dry-run")) {
            dryRun = true;
        } else if (arg == QLatin1String("--verify")) {
            verify = true;
        } else if (arg == QLatin1String("--json")) {
            options.Json = true;
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            help = true;
        } else if (arg == LogOption) {
            // The ++i consumes the next argument as the file name, so the loop does not read it
            // again as an option. At the end of the list an empty name is passed, which takeLog
            // refuses.
            takeLog(i + 1 < Arguments.size() ? Arguments.at(++i) : QString(), false);
        } else if (arg.startsWith(LogOption + u'=')) {
            takeLog(arg.mid(LogOption.size() + 1), true);
        } else if (IsPortableSwitch(arg)) {
            options.Portable = true;
        } else if (arg.startsWith(u'-')) {
            throw EUsageError(QStringLiteral("Неизвестный параметр %1.").arg(Quoted(arg)));
        } else {
            throw EUsageError(QStringLiteral("Лишний аргумент %1.").arg(Quoted(arg)));
        }
    }

    // Help is decided before any of the checks below, so it wins even over combinations that would
    // otherwise be refused; errors raised inside the loop still come first.
    if (help) {
        options.Mode = TRunMode::Help;
        return options;
    }
    // --json is checked after this, so "--verify --json" passes both checks, while "--json" on its
    // own is refused.
    if (verify && (unattended || dryRun || logGiven))
        throw EUsageError(QStringLiteral(
            "Параметр --verify нельзя указывать вместе с --unattended, --dry-run и --log."));
    if (options.Json && !verify)
        throw EUsageError(QStringLiteral("Параметр --json действует только вместе с --verify."));
    if (verify) {
        options.Mode = TRunMode::Verify;
        return options;
    }
    if (unattended && dryRun)
        throw EUsageError(
            QStringLiteral("Параметры --unattended и --dry-run нельзя указывать вместе."));
    // With neither --unattended nor --dry-run, the mode stays Window and --log is refused.
    if (unattended)
        options.Mode = TRunMode::Unattended;
    else if (dryRun)
        options.Mode = TRunMode::DryRun;
    else if (logGiven)
        throw EUsageError(
            QStringLiteral("Параметр --log действует только вместе с --unattended или --dry-run."));
    return options;
}

QString EasySetupUsage()
{
    return QStringLiteral(
        "Использование: EasySetup [-portable] [--unattended | --dry-run] [--log ФАЙЛ]\n"
        "       EasySetup [-portable] --verify\n"
        "       EasySetup --help\n"
        "\n"
        "Без параметров открывается окно экспресс обновления.\n"
        "\n"
        "  --unattended  обновить без окна и без вопросов: ярлыки и подключения\n"
        "                берутся из settings.ini пакета; при любой ошибке все\n"
        "                изменения отменяются\n"
        "  --dry-run     показать, что сделало бы обновление, ничего не меняя\n"
        "  --log ФАЙЛ    дописывать строки журнала и в ФАЙЛ (UTF-8)\n"
        "  --verify      сравнить установленный клиент с пакетом, ничего не меняя:\n"
        "                строка на каждый файл, которого нет (missing) или который\n"
        "                отличается (differs), и итог\n"
        "  -portable     клиент установлен в папке этой программы\n"
        "  --help        показать эту справку\n"
        "\n"
        "Коды завершения: 0 обновлено; 1 неверные параметры или другая ошибка;\n"
        "2 работает клиент (ничего не изменено); 3 установленный клиент не найден;\n"
        "4 файл не удалось установить, изменения отменены; 5 уже идет другое обновление;\n"
        "6 рядом с программой нет пакета обновления (ничего не изменено);\n"
        "7 пакет не прошел проверку подписи или целостности (ничего не изменено);\n"
        "8 (--verify) файл пакета отсутствует в клиенте или отличается.\n");
}
