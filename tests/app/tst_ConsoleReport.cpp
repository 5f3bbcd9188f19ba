// What a run without a window writes where: log lines, errors, the progress (on a
// terminal only) and the log file with its headings.

#include "Common.Exceptions.h"
#include "ConsoleReport.h"
#include "Sandbox.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <pty.h>
#include <unistd.h>

namespace {

QByteArray ReadAll(std::FILE *stream)
{
    std::fflush(stream);
    std::rewind(stream);
    QByteArray bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
        bytes.append(buffer, qsizetype(n));
    return bytes;
}

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(ConsoleReport, ProgressGoesToATerminalOnlyAndMakesWayForLines)
{
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::FILE *terminal = ::fdopen(slave, "w");
    std::FILE *out = std::tmpfile();
    {
        TConsoleReport report(out, terminal);
        report.Progress(5);
        report.Progress(5);
        report.Progress(50);
        report.Line(QStringLiteral("Файл \"a\" добавлен."));
        report.Progress(100);
    }
    std::fclose(terminal);
    // One read gives what the terminal has so far, which may be the first write alone:
    // read until the closed side is reported.
    QByteArray shown;
    char chunk[256];
    for (ssize_t n; (n = ::read(master, chunk, sizeof chunk)) > 0;)
        shown.append(chunk, n);
    ::close(master);
    // Each percentage once, erased before a line and at the end.
    EXPECT_EQ(shown, QByteArray("\r  5%\r 50%\r    \r\r100%\r    \r"));
    EXPECT_EQ(ReadAll(out), QByteArray("Файл \"a\" добавлен.\n"));
    std::fclose(out);

    // Captured by a script, standard error stays free of it.
    std::FILE *captured = std::tmpfile();
    {
        TConsoleReport report(stdout, captured);
        report.Progress(10);
        report.Progress(90);
    }
    EXPECT_EQ(ReadAll(captured), QByteArray());
    std::fclose(captured);
}

TEST(ConsoleReport, LogFileGetsEveryLineUnderEachRunsHeading)
{
    TSandbox box;
    // A run killed midway left its last line unfinished.
    const QString log = box.WriteFile(QStringLiteral("update.log"), "earlier run\nhalf a li");
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    {
        TConsoleReport report(out, err);
        report.OpenLogFile(log, QStringLiteral("Экспресс обновление"), QStringLiteral("/p/Data/"));
        report.Line(QStringLiteral("строка"));
        report.Error(QStringLiteral("Ошибка\r\nвторая строка"));
    }
    const QList<QByteArray> lines = ReadFile(log).split('\n');
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines.at(0), "earlier run");
    EXPECT_EQ(lines.at(1), "half a li");
    EXPECT_TRUE(lines.at(2).startsWith(QStringLiteral("==== Экспресс обновление ").toUtf8()));
    EXPECT_TRUE(lines.at(2).endsWith(", пакет: /p/Data/"));
    EXPECT_EQ(QString::fromUtf8(lines.at(3)), QStringLiteral("строка"));
    EXPECT_EQ(QString::fromUtf8(lines.at(4)), QStringLiteral("Ошибка"));
    EXPECT_EQ(QString::fromUtf8(lines.at(5)), QStringLiteral("вторая строка"));
    EXPECT_EQ(lines.at(6), "");
    EXPECT_EQ(ReadAll(out), QStringLiteral("строка\n").toUtf8());
    EXPECT_EQ(ReadAll(err), QStringLiteral("Ошибка\nвторая строка\n").toUtf8());
    std::fclose(out);
    std::fclose(err);

    // A log file that cannot be opened is refused with its name.
    TConsoleReport report(stdout, stderr);
    try {
        report.OpenLogFile(box.Root(), QStringLiteral("x"), QString());
        ADD_FAILURE() << "a folder was opened as the log file";
    } catch (const EFOpenError &e) {
        EXPECT_TRUE(e.Message().startsWith(
            QStringLiteral("Не удалось открыть файл журнала \"%1\": ").arg(box.Root())))
            << e.Message().toStdString();
    }
}
