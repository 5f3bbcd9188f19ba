// vv-inspect as a process: a container's header and records, one record's bytes, the
// base report of a client in a sandbox, and errors on standard error with exit code 1.
#include "Common.Helpers.Classes.h"
#include "NBData.Region.Types.h"
#include "Sandbox.h"
#include "SimpleDBaseWriter.h"
#include "SysInfo.Core.Velta6.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

struct TRun
{
    int ExitCode = -1;
    QByteArray Out;
    QString Err;
};

TRun RunInspect(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral(QX_VVINSPECT_BINARY), args);
    TRun run;
    if (!process.waitForFinished(30000)) {
        ADD_FAILURE() << "vv-inspect did not end: " << process.errorString().toStdString();
        process.kill();
        process.waitForFinished();
        return run;
    }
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
    const QByteArray binary("\x00\x01\xff\r\n", 5);
    ASSERT_TRUE(WriteSimpleDBase(path,
                                 {{"Info", "wd", binary},
                                  {QStringLiteral("Цены\tпрайс"), "", "abc"},
                                  {"Empty", "", QByteArray()}},
                                 {5, true, 20}));

    const TRun list = RunInspect({"container", path});
    EXPECT_EQ(list.ExitCode, 0) << list.Err.toStdString();
    // Sorted by name: "Empty", "Info", "Цены…"; the table follows the directory.
    const QString expected = QStringLiteral("version\t5\nrecords\t3\nsorted\t1\ntable\t59\n"
                                            "0\tEmpty\t95\t0\t0\n"
                                            "1\tInfo\t95\t5\t2\n"
                                            "2\tЦены%09прайс\t100\t3\t0\n");
    EXPECT_EQ(QString::fromUtf8(list.Out), expected);

    const TRun one = RunInspect({"container", path, "Info"});
    EXPECT_EQ(one.ExitCode, 0);
    EXPECT_EQ(one.Out, binary);

    const TRun absent = RunInspect({"container", path, "Zones"});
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
    f.write("SDB\x05\xff\xff\xff\x7f");
    f.close();
    const TRun bad = RunInspect({"container", damaged});
    EXPECT_EQ(bad.ExitCode, 1);
    EXPECT_TRUE(bad.Err.startsWith(
        QStringLiteral("vv-inspect: Ошибка инициализации базы \"%1\"\n").arg(damaged)))
        << bad.Err.toStdString();

    const TRun missing = RunInspect({"container", box.Path("none.vvd5")});
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_TRUE(missing.Err.contains(QStringLiteral("отсутствует."))) << missing.Err.toStdString();

    for (const QStringList &args : {QStringList {}, QStringList {"container"},
                                    QStringList {"report", "x"}, QStringList {"list"}}) {
        const TRun usage = RunInspect(args);
        EXPECT_EQ(usage.ExitCode, 1);
        EXPECT_TRUE(usage.Err.contains(QStringLiteral("Использование:")));
    }
    const TRun help = RunInspect({"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Out.startsWith("Использование:"));
}

TEST(VvInspect, ReportOfTheClientsBases)
{
    TSandbox box; // the child inherits the sandbox's HOME and XDG folders
    ASSERT_TRUE(box.IsValid());
    const TRun none = RunInspect({"report"});
    EXPECT_EQ(none.ExitCode, 0) << none.Err.toStdString();
    EXPECT_EQ(QString::fromUtf8(none.Out),
              QStringLiteral("    Список доступных баз:\n      - Отсутствуют\n"));

    const QString data = TVelta6Information::Class().DBaseFolder();
    ASSERT_TRUE(QDir().mkpath(data));
    TNB_InfoStruct info;
    info.Code = TNBRegionCode::FromString("NB100123");
    info.RegionName = QStringLiteral("Москва");
    info.ReleaseNumber = 3;
    TBytesStream record;
    info.SaveToStream(record);
    ASSERT_TRUE(WriteSimpleDBase(data + "NB100123.vvd5", {{"Info", "", record.Bytes()}}));
    const TRun one = RunInspect({"report"});
    EXPECT_EQ(one.ExitCode, 0) << one.Err.toStdString();
    QString expected = TVelta6Information::Class().GetModulesState() + "\n";
    expected.replace("\r\n", "\n");
    EXPECT_EQ(QString::fromUtf8(one.Out), expected);
    EXPECT_TRUE(expected.contains(QStringLiteral("- Наименование: Москва\n")));
}
