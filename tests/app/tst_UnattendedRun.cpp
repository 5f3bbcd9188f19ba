// The update without a window, as a process in a sandbox without any display: the demo's
// client and package updated unattended and previewed by the dry run, each exit code with
// what it leaves on disk, the log file, and the portable switch.

#include "Common.Encoding.h"
#include "DemoSandbox.h"
#include "EasySetupProcess.h"
#include "NamedMutex.h"
#include "PeWriter.h"
#include "Sandbox.h"
#include "TreeSnapshot.h"
#include "Vv.DocSite.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

namespace {

QString ReadUtf8(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The backup folders' date and time, which the test cannot know, as "<stamp>".
QStringList WithoutStamps(QStringList lines)
{
    static const QRegularExpression stamp(QStringLiteral("ZudozevAzidud/[^/]+/"));
    for (QString &line : lines)
        line.replace(stamp, QStringLiteral("ZudozevAzidud/<stamp>/"));
    return lines;
}

QStringList Sorted(QStringList lines)
{
    lines.sort();
    return lines;
}

} // namespace

class UnattendedRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(box.IsValid());
        demo = MakeDemoSandbox(box.Root());
        program = InstallEasySetup(demo.ProgramFolder);
        box.MakeDir(QStringLiteral("logs"));
        logFile = box.Path(QStringLiteral("logs/update.log"));
    }

    // Everything the program could change; its lock file and the log are its own.
    TTreeSnapshot Snapshot(TSnapshotDetail detail = TSnapshotDetail::Times) const
    {
        return TakeTreeSnapshot(box.Root(), {QStringLiteral("run"), QStringLiteral("logs")},
                                detail);
    }

    TProcessResult Run(const QStringList &arguments) const
    {
        return RunEasySetup(program, arguments);
    }

    // A package file large enough that a run is still copying when it is stopped after
    // its first line, even on a busy machine.
    void AddLargePackageFile()
    {
        ASSERT_TRUE(QDir().mkpath(demo.ProgramFolder + u"QuorixData/Client/Базы"_qs));
        QFile big(demo.ProgramFolder + u"QuorixData/Client/Базы/big.bin"_qs);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        const QByteArray block(1 << 20, 'b');
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ(big.write(block), block.size());
    }

    // Starts an unattended run and sends it signal once it has logged its first line.
    TProcessResult StopAfterFirstLine(int signal) const
    {
        QProcess process;
        process.setProcessEnvironment(HeadlessEnvironment());
        process.start(program, {QStringLiteral("--unattended")});
        if (!process.waitForStarted(10000) || !process.waitForReadyRead(30000))
            ADD_FAILURE() << "the run did not start";
        ::kill(pid_t(process.processId()), signal);
        process.waitForFinished(60000);
        return CollectResult(process, false);
    }

    TSandbox box;
    TDemoSandbox demo;
    QString program;
    QString logFile;
};

TEST_F(UnattendedRun, UpdatesTheClientAndLogsEveryStep)
{
    const TProcessResult r =
        Run({QStringLiteral("--unattended"), QStringLiteral("--log"), logFile});
    ASSERT_TRUE(r.Exited) << r.Describe().toStdString();
    ASSERT_EQ(r.ExitCode, 0) << r.Describe().toStdString();
    EXPECT_EQ(r.Err, QString());

    const QString c = demo.CommonFolder;
    const QString d = demo.DocumentsFolder;
    const QString desktop = box.DesktopDir() + u'/';
    const QStringList copyLines = {
        u"Создана директория \"%1ZudozevAzidud/<stamp>/DocTemplates/\""_qs.arg(c),
        u"Файл \"DocTemplates/KS-2.xml\" сохранен в бэкапе."_qs,
        u"Файл \"DocTemplates/KS-2.xml\" обновлен."_qs,
        u"Создана директория \"%1ExpTemplates/\""_qs.arg(c),
        u"Файл \"ExpTemplates/ExpDefault.xml\" добавлен."_qs,
        u"Создана директория \"%1ZudozevAzidud/<stamp>/Сметы/\""_qs.arg(d),
        u"Файл \"Сметы/Пример сметы.txt\" сохранен в бэкапе."_qs,
        u"Файл \"Сметы/Пример сметы.txt\" обновлен."_qs,
        u"Создана директория \"%1Сметы/2025/\""_qs.arg(d),
        u"Файл \"Сметы/2025/Смета 01.txt\" добавлен."_qs,
        u"Создана директория \"%1Шаблоны/\""_qs.arg(d),
        u"Файл \"Шаблоны/Акт КС-2.txt\" добавлен."_qs,
        u"Файл \"Справка.txt\" добавлен."_qs,
    };
    const QStringList summary = {
        u"Все файлы обновлены."_qs,
        u"Количество обновленных файлов: 11"_qs,
        QString(),
        u"Для продолжения нажмите \"Далее>\""_qs,
    };
    const QStringList afterCopy = {
        u"Создан ярлык \"%1Примеры смет.desktop\""_qs.arg(desktop),
        u"Создан ярлык \"%1Шаблоны актов.desktop\""_qs.arg(desktop),
        u"Создан ярлык \"%1Справка.txt.desktop\""_qs.arg(desktop),
        u"Подключена папка \"%1Сметы\""_qs.arg(d),
        u"Подключена папка \"%1Шаблоны\""_qs.arg(d),
        u"Подключен сайт документов \"%1\""_qs.arg(DocSiteHost),
        u"Экспресс установка завершена."_qs,
    };
    // The package is listed in the file system's order, so the copy lines are compared
    // as a set, with the order that matters for one file checked apart.
    const QStringList out = WithoutStamps(r.OutLines());
    ASSERT_EQ(out.size(), copyLines.size() + summary.size() + afterCopy.size())
        << r.Out.toStdString();
    EXPECT_EQ(Sorted(out.mid(0, copyLines.size())), Sorted(copyLines));
    EXPECT_LT(out.indexOf(copyLines.at(0)), out.indexOf(copyLines.at(1)));
    EXPECT_LT(out.indexOf(copyLines.at(1)), out.indexOf(copyLines.at(2)));
    EXPECT_EQ(out.mid(copyLines.size(), summary.size()), summary);
    EXPECT_EQ(Sorted(out.mid(copyLines.size() + summary.size(), 3)), Sorted(afterCopy.mid(0, 3)));
    EXPECT_EQ(out.mid(copyLines.size() + summary.size() + 3), afterCopy.mid(3));

    // What the run left: new files, the originals in the backup, shortcuts, connections,
    // the merged extensions.
    EXPECT_EQ(ReadUtf8(d + u"Сметы/Пример сметы.txt"_qs), u"Пример локальной сметы\n"_qs);
    const QStringList stamps =
        QDir(d + u"ZudozevAzidud"_qs).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(stamps.size(), 1);
    EXPECT_EQ(ReadUtf8(d + u"ZudozevAzidud/%1/Сметы/Пример сметы.txt"_qs.arg(stamps.first())),
              u"Старая версия примера сметы\n"_qs);
    for (const char *name : {"Примеры смет", "Шаблоны актов", "Справка.txt"})
        EXPECT_TRUE(QFile::exists(desktop + QString::fromUtf8(name) + u".desktop"_qs)) << name;
    QFile connectionsFile(demo.SettingsFolder + u"Connections.xml"_qs);
    ASSERT_TRUE(connectionsFile.open(QIODevice::ReadOnly));
    const QString connections = DecodeText(connectionsFile.readAll(), TTextEncoding::Ansi);
    for (const QString &address : {d + u"Сметы"_qs, d + u"Шаблоны"_qs})
        EXPECT_TRUE(connections.contains(address)) << connections.toStdString();
    EXPECT_TRUE(ReadUtf8(demo.SettingsFolder + u"CommonSetting.xml"_qs)
                    .contains(u"ExternalFileExts=\"doc;dwg;pdf;xls\""_qs));

    // The log file holds the same lines under the run's heading; the next run appends.
    const QStringList logged = ReadUtf8(logFile).split(u'\n');
    ASSERT_GE(logged.size(), 2);
    EXPECT_TRUE(logged.first().startsWith(u"==== Экспресс обновление "_qs))
        << logged.first().toStdString();
    EXPECT_TRUE(logged.first().endsWith(u", пакет: %1QuorixData/"_qs.arg(demo.ProgramFolder)));
    EXPECT_EQ(logged.mid(1), r.OutLines() + QStringList {QString()});

    const TProcessResult again =
        Run({QStringLiteral("--dry-run"), QStringLiteral("--log=") + logFile});
    ASSERT_TRUE(again.Exited) << again.Describe().toStdString();
    EXPECT_EQ(again.ExitCode, 0) << again.Describe().toStdString();
    // What the first run did, the second finds done.
    for (const QString &line :
         {u"Файл \"Справка.txt\" будет обновлен, прежний будет сохранен в бэкапе."_qs,
          u"Папка \"%1Сметы\" уже подключена"_qs.arg(d),
          u"Сайт документов \"%1\" уже подключен"_qs.arg(DocSiteHost)})
        EXPECT_TRUE(again.OutLines().contains(line)) << line.toStdString();
    const QStringList both = ReadUtf8(logFile).split(u'\n');
    EXPECT_EQ(both.mid(0, logged.size() - 1), logged.mid(0, logged.size() - 1));
    EXPECT_TRUE(
        both.at(logged.size() - 1).startsWith(u"==== Пробный запуск экспресс обновления "_qs));
    EXPECT_EQ(both.mid(logged.size()), again.OutLines() + QStringList {QString()});
}

TEST_F(UnattendedRun, DryRunTellsWhatAnUpdateWouldDoAndChangesNothing)
{
    const TTreeSnapshot before = Snapshot();
    const TProcessResult r = Run({QStringLiteral("--dry-run")});
    ASSERT_TRUE(r.Exited) << r.Describe().toStdString();
    ASSERT_EQ(r.ExitCode, 0) << r.Describe().toStdString();
    EXPECT_EQ(r.Err, QString());
    EXPECT_EQ(TreeDifferenceText(before, Snapshot()), "");

    const QString d = demo.DocumentsFolder;
    const QString desktop = box.DesktopDir() + u'/';
    const QStringList files = {
        u"Файл \"DocTemplates/KS-2.xml\" будет обновлен, прежний будет сохранен в бэкапе."_qs,
        u"Файл \"ExpTemplates/ExpDefault.xml\" будет добавлен."_qs,
        u"Файл \"Сметы/Пример сметы.txt\" будет обновлен, прежний будет сохранен в бэкапе."_qs,
        u"Файл \"Сметы/2025/Смета 01.txt\" будет добавлен."_qs,
        u"Файл \"Шаблоны/Акт КС-2.txt\" будет добавлен."_qs,
        u"Файл \"Справка.txt\" будет добавлен."_qs,
    };
    const QStringList rest = {
        u"Будет создан ярлык \"%1Примеры смет.desktop\""_qs.arg(desktop),
        u"Будет создан ярлык \"%1Шаблоны актов.desktop\""_qs.arg(desktop),
        u"Будет создан ярлык \"%1Справка.txt.desktop\""_qs.arg(desktop),
        u"Будет подключена папка \"%1Сметы\""_qs.arg(d),
        u"Будет подключена папка \"%1Шаблоны\""_qs.arg(d),
        u"Будет подключен сайт документов \"%1\""_qs.arg(DocSiteHost),
        u"Расширения внешних файлов станут такими: \"doc;dwg;pdf;xls\""_qs,
        u"Пробный запуск: ничего не изменено."_qs,
    };
    const QStringList out = r.OutLines();
    ASSERT_EQ(out.size(), files.size() + rest.size()) << r.Out.toStdString();
    EXPECT_EQ(Sorted(out.mid(0, files.size())), Sorted(files));
    EXPECT_EQ(Sorted(out.mid(files.size(), 3)), Sorted(rest.mid(0, 3)));
    EXPECT_EQ(out.mid(files.size() + 3), rest.mid(3));
}

TEST_F(UnattendedRun, EveryFailureEndsWithItsExitCodeAndChangesNothing)
{
    const QString unattended = QStringLiteral("--unattended");
    const QString dryRun = QStringLiteral("--dry-run");
    // A run that stops before it starts leaves everything as it was, times included; one
    // that rolls back leaves every file and folder as it was, with their content.
    const auto expectRefused = [&](int code, const QString &message) {
        for (const QString &mode : {unattended, dryRun}) {
            SCOPED_TRACE(mode.toStdString());
            const TTreeSnapshot before = Snapshot();
            const TTreeSnapshot contentBefore = Snapshot(TSnapshotDetail::Content);
            const TProcessResult r = Run({mode});
            ASSERT_TRUE(r.Exited) << r.Describe().toStdString();
            EXPECT_EQ(r.ExitCode, code) << r.Describe().toStdString();
            EXPECT_TRUE(r.ErrLines().contains(message)) << r.Describe().toStdString();
            if (mode == unattended && (code == 4 || code == 1))
                EXPECT_EQ(TreeDifferenceText(contentBefore, Snapshot(TSnapshotDetail::Content)),
                          "");
            else
                EXPECT_EQ(TreeDifferenceText(before, Snapshot()), "");
        }
    };

    {
        SCOPED_TRACE("the client runs");
        TNamedMutexHolder client(QStringLiteral("VornoVelta_client"));
        ASSERT_TRUE(client.Held());
        expectRefused(2,
                      u"Для установки обновления , необходимо завершить работу клиента Ворно "
                      u"Велты."_qs);
    }
    {
        SCOPED_TRACE("a file of the package has a folder in its place");
        box.MakeDir(demo.DocumentsFolder + u"Справка.txt/Заметки"_qs);
        expectRefused(4, u"Не удалось установить файлов: 1."_qs);
        const TProcessResult r = Run({unattended});
        EXPECT_TRUE(r.OutLines().contains(u"Ошибка обновления файла: \"Справка.txt\""_qs))
            << r.Out.toStdString();
        const TProcessResult preview = Run({dryRun});
        EXPECT_TRUE(preview.OutLines().contains(
            u"Файл \"Справка.txt\" не может быть установлен: на его месте папка."_qs))
            << preview.Out.toStdString();
        QDir(demo.DocumentsFolder + u"Справка.txt"_qs).removeRecursively();
    }
    {
        // Found only at the last step, when files, shortcuts and extensions are done.
        SCOPED_TRACE("the client's connections file is broken");
        box.WriteFile(demo.SettingsFolder + u"Connections.xml"_qs, "<Options><Connections>");
        expectRefused(
            1, u"Ошибка при загрузке файла \"%1Connections.xml\""_qs.arg(demo.SettingsFolder));
        const TProcessResult r = Run({unattended});
        EXPECT_EQ(r.ErrLines().last(), u"Все изменения отменены."_qs) << r.Err.toStdString();
        QFile::remove(demo.SettingsFolder + u"Connections.xml"_qs);
    }
    {
        SCOPED_TRACE("no installed client");
        ASSERT_TRUE(QFile::remove(box.ConfigDir() + u"/Vorno/HKLM.reg"_qs));
        expectRefused(3, u"Не удалось обнаружить установленную версию ВОРНО Велты версии 6.0"_qs);
    }
}

TEST_F(UnattendedRun, PortableSwitchMakesTheProgramFolderTheClient)
{
    // The client lives in the program's own folder; nothing is registered.
    ASSERT_TRUE(QFile::remove(box.ConfigDir() + u"/Vorno/HKLM.reg"_qs));
    WritePeWithVersion(demo.ProgramFolder + u"VVelta.exe"_qs, 6, 0, 3, 120);
    // A client that has run once has its settings folder.
    box.MakeDir(demo.ProgramFolder + u"Settings"_qs);
    const TTreeSnapshot before = Snapshot();

    const TProcessResult registered = Run({QStringLiteral("--dry-run")});
    EXPECT_EQ(registered.ExitCode, 3) << registered.Describe().toStdString();

    const TProcessResult preview = Run({QStringLiteral("--dry-run"), QStringLiteral("-portable")});
    EXPECT_EQ(preview.ExitCode, 0) << preview.Describe().toStdString();
    EXPECT_TRUE(preview.OutLines().contains(u"Файл \"Справка.txt\" будет добавлен."_qs))
        << preview.Out.toStdString();
    EXPECT_EQ(TreeDifferenceText(before, Snapshot()), "");

    const TProcessResult r = Run({QStringLiteral("/PORTABLE"), QStringLiteral("--unattended")});
    ASSERT_EQ(r.ExitCode, 0) << r.Describe().toStdString();
    EXPECT_EQ(ReadUtf8(demo.ProgramFolder + u"Справка.txt"_qs), u"Справка по обновлению\n"_qs);
    EXPECT_EQ(ReadUtf8(demo.ProgramFolder + u"DocTemplates/KS-2.xml"_qs),
              ReadUtf8(demo.ProgramFolder + u"QuorixData/Client/DocTemplates/KS-2.xml"_qs));
    // The registered client's folders are left alone.
    EXPECT_EQ(ReadUtf8(demo.DocumentsFolder + u"Сметы/Пример сметы.txt"_qs),
              u"Старая версия примера сметы\n"_qs);
}

TEST_F(UnattendedRun, StopSignalRollsTheRunBack)
{
    AddLargePackageFile();
    const TTreeSnapshot before = Snapshot(TSnapshotDetail::Content);

    const TProcessResult r = StopAfterFirstLine(SIGTERM);
    ASSERT_TRUE(r.Exited) << r.Describe().toStdString();
    EXPECT_EQ(r.ExitCode, 1) << r.Describe().toStdString();
    EXPECT_EQ(r.ErrLines(),
              QStringList(
                  {u"Обновление прервано сигналом завершения."_qs, u"Все изменения отменены."_qs}))
        << r.Describe().toStdString();
    EXPECT_EQ(r.OutLines().last(), u"Произвожу процесс восстановления данных."_qs);
    EXPECT_EQ(TreeDifferenceText(before, Snapshot(TSnapshotDetail::Content)), "");
}

TEST_F(UnattendedRun, AnInterruptedRunIsToldByTheDryRunAndRolledBackByTheNextUpdate)
{
    AddLargePackageFile();
    const TProcessResult killed = StopAfterFirstLine(SIGKILL);
    ASSERT_FALSE(killed.Exited) << killed.Describe().toStdString();

    const TTreeSnapshot interrupted = Snapshot();
    const TProcessResult preview = Run({QStringLiteral("--dry-run")});
    EXPECT_EQ(preview.ExitCode, 0) << preview.Describe().toStdString();
    ASSERT_FALSE(preview.OutLines().isEmpty());
    EXPECT_EQ(preview.OutLines().first(),
              u"Найдено прерванное обновление: оно будет отменено перед обновлением."_qs);
    EXPECT_EQ(TreeDifferenceText(interrupted, Snapshot()), "");

    // Rolled back first: the originals are back, then saved again by the new run.
    const TProcessResult r = Run({QStringLiteral("--unattended")});
    ASSERT_EQ(r.ExitCode, 0) << r.Describe().toStdString();
    const QStringList out = r.OutLines();
    ASSERT_GE(out.size(), 2);
    EXPECT_TRUE(out.at(0).startsWith(u"Найдено прерванное обновление (резервные копии в \""_qs))
        << out.at(0).toStdString();
    EXPECT_EQ(out.at(1), u"Прерванное обновление отменено."_qs);
    const QString d = demo.DocumentsFolder;
    const QStringList stamps =
        QDir(d + u"ZudozevAzidud"_qs).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(stamps.size(), 1);
    EXPECT_EQ(ReadUtf8(d + u"ZudozevAzidud/%1/Сметы/Пример сметы.txt"_qs.arg(stamps.first())),
              u"Старая версия примера сметы\n"_qs);
}
