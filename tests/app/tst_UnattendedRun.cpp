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
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>

namespace {

// Reads the whole file as UTF-8. A file that is missing or cannot be opened gives an empty string,
// so a comparison with expected text fails instead of the test stopping.
QString ReadUtf8(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The backup folders' date and time, which the test cannot know, as "<stamp>".
QStringList WithoutStamps(QStringList lines)
{
    // Compiled once, because it is static. `[^/]+` matches exactly one path component after the
    // backup folder's name. For example, "ZudozevAzidud/abc/Сметы/" becomes
    // "ZudozevAzidud/<stamp>/Сметы/", and a line without that segment is left unchanged.
    static const QRegularExpression stamp(QStringLiteral("ZudozevAzidud/[^/]+/"));
    for (QString &line : lines)
        line.replace(stamp, QStringLiteral("ZudozevAzidud/<stamp>/"));
    return lines;
}

// A package without a manifest is installed as it is, and the run says so first.
const QString NoManifestLine = QStringLiteral(
    "В пакете нет списка файлов (update-manifest.txt): пакет устанавливается без проверки.");

// Takes its list by value and sorts the copy. The tests use it to compare groups of lines whose
// order follows the file system's listing and not the package.
QStringList Sorted(QStringList lines)
{
    lines.sort();
    return lines;
}

} // namespace

// Each test gets a fresh sandbox with the demo's client and package, and the program installed
// beside the package. The tests then run it as a separate process and judge it only by its exit
// code, its output and the tree it leaves.
class UnattendedRun : public ::testing::Test
{
protected:
    // The ASSERT returns from SetUp when the sandbox failed, so nothing is created in an invalid
    // root. The demo must exist before the program is installed into its program folder.
    void SetUp() override
    {
        ASSERT_TRUE(box.IsValid());
        demo = MakeDemoSandbox(box.Root());
        program = InstallEasySetup(demo.ProgramFolder);
        // The logs folder is made here so that `--log` paths inside it have an existing parent.
        // Only the missing-folder case in the log test deliberately points one level deeper.
        box.MakeDir(QStringLiteral("logs"));
        logFile = box.Path(QStringLiteral("logs/update.log"));
    }

    // Everything the program could change; its lock file and the log are its own.
    TTreeSnapshot Snapshot(TSnapshotDetail detail = TSnapshotDetail::Times) const
    {
        // The "run" and "logs" subtrees are excluded, so a lock file or a written log never counts
        // as a change. With the default Times detail, a file rewritten with identical content
        // still shows as a difference.
        return TakeTreeSnapshot(box.Root(), {QStringLiteral("run"), QStringLiteral("logs")},
                                detail);
    }

    // Every test process goes through RunEasySetup with the installed program, so the tests differ
    // only in the arguments they pass.
    TProcessResult Run(const QStringList &arguments) const
    {
        return RunEasySetup(program, arguments);
    }

    // A package file large enough that a run is still copying when it is stopped after
    // its first line, even on a busy machine.
    void AddLargePackageFile()
    {
        // The folder is made inside the package's Client tree, so the large file is copied to the
        // client like any other package file.
        ASSERT_TRUE(QDir().mkpath(demo.ProgramFolder + u"QuorixData/Client/Базы"_qs));
        QFile big(demo.ProgramFolder + u"QuorixData/Client/Базы/big.bin"_qs);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        const QByteArray block(1 << 20, 'b');
        // This writes 128 blocks of 1 MiB, 128 MiB in all. Each write must report the full block,
        // otherwise the file would be shorter than the copy time relies on.
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ(big.write(block), block.size());
    }

    // Starts an unattended run and sends it signal once it has logged its first line of
    // the copy (the line before tells how the package was checked).
    TProcessResult StopAfterFirstLine(int signal) const
    {
        // The signal is sent from here, so the process is started directly rather than through
        // RunEasySetup, which waits for the end.
        QProcess process;
        process.setProcessEnvironment(HeadlessEnvironment());
        process.start(program, {QStringLiteral("--unattended")});
        bool started = process.waitForStarted(10000);
        // peek leaves the output unread, so CollectResult later still sees all of stdout. The loop
        // ends at the second newline: the first line is the package-check line, the second the
        // first copy line.
        while (started && process.peek(1 << 20).count('\n') < 2)
            started = process.waitForReadyRead(30000);
        if (!started)
            ADD_FAILURE() << "the run did not start";
        ::kill(pid_t(process.processId()), signal);
        process.waitForFinished(60000);
        // The result is collected after waiting up to 60 s, so an exit code or a death by signal
        // is both visible to the caller.
        return CollectResult(process, false);
    }

    TSandbox box;
    TDemoSandbox demo;
    QString program;
    QString logFile;
};

// A full run with a log file. Its output, its changes on disk and the log are checked, and then a
// dry run appends to the same log.
TEST_F(UnattendedRun, UpdatesTheClientAndLogsEveryStep)
{
    const TProcessResult r =
        Run({QStringLiteral("--unattended"), QStringLiteral("--log"), logFile});
    ASSERT_TRUE(r.Exited) << r.Describe().toStdString();
    ASSERT_EQ(r.ExitCode, 0) << r.Describe().toStdString();
    EXPECT_EQ(r.Err, QString());

    // These folders end with a slash, so the expected lines concatenate them directly with the
    // relative names.
    const QString c = demo.CommonFolder;
    const QString d = demo.DocumentsFolder;
    const QString desktop = box.DesktopDir() + u'/';
    // The first three lines belong to one file: backup folder created, original saved, file
    // updated. Only that order is checked apart, further down.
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
    // These four lines follow the copy in exactly this order, including the empty line before the
    // prompt.
    const QStringList summary = {
        u"Все файлы обновлены."_qs,
        u"Количество обновленных файлов: 11"_qs,
        QString(),
        u"Для продолжения нажмите \"Далее>\""_qs,
    };
    // The three shortcut lines may come in any order; the folder, site and final lines are fixed.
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
    QStringList out = WithoutStamps(r.OutLines());
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(out.takeFirst(), NoManifestLine);
    // The exact size check comes first, so the mid() ranges below cannot silently cover fewer
    // lines than expected.
    ASSERT_EQ(out.size(), copyLines.size() + summary.size() + afterCopy.size())
        << r.Out.toStdString();
    // The copy lines are compared as sorted sets, so the file system's listing order does not
    // matter.
    EXPECT_EQ(Sorted(out.mid(0, copyLines.size())), Sorted(copyLines));
    // The backup folder must be created before the original is saved into it, and the original
    // saved before the file is replaced.
    EXPECT_LT(out.indexOf(copyLines.at(0)), out.indexOf(copyLines.at(1)));
    EXPECT_LT(out.indexOf(copyLines.at(1)), out.indexOf(copyLines.at(2)));
    EXPECT_EQ(out.mid(copyLines.size(), summary.size()), summary);
    // The first three lines after the summary are the shortcuts, compared as a set. Everything
    // after them is compared in order.
    EXPECT_EQ(Sorted(out.mid(copyLines.size() + summary.size(), 3)), Sorted(afterCopy.mid(0, 3)));
    EXPECT_EQ(out.mid(copyLines.size() + summary.size() + 3), afterCopy.mid(3));

    // What the run left: new files, the originals in the backup, shortcuts, connections,
    // the merged extensions.
    EXPECT_EQ(ReadUtf8(d + u"Сметы/Пример сметы.txt"_qs), u"Пример локальной сметы\n"_qs);
    // A single run makes exactly one stamped backup folder under the documents tree.
    const QStringList stamps =
        QDir(d + u"ZudozevAzidud"_qs).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(stamps.size(), 1);
    // The backup holds the original text, while the live file above holds the package's version.
    EXPECT_EQ(ReadUtf8(d + u"ZudozevAzidud/%1/Сметы/Пример сметы.txt"_qs.arg(stamps.first())),
              u"Старая версия примера сметы\n"_qs);
    for (const char *name : {"Примеры смет", "Шаблоны актов", "Справка.txt"})
        EXPECT_TRUE(QFile::exists(desktop + QString::fromUtf8(name) + u".desktop"_qs)) << name;
    // Connections.xml is read as bytes and decoded with the Ansi encoding before the folder paths
    // are searched in it.
    QFile connectionsFile(demo.SettingsFolder + u"Connections.xml"_qs);
    ASSERT_TRUE(connectionsFile.open(QIODevice::ReadOnly));
    const QString connections = DecodeText(connectionsFile.readAll(), TTextEncoding::Ansi);
    for (const QString &address : {d + u"Сметы"_qs, d + u"Шаблоны"_qs})
        EXPECT_TRUE(connections.contains(address)) << connections.toStdString();
    // The extensions attribute must hold the merged list in this exact form.
    EXPECT_TRUE(ReadUtf8(demo.SettingsFolder + u"CommonSetting.xml"_qs)
                    .contains(u"ExternalFileExts=\"doc;dwg;pdf;xls\""_qs));

    // The log file holds the same lines under the run's heading; the next run appends.
    const QStringList logged = ReadUtf8(logFile).split(u'\n');
    // Splitting on '\n' leaves an empty last element after the final newline. At least the heading
    // and that element must exist.
    ASSERT_GE(logged.size(), 2);
    EXPECT_TRUE(logged.first().startsWith(u"==== Экспресс обновление "_qs))
        << logged.first().toStdString();
    EXPECT_TRUE(logged.first().endsWith(u", пакет: %1QuorixData/"_qs.arg(demo.ProgramFolder)));
    // Everything after the heading is exactly stdout's lines. The trailing empty string stands for
    // the final newline.
    EXPECT_EQ(logged.mid(1), r.OutLines() + QStringList {QString()});

    // The `--log=` form is used here, while the first run used the two-argument `--log`, so both
    // spellings are exercised.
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
    // logged.size() - 1 skips the trailing empty element. For example, if logged is a heading, 23
    // lines and "", then both[0..23] must match it and both[24] must be the dry run's heading.
    const QStringList both = ReadUtf8(logFile).split(u'\n');
    EXPECT_EQ(both.mid(0, logged.size() - 1), logged.mid(0, logged.size() - 1));
    EXPECT_TRUE(
        both.at(logged.size() - 1).startsWith(u"==== Пробный запуск экспресс обновления "_qs));
    EXPECT_EQ(both.mid(logged.size()), again.OutLines() + QStringList {QString()});
}

// The Times snapshot catches even a file rewritten with the same content, so a dry run must not
// touch anything at all.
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
    // Same layout as the real run, minus the first copy lines' directory creations: file lines as
    // a set, shortcuts as a set, and the rest in order.
    QStringList out = r.OutLines();
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(out.takeFirst(), NoManifestLine);
    ASSERT_EQ(out.size(), files.size() + rest.size()) << r.Out.toStdString();
    EXPECT_EQ(Sorted(out.mid(0, files.size())), Sorted(files));
    EXPECT_EQ(Sorted(out.mid(files.size(), 3)), Sorted(rest.mid(0, 3)));
    EXPECT_EQ(out.mid(files.size() + 3), rest.mid(3));
}

// Each refused case is run both unattended and as a dry run. Every block below undoes its own
// setup before the next one starts.
TEST_F(UnattendedRun, EveryFailureEndsWithItsExitCodeAndChangesNothing)
{
    const QString unattended = QStringLiteral("--unattended");
    const QString dryRun = QStringLiteral("--dry-run");
    // A run that stops before it starts leaves everything as it was, times included; one
    // that rolls back leaves every file and folder as it was, with their content.
    const auto expectRefused = [&](int code, const QString &message) {
        // Exit codes 4 and 1 of a real run mean it changed files and rolled them back, so times
        // may differ and only content is compared. Every other case must leave even the times
        // untouched.
        for (const QString &mode : {unattended, dryRun}) {
            SCOPED_TRACE(mode.toStdString());
            const TTreeSnapshot before = Snapshot();
            const TTreeSnapshot contentBefore = Snapshot(TSnapshotDetail::Content);
            const TProcessResult r = Run({mode});
            ASSERT_TRUE(r.Exited) << r.Describe().toStdString();
            EXPECT_EQ(r.ExitCode, code) << r.Describe().toStdString();
            // The message must be one whole stderr line, not just part of one.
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
        // The named mutex is held only inside this block. Leaving the block frees it for the cases
        // that follow.
        TNamedMutexHolder client(QStringLiteral("VornoVelta_client"));
        ASSERT_TRUE(client.Held());
        expectRefused(2,
                      u"Для установки обновления , необходимо завершить работу клиента Ворно "
                      u"Велты."_qs);
    }
    {
        SCOPED_TRACE("a file of the package has a folder in its place");
        // A non-empty folder takes the place of a file the package adds, so the file cannot be
        // installed.
        box.MakeDir(demo.DocumentsFolder + u"Справка.txt/Заметки"_qs);
        expectRefused(4, u"Не удалось установить файлов: 1."_qs);
        // These extra runs are here because expectRefused does not return its results, and the
        // lines naming the file are on stdout.
        const TProcessResult r = Run({unattended});
        EXPECT_TRUE(r.OutLines().contains(u"Ошибка обновления файла: \"Справка.txt\""_qs))
            << r.Out.toStdString();
        const TProcessResult preview = Run({dryRun});
        EXPECT_TRUE(preview.OutLines().contains(
            u"Файл \"Справка.txt\" не может быть установлен: на его месте папка."_qs))
            << preview.Out.toStdString();
        // Removing the folder lets the later blocks install Справка.txt normally.
        QDir(demo.DocumentsFolder + u"Справка.txt"_qs).removeRecursively();
    }
    {
        // Found only at the last step, when files, shortcuts and extensions are done.
        SCOPED_TRACE("the client's connections file is broken");
        // A truncated XML document, which the program fails to load only at its last step, after
        // files and shortcuts were already done.
        box.WriteFile(demo.SettingsFolder + u"Connections.xml"_qs, "<Options><Connections>");
        expectRefused(
            1, u"Ошибка при загрузке файла \"%1Connections.xml\""_qs.arg(demo.SettingsFolder));
        const TProcessResult r = Run({unattended});
        // The rollback notice must be the last stderr line, after the load error.
        EXPECT_EQ(r.ErrLines().last(), u"Все изменения отменены."_qs) << r.Err.toStdString();
        // The file is removed so the next block runs without the broken one.
        QFile::remove(demo.SettingsFolder + u"Connections.xml"_qs);
    }
    {
        SCOPED_TRACE("no installed client");
        // Without the client's registration file no installed client is found, which gives exit
        // code 3 in both modes.
        ASSERT_TRUE(QFile::remove(box.ConfigDir() + u"/Vorno/HKLM.reg"_qs));
        expectRefused(3, u"Не удалось обнаружить установленную версию ВОРНО Велты версии 6.0"_qs);
    }
}

TEST_F(UnattendedRun, PortableSwitchMakesTheProgramFolderTheClient)
{
    // The client lives in the program's own folder; nothing is registered.
    ASSERT_TRUE(QFile::remove(box.ConfigDir() + u"/Vorno/HKLM.reg"_qs));
    // An executable with the version parts 6, 0, 3, 120 is written into the program folder to act
    // as the client that lives there.
    WritePeWithVersion(demo.ProgramFolder + u"VVelta.exe"_qs, 6, 0, 3, 120);
    // A client that has run once has its settings folder.
    box.MakeDir(demo.ProgramFolder + u"Settings"_qs);
    const TTreeSnapshot before = Snapshot();

    // Without the switch, the client is looked up through the registration removed above, so the
    // run is refused with 3.
    const TProcessResult registered = Run({QStringLiteral("--dry-run")});
    EXPECT_EQ(registered.ExitCode, 3) << registered.Describe().toStdString();

    // The dry run accepts `-portable`, and the real run below `/PORTABLE`, so both spellings are
    // covered.
    const TProcessResult preview = Run({QStringLiteral("--dry-run"), QStringLiteral("-portable")});
    EXPECT_EQ(preview.ExitCode, 0) << preview.Describe().toStdString();
    EXPECT_TRUE(preview.OutLines().contains(u"Файл \"Справка.txt\" будет добавлен."_qs))
        << preview.Out.toStdString();
    // Both dry runs, refused and accepted, left the tree as it was.
    EXPECT_EQ(TreeDifferenceText(before, Snapshot()), "");

    const TProcessResult r = Run({QStringLiteral("/PORTABLE"), QStringLiteral("--unattended")});
    ASSERT_EQ(r.ExitCode, 0) << r.Describe().toStdString();
    EXPECT_EQ(ReadUtf8(demo.ProgramFolder + u"Справка.txt"_qs), u"Справка по обновлению\n"_qs);
    // The package's Client tree lands directly in the program folder.
    EXPECT_EQ(ReadUtf8(demo.ProgramFolder + u"DocTemplates/KS-2.xml"_qs),
              ReadUtf8(demo.ProgramFolder + u"QuorixData/Client/DocTemplates/KS-2.xml"_qs));
    // The registered client's folders are left alone.
    EXPECT_EQ(ReadUtf8(demo.DocumentsFolder + u"Сметы/Пример сметы.txt"_qs),
              u"Старая версия примера сметы\n"_qs);
}

// SIGTERM is caught by the program, which undoes the partial copy and exits normally with code 1.
TEST_F(UnattendedRun, StopSignalRollsTheRunBack)
{
    AddLargePackageFile();
    const TTreeSnapshot before = Snapshot(TSnapshotDetail::Content);

    // The 128 MiB file added above makes sure the run is still copying when the signal arrives.
    const TProcessResult r = StopAfterFirstLine(SIGTERM);
    ASSERT_TRUE(r.Exited) << r.Describe().toStdString();
    EXPECT_EQ(r.ExitCode, 1) << r.Describe().toStdString();
    EXPECT_EQ(r.ErrLines(),
              QStringList(
                  {u"Обновление прервано сигналом завершения."_qs, u"Все изменения отменены."_qs}))
        << r.Describe().toStdString();
    EXPECT_EQ(r.OutLines().last(), u"Произвожу процесс восстановления данных."_qs);
    // Content detail is used because the rollback may rewrite files that it restores.
    EXPECT_EQ(TreeDifferenceText(before, Snapshot(TSnapshotDetail::Content)), "");
}

// SIGKILL gives the program no chance to clean up, so the interrupted state is left on disk for
// the next runs to find.
TEST_F(UnattendedRun, AnInterruptedRunIsToldByTheDryRunAndRolledBackByTheNextUpdate)
{
    AddLargePackageFile();
    const TProcessResult killed = StopAfterFirstLine(SIGKILL);
    // Exited is false because the process died from the signal rather than exiting.
    ASSERT_FALSE(killed.Exited) << killed.Describe().toStdString();

    // This snapshot is of the half-done state. The dry run must report that state but not roll it
    // back.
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
    // One stamp folder only, so the interrupted run's backup folder does not remain beside the new
    // one.
    ASSERT_EQ(stamps.size(), 1);
    EXPECT_EQ(ReadUtf8(d + u"ZudozevAzidud/%1/Сметы/Пример сметы.txt"_qs.arg(stamps.first())),
              u"Старая версия примера сметы\n"_qs);
}

TEST_F(UnattendedRun, WithoutAPackageNothingIsDoneAnywhere)
{
    // The program alone in its folder, beside an installed client.
    ASSERT_TRUE(QDir(demo.ProgramFolder + u"QuorixData"_qs).removeRecursively());
    // With both QuorixData and settings.ini gone, there is no package by either form the message
    // names.
    ASSERT_TRUE(QFile::remove(demo.ProgramFolder + u"settings.ini"_qs));
    const QString message =
        u"Пакет обновления не найден: в папке \"%1\" нет ни папки "
        u"\"QuorixData\", ни файла \"settings.ini\"."_qs.arg(demo.ProgramFolder);
    for (const QString &mode : {QStringLiteral("--unattended"), QStringLiteral("--dry-run")}) {
        SCOPED_TRACE(mode.toStdString());
        const TTreeSnapshot before = Snapshot();
        const TProcessResult r = Run({mode, QStringLiteral("--log"), logFile});
        ASSERT_TRUE(r.Exited) << r.Describe().toStdString();
        EXPECT_EQ(r.ExitCode, 6) << r.Describe().toStdString();
        EXPECT_EQ(r.ErrLines(), QStringList {message}) << r.Describe().toStdString();
        // Nothing goes to stdout. The refusal is the only stderr line, and it is also appended to
        // the log.
        EXPECT_EQ(r.Out, QString());
        EXPECT_EQ(TreeDifferenceText(before, Snapshot()), "");
        // Connections.xml is not created, so the run stops before the client's settings are
        // touched.
        EXPECT_FALSE(QFile::exists(demo.SettingsFolder + u"Connections.xml"_qs));
        EXPECT_TRUE(ReadUtf8(logFile).endsWith(message + u'\n'));
    }
}

TEST_F(UnattendedRun, ARefusedShortcutFailsTheRunAndTheDryRunNamesIt)
{
    // The shortcut's name is the first line of this package file. Each case rewrites it with a
    // CRLF ending.
    const QString linkName = demo.ProgramFolder + u"QuorixData/Ворно-Велта/Сметы/linkname.txt"_qs;
    const struct
    {
        const char *what;
        QByteArray first;
        // How the name shows, up to its end or its cut.
        QString shown;
    } cases[] = {
        {"a slash", "Сметы/../../x", u"Сметы/../../x\""_qs},
        {"an escape sequence", "Сметы\x1B[2J", u"Сметы\\x1B[2J\""_qs},
        {"a vertical tab",
         "Сметы\x0B"
         "Экспресс установка завершена.",
         u"Сметы\\x0BЭкспресс установка завершена.\""_qs},
        {"50 MB of text", QByteArray(50 * 1024 * 1024, 'x'), u"xxxxxxxxxx"_qs},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        box.WriteFile(linkName, c.first + "\r\n");
        const TTreeSnapshot contentBefore = Snapshot(TSnapshotDetail::Content);
        for (const QString &mode : {QStringLiteral("--dry-run"), QStringLiteral("--unattended")}) {
            SCOPED_TRACE(mode.toStdString());
            const TProcessResult r = Run({mode});
            ASSERT_TRUE(r.Exited) << r.Describe().toStdString();
            EXPECT_EQ(r.ExitCode, 4) << r.Describe().toStdString();
            const QStringList errors = r.ErrLines();
            ASSERT_FALSE(errors.isEmpty()) << r.Describe().toStdString();
            // Only `shown`'s first 9 characters are required after the opening quote. The rest may
            // be cut.
            EXPECT_TRUE(
                errors.first().startsWith(u"Недопустимое имя ярлыка: \""_qs + c.shown.left(9)))
                << errors.first().left(300).toStdString();
            // A name that is long enough is cut with "…" before the quote. The 50 MB case can end
            // only that way, since its `shown` is ten characters.
            EXPECT_TRUE(errors.first().endsWith(c.shown) || errors.first().endsWith(u"…\""_qs))
                << errors.first().left(300).toStdString();
            EXPECT_TRUE(errors.contains(u"Не удалось создать ярлыков: 1."_qs))
                << r.Err.toStdString();
            // One line each, of a length a person can read.
            for (const QString &line : r.OutLines() + errors)
                EXPECT_LT(line.size(), 1000) << line.left(300).toStdString();
            // The vertical-tab case embeds the run's final line in the name. That line must never
            // appear on its own, in either stream.
            EXPECT_FALSE(r.OutLines().contains(u"Экспресс установка завершена."_qs));
            EXPECT_FALSE(errors.contains(u"Экспресс установка завершена."_qs));
            if (mode == u"--unattended"_qs) {
                EXPECT_EQ(errors.last(), u"Все изменения отменены."_qs);
            }
            // The dry run and the rolled-back real run both leave every file's content as it was.
            EXPECT_EQ(TreeDifferenceText(contentBefore, Snapshot(TSnapshotDetail::Content)), "");
        }
    }
}

TEST_F(UnattendedRun, NamesThatHoldControlCharactersStayOnTheirLine)
{
    // The name contains a newline followed by the run's own final line. The second name mixes a
    // carriage return and an escape sequence.
    const QString forged = u"a\nЭкспресс установка завершена."_qs;
    box.WriteFile(demo.ProgramFolder + u"QuorixData/Ворно-Велта/"_qs + forged, "x");
    box.WriteFile(demo.ProgramFolder + u"QuorixData/Ворно-Велта/b\r\x1B[1Aс"_qs, "x");
    for (const QString &mode : {QStringLiteral("--dry-run"), QStringLiteral("--unattended")}) {
        SCOPED_TRACE(mode.toStdString());
        // The log is removed first, so each mode's log is checked only for its own run.
        QFile::remove(logFile);
        const TProcessResult r = Run({mode, QStringLiteral("--log"), logFile});
        ASSERT_EQ(r.ExitCode, 0) << r.Describe().toStdString();
        const QStringList out = r.OutLines();
        const QString added = mode == u"--unattended"_qs ? u"Файл \"%1\" добавлен."_qs
                                                         : u"Файл \"%1\" будет добавлен."_qs;
        // The control characters appear escaped as \n, \r and \x1B inside the quoted name.
        EXPECT_TRUE(out.contains(added.arg(u"a\\nЭкспресс установка завершена."_qs)))
            << r.Out.toStdString();
        EXPECT_TRUE(out.contains(added.arg(u"b\\r\\x1B[1Aс"_qs))) << r.Out.toStdString();
        // The run's own last line is said once, at the end; nothing but text is written.
        EXPECT_EQ(out.count(u"Экспресс установка завершена."_qs),
                  mode == u"--unattended"_qs ? 1 : 0);
        for (const QString &text : {r.Out, r.Err, ReadUtf8(logFile)}) {
            // Every character is a newline or at least 0x20, so even a tab would fail the check.
            for (const QChar ch : text)
                EXPECT_TRUE(ch == u'\n' || ch.unicode() >= 0x20) << int(ch.unicode());
        }
    }
}

TEST_F(UnattendedRun, ALogThatIsNoRegularFileIsRefusedBeforeAnythingChanges)
{
    const QString fifo = box.Path(QStringLiteral("logs/fifo"));
    // mkfifo returns 0 on success. The pipe is readable and writable only by its owner.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // /dev/full opens but refuses writes, which tests a failure on writing rather than on opening.
    const struct
    {
        const char *what;
        QString log;
    } cases[] = {
        {"a named pipe", fifo},
        {"a folder", box.Path(QStringLiteral("logs"))},
        {"a device that is always full", QStringLiteral("/dev/full")},
        {"a missing folder", box.Path(QStringLiteral("logs/missing/update.log"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString &mode : {QStringLiteral("--unattended"), QStringLiteral("--dry-run")}) {
            const TTreeSnapshot before = Snapshot();
            // A run that waited for a reader of the pipe would time out here.
            const TProcessResult r =
                RunEasySetup(program, {mode, QStringLiteral("--log"), c.log}, 30000);
            ASSERT_TRUE(r.Exited) << r.Describe().toStdString();
            // Each log that cannot be used is refused with code 1 before any output, and stderr
            // starts with the log's path.
            EXPECT_EQ(r.ExitCode, 1) << r.Describe().toStdString();
            EXPECT_EQ(r.Out, QString());
            EXPECT_TRUE(r.Err.startsWith(u"Не удалось открыть файл журнала \"%1\": "_qs.arg(c.log)))
                << r.Err.toStdString();
            // The logs subtree is outside the snapshot, so only the rest of the sandbox must stay
            // as it was.
            EXPECT_EQ(TreeDifferenceText(before, Snapshot()), "");
        }
    }
}

TEST_F(UnattendedRun, OutputThatCannotBeWrittenIsNoSuccess)
{
    for (const QString &mode : {QStringLiteral("--dry-run"), QStringLiteral("--unattended")}) {
        SCOPED_TRACE(mode.toStdString());
        QProcess process;
        process.setProcessEnvironment(HeadlessEnvironment());
        // Writes to /dev/full fail, so every line the program prints to stdout fails.
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(program, {mode});
        ASSERT_TRUE(process.waitForFinished(120000));
        const TProcessResult r = CollectResult(process, false);
        ASSERT_TRUE(r.Exited) << r.Describe().toStdString();
        // Any non-zero code is accepted. The stderr message must name standard output.
        EXPECT_NE(r.ExitCode, 0) << r.Describe().toStdString();
        EXPECT_TRUE(r.Err.contains(u"Не удалось записать в стандартный вывод: "_qs))
            << r.Err.toStdString();
    }
}

TEST_F(UnattendedRun, ASecondRunLeavesTheDesktopAsItIs)
{
    const QString desktop = box.DesktopDir() + u'/';
    const TProcessResult first = Run({QStringLiteral("--unattended")});
    ASSERT_EQ(first.ExitCode, 0) << first.Describe().toStdString();
    // This snapshot covers only the desktop, with content and no exclusions. Exactly three entries
    // mean one per shortcut.
    const TTreeSnapshot entries = TakeTreeSnapshot(box.DesktopDir(), {}, TSnapshotDetail::Content);
    ASSERT_EQ(entries.size(), 3);
    const QStringList there = {
        u"Ярлык \"%1Примеры смет.desktop\" уже создан"_qs.arg(desktop),
        u"Ярлык \"%1Шаблоны актов.desktop\" уже создан"_qs.arg(desktop),
        u"Ярлык \"%1Справка.txt.desktop\" уже создан"_qs.arg(desktop),
    };
    const TProcessResult preview = Run({QStringLiteral("--dry-run")});
    ASSERT_EQ(preview.ExitCode, 0) << preview.Describe().toStdString();
    for (const QString &line : there)
        EXPECT_TRUE(preview.OutLines().contains(line)) << preview.Out.toStdString();
    const TProcessResult second = Run({QStringLiteral("--unattended")});
    ASSERT_EQ(second.ExitCode, 0) << second.Describe().toStdString();
    for (const QString &line : there)
        EXPECT_TRUE(second.OutLines().contains(line)) << second.Out.toStdString();
    // The second run reports the shortcuts as present and leaves the desktop byte for byte as it
    // was.
    EXPECT_EQ(TreeDifferenceText(entries,
                                 TakeTreeSnapshot(box.DesktopDir(), {}, TSnapshotDetail::Content)),
              "");

    // Another entry under one of the names: the run's own takes "(2)".
    box.WriteFile(desktop + u"Справка.txt.desktop"_qs, "[Desktop Entry]\nType=Link\nName=mine\n");
    const TProcessResult third = Run({QStringLiteral("--unattended")});
    ASSERT_EQ(third.ExitCode, 0) << third.Describe().toStdString();
    EXPECT_TRUE(
        third.OutLines().contains(u"Создан ярлык \"%1Справка.txt (2).desktop\""_qs.arg(desktop)))
        << third.Out.toStdString();
}

TEST_F(UnattendedRun, TheDryRunFindsWhatTheUserMayNotWriteAndTheRunNamesIt)
{
    // The client's common data folder is not the running user's to change: as root the
    // runs are made by an unprivileged user who owns everything else in the sandbox;
    // otherwise the folders are closed to their owner.
    const QString common = demo.CommonFolder;
    uint uid = 0;
    uint gid = 0;
    const bool asOtherUser = UnprivilegedUser(uid, gid);
    QStringList closed;
    QDirIterator folders(box.Root(), QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    // The iterator does not list the root itself, so the root is added first to get its owner
    // changed too.
    QStringList all {box.Root()};
    while (folders.hasNext())
        all << folders.next();
    for (const QString &folder : all) {
        // The slash is appended so the common folder itself matches. For example, with common
        // "/s/Common/", the folder "/s/Common" becomes "/s/Common/" and matches, while
        // "/s/CommonX/" does not.
        const bool isCommon = (folder + u'/').startsWith(common);
        if (asOtherUser && !isCommon) {
            // lchown changes a symbolic link itself, never the folder it points to.
            ASSERT_EQ(::lchown(QFile::encodeName(folder).constData(), uid, gid), 0);
        }
        if (!asOtherUser && isCommon) {
            // 0555 removes write permission for everyone. The folders are recorded so their mode
            // can be set back to 0755 at the end.
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
            closed << folder;
        }
    }
    const auto run = [&](const QString &mode) {
        return asOtherUser ? RunEasySetupAs(uid, gid, program, {mode}) : Run({mode});
    };

    const TTreeSnapshot before = Snapshot(TSnapshotDetail::Content);
    TProcessResult preview = run(QStringLiteral("--dry-run"));
    ASSERT_TRUE(preview.Exited) << preview.Describe().toStdString();
    EXPECT_EQ(preview.ExitCode, 4) << preview.Describe().toStdString();
    const QStringList out = preview.OutLines();
    // Only the start and the final period are fixed, because the system's error text between them
    // is not known to the test.
    const auto hasLineStarting = [&](const QStringList &lines, const QString &start) {
        for (const QString &line : lines) {
            if (line.startsWith(start) && line.endsWith(u'.'))
                return true;
        }
        return false;
    };
    // A replaced file needs its folder; an added one the nearest folder that exists.
    EXPECT_TRUE(hasLineStarting(
        out,
        u"Файл \"DocTemplates/KS-2.xml\" не может быть установлен: \"%1DocTemplates\": "_qs.arg(
            common)))
        << preview.Out.toStdString();
    EXPECT_TRUE(hasLineStarting(
        out,
        u"Файл \"ExpTemplates/ExpDefault.xml\" не может быть установлен: \"%1\": "_qs.arg(
            common.chopped(1))))
        << preview.Out.toStdString();
    // The documents are the user's: they would be installed.
    EXPECT_TRUE(out.contains(u"Файл \"Справка.txt\" будет добавлен."_qs))
        << preview.Out.toStdString();
    // The client's settings are saved beside the backup folder before the merge.
    EXPECT_TRUE(hasLineStarting(
        preview.ErrLines(),
        u"Настройки клиента не могут быть сохранены перед обновлением: \"%1\": "_qs.arg(
            common.chopped(1))))
        << preview.Err.toStdString();
    // The two refused files are counted, and the run ends with code 4.
    EXPECT_TRUE(preview.ErrLines().contains(u"Не удалось установить файлов: 2."_qs))
        << preview.Err.toStdString();
    EXPECT_EQ(TreeDifferenceText(before, Snapshot(TSnapshotDetail::Content)), "");

    // The run fails as foretold, with the folder it could not write.
    TProcessResult r = run(QStringLiteral("--unattended"));
    ASSERT_TRUE(r.Exited) << r.Describe().toStdString();
    // Saving the settings fails before any file is copied, so the run ends with code 1. The common
    // folder's backup path is printed on a line of its own.
    EXPECT_EQ(r.ExitCode, 1) << r.Describe().toStdString();
    EXPECT_TRUE(r.Err.contains(u"\n\"%1ZudozevAzidud\"\n"_qs.arg(common))) << r.Err.toStdString();
    EXPECT_EQ(TreeDifferenceText(before, Snapshot(TSnapshotDetail::Content)), "");

    // Without settings to save, each file that cannot be written is named, and the dry run
    // foretold them alone.
    ASSERT_TRUE(QFile::remove(demo.SettingsFolder + u"CommonSetting.xml"_qs));
    const TTreeSnapshot without = Snapshot(TSnapshotDetail::Content);
    preview = run(QStringLiteral("--dry-run"));
    EXPECT_EQ(preview.ExitCode, 4) << preview.Describe().toStdString();
    EXPECT_TRUE(preview.ErrLines().contains(u"Не удалось установить файлов: 2."_qs))
        << preview.Err.toStdString();
    r = run(QStringLiteral("--unattended"));
    ASSERT_TRUE(r.Exited) << r.Describe().toStdString();
    EXPECT_EQ(r.ExitCode, 4) << r.Describe().toStdString();
    // The replaced file's error carries a step number, while the added file's error only names its
    // path.
    EXPECT_TRUE(r.Err.contains(u"\"%1DocTemplates/KS-2.xml\": Step: 2 - "_qs.arg(common)))
        << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(u"\"%1ExpTemplates/ExpDefault.xml\": "_qs.arg(common)))
        << r.Err.toStdString();
    EXPECT_EQ(TreeDifferenceText(without, Snapshot(TSnapshotDetail::Content)), "");
    // The folders closed above get write permission back, so the sandbox can be removed
    // afterwards.
    for (const QString &folder : closed)
        ::chmod(QFile::encodeName(folder).constData(), 0755);
}
