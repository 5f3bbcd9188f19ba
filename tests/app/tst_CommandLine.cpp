// The program's command line: what each combination asks for, and what is refused with
// which message.

#include "EasySetupOptions.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// One command line that must parse, with the mode, log file name and portable flag it must give.
// The log file name is empty when none is given.
struct TAccepted
{
    QStringList Arguments;
    TRunMode Mode;
    QString LogFile;
    bool Portable;
};

// One command line that ParseEasySetupOptions must refuse by throwing EUsageError with exactly
// this message.
struct TRefused
{
    QStringList Arguments;
    QString Message;
};

} // namespace

TEST(EasySetupCommandLine, AcceptedCombinations)
{
    // An empty list means the window. Repeating --unattended is harmless, unlike repeating --log
    // in the refused cases below.
    const QList<TAccepted> cases = {
        {{}, TRunMode::Window, {}, false},
        {{u"-portable"_qs}, TRunMode::Window, {}, true},
        {{u"--unattended"_qs}, TRunMode::Unattended, {}, false},
        {{u"--unattended"_qs, u"--unattended"_qs}, TRunMode::Unattended, {}, false},
        {{u"--dry-run"_qs}, TRunMode::DryRun, {}, false},
        {{u"--help"_qs}, TRunMode::Help, {}, false},
        {{u"-h"_qs}, TRunMode::Help, {}, false},
        // Help wins over everything else that is understood.
        {{u"--unattended"_qs, u"--dry-run"_qs, u"--help"_qs}, TRunMode::Help, {}, false},
        {{u"--unattended"_qs, u"--log"_qs, u"/var/log/upd.log"_qs},
         TRunMode::Unattended,
         u"/var/log/upd.log"_qs,
         false},
        {{u"--log=журнал обновления.txt"_qs, u"--dry-run"_qs},
         TRunMode::DryRun,
         u"журнал обновления.txt"_qs,
         false},
        // Attached, a name may start with "-".
        {{u"--unattended"_qs, u"--log=-x.log"_qs}, TRunMode::Unattended, u"-x.log"_qs, false},
        // The portable switch in both spellings and any letter case, with every mode.
        {{u"/PORTABLE"_qs, u"--unattended"_qs, u"--log"_qs, u"u.log"_qs},
         TRunMode::Unattended,
         u"u.log"_qs,
         true},
        {{u"--dry-run"_qs, u"-Portable"_qs}, TRunMode::DryRun, {}, true},
        {{u"-portable"_qs, u"--help"_qs}, TRunMode::Help, {}, true},
    };
    for (const TAccepted &c : cases) {
        SCOPED_TRACE(c.Arguments.join(u' ').toStdString());
        TEasySetupOptions options;
        // ASSERT_NO_THROW ends the whole test at the first case that throws. The scoped trace
        // names that case's arguments.
        ASSERT_NO_THROW(options = ParseEasySetupOptions(c.Arguments));
        EXPECT_EQ(options.Mode, c.Mode);
        EXPECT_EQ(options.LogFile, c.LogFile);
        EXPECT_EQ(options.Portable, c.Portable);
    }
}

TEST(EasySetupCommandLine, RefusedWithItsReason)
{
    // This message covers both a --log with no value and a --log followed by another option, so a
    // file name starting with "-" can only be given attached with "=".
    const QString needFile = u"После --log нужно указать имя файла журнала."_qs;
    // An empty argument counts as an extra argument and is quoted as «».
    const QList<TRefused> cases = {
        {{u"--bogus"_qs}, u"Неизвестный параметр «--bogus»."_qs},
        {{u"--unattended"_qs, u"-unattended"_qs}, u"Неизвестный параметр «-unattended»."_qs},
        // Only "-portable" and "/portable" are the switch.
        {{u"--portable"_qs}, u"Неизвестный параметр «--portable»."_qs},
        {{u"--unattended"_qs, u"package"_qs}, u"Лишний аргумент «package»."_qs},
        {{u"/unattended"_qs}, u"Лишний аргумент «/unattended»."_qs},
        {{QString()}, u"Лишний аргумент «»."_qs},
        {{u"--unattended"_qs, u"--log"_qs}, needFile},
        {{u"--unattended"_qs, u"--log="_qs}, needFile},
        {{u"--unattended"_qs, u"--log"_qs, u"--dry-run"_qs}, needFile},
        {{u"--unattended"_qs, u"--log"_qs, u"-portable"_qs}, needFile},
        {{u"--unattended"_qs, u"--log"_qs, u"/portable"_qs}, needFile},
        {{u"--unattended"_qs, u"--log"_qs, u"a"_qs, u"--log=b"_qs},
         u"Параметр --log указан дважды."_qs},
        {{u"--unattended"_qs, u"--dry-run"_qs},
         u"Параметры --unattended и --dry-run нельзя указывать вместе."_qs},
        {{u"--log"_qs, u"a.log"_qs},
         u"Параметр --log действует только вместе с --unattended или --dry-run."_qs},
    };
    for (const TRefused &c : cases) {
        SCOPED_TRACE(c.Arguments.join(u' ').toStdString());
        // If the parse returns, the case is marked as accepted. An exception other than
        // EUsageError is not caught here and fails the whole test.
        try {
            ParseEasySetupOptions(c.Arguments);
            ADD_FAILURE() << "accepted";
        } catch (const EUsageError &e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
}

TEST(EasySetupCommandLine, UsageNamesEveryOptionAndExitCode)
{
    const QString usage = EasySetupUsage();
    for (const char *option : {"--unattended", "--dry-run", "--log ФАЙЛ", "-portable", "--help"})
        EXPECT_TRUE(usage.contains(QString::fromUtf8(option))) << option;
    // simplified collapses runs of spaces and line breaks into single spaces. An exit-code line
    // wrapped or indented in the usage text, such as "2 работает клиент", still matches.
    const QString codes = usage.simplified();
    for (const char *code :
         {"0 обновлено;", "1 неверные параметры или другая ошибка;", "2 работает клиент",
          "3 установленный клиент не найден;", "4 файл не удалось установить",
          "5 уже идет другое обновление;", "6 рядом с программой нет пакета обновления"})
        EXPECT_TRUE(codes.contains(QString::fromUtf8(code))) << code;
}
