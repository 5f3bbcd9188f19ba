// vv-inspect as a process: a container's header and records, one record's bytes, the
// base report of a client in a sandbox, and errors on standard error with exit code 1
// (3 for a report without a client).
#include "ClientSandbox.h"
#include "Common.Helpers.Classes.h"
#include "NBData.Region.Types.h"
#include "Sandbox.h"
#include "SimpleDBaseWriter.h"
#include "SysInfo.Core.Velta6.h"
#include "TerminalRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Result of one vv-inspect run. Standard output stays raw bytes because a record's content may be
// binary, while standard error is decoded as UTF-8. ExitCode stays -1 when the run timed out or
// did not exit normally.
struct TRun
{
    int ExitCode = -1;
    QByteArray Out;
    QString Err;
};

// Starts the binary whose path is compiled in as QX_VVINSPECT_BINARY and waits at most 30 s. On a
// timeout it records a non-fatal failure, kills the child and returns an empty TRun with ExitCode
// -1, so a hanging tool fails the test instead of blocking it.
TRun RunInspect(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral(QX_VVINSPECT_BINARY), args);
    TRun run;
    if (!process.waitForFinished(30000)) {
        ADD_FAILURE() << "vv-inspect did not end: " << process.errorString().toStdString();
        process.kill();
        // Reaps the killed child before the QProcess goes out of scope.
        process.waitForFinished();
        return run;
    }
    // exitCode() only means something after a normal exit, so a crash is reported as -1.
    run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.Out = process.readAllStandardOutput();
    run.Err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

TEST(VvInspect, ContainerHeaderRecordsAndOneRecord)
{
    TSandbox box;
    ASSERT_TRUE(box.IsValid());
    const QString path = box.Path("base.vvd5");
    // Record content with a zero byte, 0xff and CR LF, so the one-record output below is compared
    // byte for byte.
    const QByteArray binary("\x00\x01\xff\r\n", 5);
    // The expected header below reads version 5 and sorted 1 for these options. The second
    // record's name holds a tab, and the third record has no content.
    ASSERT_TRUE(WriteSimpleDBase(path,
                                 {{"Info", "wd", binary},
                                  {QStringLiteral("Цены\tпрайс"), "", "abc"},
                                  {"Empty", "", QByteArray()}},
                                 {5, true, 20}));

    const TRun list = RunInspect({"container", path});
    // The third column advances by each earlier record's data size: 95, then 95 + 0, then 95 + 5 =
    // 100. Info's last two columns match its 5 content bytes and the 2 bytes of "wd". The tab in
    // the third name is printed as backslash-t, so each row keeps five tab-separated columns.
    EXPECT_EQ(list.ExitCode, 0) << list.Err.toStdString();
    // Sorted by name: "Empty", "Info", "Цены…"; the table follows the directory.
    const QString expected = QStringLiteral("version\t5\nrecords\t3\nsorted\t1\ntable\t59\n"
                                            "0\tEmpty\t95\t0\t0\n"
                                            "1\tInfo\t95\t5\t2\n"
                                            "2\tЦены\\tпрайс\t100\t3\t0\n");
    EXPECT_EQ(QString::fromUtf8(list.Out), expected);

    const TRun one = RunInspect({"container", path, "Info"});
    EXPECT_EQ(one.ExitCode, 0);
    // Compared as QByteArray so the binary content is checked without any decoding.
    EXPECT_EQ(one.Out, binary);

    const TRun absent = RunInspect({"container", path, "Zones"});
    // An unknown record name gives exit 1 and an empty standard output. The check is startsWith,
    // so more text may follow the first line.
    EXPECT_EQ(absent.ExitCode, 1);
    EXPECT_TRUE(absent.Out.isEmpty());
    EXPECT_TRUE(absent.Err.startsWith(
        QStringLiteral("vv-inspect: Запись с наименованием \"Zones\" в базе отсутствует.\n")))
        << absent.Err.toStdString();
}

TEST(VvInspect, DamagedOrMissingFilesAndUsage)
{
    TSandbox box;
    ASSERT_TRUE(box.IsValid());
    const QString damaged = box.Path("damaged.vvd5");
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Eight bytes the tool cannot open as a container. The expected message quotes the file's
    // path.
    f.write("SDB\x05\xff\xff\xff\x7f");
    f.close();
    const TRun bad = RunInspect({"container", damaged});
    EXPECT_EQ(bad.ExitCode, 1);
    EXPECT_TRUE(bad.Err.startsWith(
        QStringLiteral("vv-inspect: Ошибка инициализации базы \"%1\"\n").arg(damaged)))
        << bad.Err.toStdString();

    // A path that does not exist fails with exit code 1 too.
    const TRun missing = RunInspect({"container", box.Path("none.vvd5")});
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_TRUE(missing.Err.contains(QStringLiteral("отсутствует."))) << missing.Err.toStdString();

    // A missing file argument, a report with an extra argument and an unknown command all print
    // the usage text on standard error.
    for (const QStringList &args : {QStringList {}, QStringList {"container"},
                                    QStringList {"report", "x"}, QStringList {"list"}}) {
        const TRun usage = RunInspect(args);
        EXPECT_EQ(usage.ExitCode, 1);
        EXPECT_TRUE(usage.Err.contains(QStringLiteral("Использование:")));
    }
    // --help is the one usage case that succeeds: the text goes to standard output with exit 0.
    const TRun help = RunInspect({"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Out.startsWith("Использование:"));
}

TEST(VvInspect, ReportOfTheClientsBases)
{
    TSandbox box; // the child inherits the sandbox's HOME and XDG folders
    ASSERT_TRUE(box.IsValid());
    // No client installed: EasySetup's message and its exit code.
    const TRun noClient = RunInspect({"report"});
    // Exit code 3 keeps "no client" apart from the exit code 1 of every other error.
    EXPECT_EQ(noClient.ExitCode, 3);
    EXPECT_TRUE(noClient.Out.isEmpty());
    EXPECT_EQ(noClient.Err,
              QStringLiteral("vv-inspect: Не удалось обнаружить установленную "
                             "версию ВОРНО Велты версии 6.0\n"));

    InstallClient(box);
    // With a client installed but no base files, the report still succeeds and says the list is
    // empty.
    const TRun none = RunInspect({"report"});
    EXPECT_EQ(none.ExitCode, 0) << none.Err.toStdString();
    EXPECT_EQ(QString::fromUtf8(none.Out),
              QStringLiteral("    Список доступных баз:\n      - Отсутствуют\n"));

    // The folder comes from the same TVelta6Information object the expected report is built from.
    // mkpath also succeeds when the folder already exists.
    const QString data = TVelta6Information::Class().DBaseFolder();
    ASSERT_TRUE(QDir().mkpath(data));
    // Builds an Info record by saving a filled TNB_InfoStruct into a stream. It is then written as
    // the only record of a base file named after the region code.
    TNB_InfoStruct info;
    info.Code = TNBRegionCode::FromString("NB100123");
    info.RegionName = QStringLiteral("Москва");
    info.ReleaseNumber = 3;
    TBytesStream record;
    info.SaveToStream(record);
    ASSERT_TRUE(WriteSimpleDBase(data + "NB100123.vvd5", {{"Info", "", record.Bytes()}}));
    const TRun one = RunInspect({"report"});
    EXPECT_EQ(one.ExitCode, 0) << one.Err.toStdString();
    // The expected text comes in-process from GetModulesState with a newline appended and CR LF
    // turned into LF. The tool must therefore print the same report with LF line ends.
    QString expected = TVelta6Information::Class().GetModulesState() + "\n";
    expected.replace("\r\n", "\n");
    EXPECT_EQ(QString::fromUtf8(one.Out), expected);
    // Guards against both sides being equally wrong: the saved region name must really appear in
    // the report.
    EXPECT_TRUE(expected.contains(QStringLiteral("- Наименование: Москва\n")));
}

TEST(VvInspect, NamesArePrintedAsTheyAreOneRecordALine)
{
    TSandbox box;
    ASSERT_TRUE(box.IsValid());
    const QString path = box.Path("names.vvd5");
    // Format-like names, control characters, a line break that would forge a record.
    ASSERT_TRUE(WriteSimpleDBase(path,
                                 {{QStringLiteral("r%3x"), "", "1"},
                                  {QStringLiteral("%1%2"), "", "22"},
                                  {QStringLiteral("a\nb\tc\x1B[2J"), "", "333"},
                                  {QStringLiteral("конец\r"), "", "4444"}},
                                 {5, true, 12}));
    const TRun list = RunInspect({"container", path});
    ASSERT_EQ(list.ExitCode, 0) << list.Err.toStdString();
    // SkipEmptyParts drops the empty piece after the final newline.
    const QStringList lines = QString::fromUtf8(list.Out).split(u'\n', Qt::SkipEmptyParts);
    // Four header lines plus four records. A raw line break inside a name would give more lines.
    ASSERT_EQ(lines.size(), 8) << list.Out.toStdString();
    QStringList names;
    // Skips the four header lines. Each record row must have exactly four tabs, so control
    // characters inside names cannot add columns.
    for (const QString &line : lines.mid(4)) {
        EXPECT_EQ(line.count(u'\t'), 4) << line.toStdString();
        names << line.section(u'\t', 1, 1);
    }
    // Sorted here so the check does not depend on the order the tool lists records in.
    names.sort();
    // Line feed, tab, ESC and carriage return appear as the escapes \n, \t, \x1B and \r. Percent
    // sequences are kept literally.
    EXPECT_EQ(names,
              QStringList({QStringLiteral("%1%2"), QStringLiteral("a\\nb\\tc\\x1B[2J"),
                           QStringLiteral("r%3x"), QStringLiteral("конец\\r")}));
    // The header keeps its columns too.
    EXPECT_EQ(lines.mid(0, 3),
              QStringList({QStringLiteral("version\t5"), QStringLiteral("records\t4"),
                           QStringLiteral("sorted\t1")}));
    EXPECT_TRUE(lines[3].startsWith(u"table\t")) << lines[3].toStdString();

    // A record named like a format is found by its own name.
    const TRun one = RunInspect({"container", path, QStringLiteral("r%3x")});
    EXPECT_EQ(one.ExitCode, 0) << one.Err.toStdString();
    EXPECT_EQ(one.Out, QByteArray("1"));
    // The missing name is echoed escaped, with \n shown as two characters, and its %1 is left as
    // written.
    const TRun absent = RunInspect({"container", path, QStringLiteral("x\ny%1")});
    EXPECT_EQ(absent.ExitCode, 1);
    EXPECT_TRUE(absent.Err.startsWith(
        QStringLiteral("vv-inspect: Запись с наименованием \"x\\ny%1\" в базе отсутствует.\n")))
        << absent.Err.toStdString();
}

TEST(VvInspect, OnlyARegularFileIsReadAndNeverWaitedOn)
{
    TSandbox box;
    ASSERT_TRUE(box.IsValid());
    const QString fifo = box.Path("pipe.vvd5");
    // Opening a FIFO for reading blocks until a writer appears, so a tool that opened this path
    // would hang.
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    const QString socketPath = box.Path("sock.vvd5");
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const QByteArray native = socketPath.toUtf8();
    // addr is zero-initialized, so a path shorter than sun_path keeps a terminating zero after the
    // memcpy.
    ASSERT_LT(size_t(native.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, native.constData(), size_t(native.size()));
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    const QString real = box.Path("real.vvd5");
    ASSERT_TRUE(WriteSimpleDBase(real, {{"Info", "", "x"}}));
    const QString link = box.Path("link.vvd5");
    // A symbolic link to a regular file is accepted (see the case table), so links are followed
    // before the file type is checked.
    ASSERT_TRUE(QFile::link(real, link));

    const struct
    {
        QString path;
        bool refused;
    } cases[] = {
        {fifo, true},         {socketPath, true},
        {box.Path(""), true}, {QStringLiteral("/dev/zero"), true},
        {link, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Both the listing form and the one-record form must refuse the same paths.
        for (const QStringList &args :
             {QStringList {"container", c.path}, QStringList {"container", c.path, "Info"}}) {
            QElapsedTimer timer;
            timer.start();
            const TRun run = RunInspect(args);
            // 20 s is below RunInspect's own 30 s limit, so the tool must answer without blocking
            // rather than being killed.
            EXPECT_LT(timer.elapsed(), 20000);
            if (c.refused) {
                EXPECT_EQ(run.ExitCode, 1);
                EXPECT_TRUE(run.Out.isEmpty());
                EXPECT_TRUE(run.Err.contains(QStringLiteral("не является обычным файлом")))
                    << run.Err.toStdString();
            } else {
                EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
            }
        }
    }
    ::close(s);
}

TEST(VvInspect, RecordBytesReachATerminalOnlyWhenAskedFor)
{
    TSandbox box;
    ASSERT_TRUE(box.IsValid());
    const QString path = box.Path("base.vvd5");
    // 17 bytes of terminal control sequences followed by "raw". Printed on a terminal, they would
    // act on that terminal.
    const QByteArray bytes("\x1B]0;title\x07\x1B[2Jraw", 17);
    ASSERT_TRUE(WriteSimpleDBase(path, {{"Info", "", bytes}}));
    const QString program = QStringLiteral(QX_VVINSPECT_BINARY);

    // With the output on a terminal, the record's bytes are withheld: exit 1 and a message that
    // points to the -o option.
    const TTerminalRun refused = RunOnTerminal(program, {"container", path, "Info"});
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_FALSE(refused.Output.contains("raw")) << refused.Output.toStdString();
    EXPECT_TRUE(QString::fromUtf8(refused.Output).contains(QStringLiteral("-o")))
        << refused.Output.toStdString();

    // "-o -" asks for standard output explicitly, so the bytes reach the terminal.
    const TTerminalRun asked = RunOnTerminal(program, {"container", path, "Info", "-o", "-"});
    EXPECT_EQ(asked.ExitCode, 0) << asked.Output.toStdString();
    EXPECT_TRUE(asked.Output.contains("raw"));

    const QString out = box.Path("out.bin");
    // With -o and a file, nothing appears on the terminal and the file holds exactly the record's
    // bytes.
    const TTerminalRun toFile = RunOnTerminal(program, {"container", path, "Info", "-o", out});
    EXPECT_EQ(toFile.ExitCode, 0) << toFile.Output.toStdString();
    EXPECT_TRUE(toFile.Output.isEmpty()) << toFile.Output.toStdString();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), bytes);

    // Redirected output needs no asking (the other tests read it through a pipe).
    const TRun piped = RunInspect({"container", path, "Info"});
    EXPECT_EQ(piped.Out, bytes);
    // -o only goes with one record.
    const TRun misplaced = RunInspect({"container", path, "-o", out});
    EXPECT_EQ(misplaced.ExitCode, 1);
    EXPECT_TRUE(misplaced.Err.contains(QStringLiteral("Использование:")));
}
