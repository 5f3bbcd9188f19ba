// Whole update runs through the real wizard window (offscreen) in a sandbox with an
// installed client: the files on disk, the exact log lines, the message boxes, the
// cancel in the middle of a file, the rollback, the extension merge, the shortcuts and
// the portable mode.

#include "ClientSandbox.h"
#include "CommandLine.h"
#include "Common.Encoding.h"
#include "Common.XMLUtils.h"
#include "EasySetupProbe.h"
#include "FileOperations.h"
#include "Folders.h"
#include "FormControls.h"
#include "MessageBoxAnswerer.h"
#include "Sandbox.h"
#include "ShellLink.h"
#include "TreeSnapshot.h"
#include "VVCheckedTreeView.h"
#include "Vv.DocSite.h"
#include "WizardRun.h"
#include "dlgEasySetup.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

using P = TEasySetupProbe;

namespace {

QString Q(const QString &s)
{
    return u'"' + s + u'"';
}
QString FolderCreated(const QString &f)
{
    return QStringLiteral("Создана директория ") + Q(f);
}
QString BackedUp(const QString &n)
{
    return QStringLiteral("Файл ") + Q(n) + QStringLiteral(" сохранен в бэкапе.");
}
QString BackupFailed(const QString &n)
{
    return QStringLiteral("Ошибка создания резервной копии ") + Q(n);
}
QString Updated(const QString &n)
{
    return QStringLiteral("Файл ") + Q(n) + QStringLiteral(" обновлен.");
}
QString Added(const QString &n)
{
    return QStringLiteral("Файл ") + Q(n) + QStringLiteral(" добавлен.");
}
QString CopyFailed(const QString &n)
{
    return QStringLiteral("Ошибка обновления файла: ") + Q(n);
}
// The copy log's last lines; failed: the files that could not be installed.
QStringList Summary(int count, int failed = 0)
{
    return {failed > 0 ? QStringLiteral("Обновлены не все файлы: не удалось установить файлов: %1.")
                             .arg(failed)
                       : QStringLiteral("Все файлы обновлены."),
            QStringLiteral("Количество обновленных файлов: %1").arg(count), QString(),
            QStringLiteral("Для продолжения нажмите \"Далее>\"")};
}

QByteArray Read(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

QByteArray Pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed + i / 4099) & 0xFF);
    return bytes;
}

// The system's text for an error as the wizard shows it (no full stop at the end).
QString ErrorText(int error)
{
    QString text = SysErrorMessage(error);
    while (text.endsWith(u'.') || text.endsWith(u' '))
        text.chop(1);
    return text;
}

mode_t ModeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// The names of a folder in the order the file system lists them.
QStringList Enumerated(const QString &folder)
{
    QStringList names;
    if (DIR *dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (dirent *e = ::readdir(dir)) {
            const QString name = QFile::decodeName(e->d_name);
            if (name != u"." && name != u"..")
                names << name;
        }
        ::closedir(dir);
    }
    return names;
}

// Every file below root (relative path = content), sorted; folders as "path/".
QStringList Files(const QString &root)
{
    QStringList out;
    const QFileInfoList entries = QDir(root).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : entries) {
        if (info.isDir()) {
            const QStringList sub = Files(info.filePath());
            out << info.fileName() + u'/';
            for (const QString &s : sub)
                out << info.fileName() + u'/' + s;
        } else {
            out << info.fileName() + u'=' + QString::fromUtf8(Read(info.filePath()));
        }
    }
    return out;
}

} // namespace

class UpdateRun : public TWizardRun
{
protected:
    void SetUp() override
    {
        TWizardRun::SetUp();
        if (HasFatalFailure())
            return;
        clientSrc = program + QStringLiteral("/QuorixData/Client/");
        common = box.DataDir() + QStringLiteral("/Vorno/VornoVelta 6/Client/");
        settingsFolder = box.DataHome() + QStringLiteral("/Vorno/VornoVelta 6/Client/Settings/");
    }

    // Next on the greeting page: the whole copy phase.
    static void RunCopy(TfrmEasySetup &f)
    {
        ASSERT_EQ(P::PageState(f), psHello);
        ClickNext(f);
    }
    static QStringList Log(const TfrmEasySetup &f)
    {
        return f.memStatus->toPlainText().split(u'\n');
    }

    QString clientSrc, common, settingsFolder;
};

TEST_F(UpdateRun, FileOnlyInThePackageIsAddedWithoutBackup)
{
    box.WriteFile(docSrc + QStringLiteral("Справка.txt"), "help");
    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    RunCopy(*f);

    EXPECT_EQ(Log(*f),
              QStringList({FolderCreated(docs), Added(QStringLiteral("Справка.txt"))})
                  + Summary(1));
    EXPECT_EQ(Read(docs + QStringLiteral("Справка.txt")), QByteArray("help"));
    // An added file has the package file's mode (which the umask shaped already).
    EXPECT_EQ(ModeOf(docs + QStringLiteral("Справка.txt")),
              ModeOf(docSrc + QStringLiteral("Справка.txt")) & ~mode_t(S_IWOTH));
    EXPECT_FALSE(QFileInfo::exists(docs + QStringLiteral("ZudozevAzidud")));
    EXPECT_FALSE(QFileInfo::exists(common + QStringLiteral("ZudozevAzidud")));
    EXPECT_EQ(f->pbStatus->value(), 1);
    EXPECT_EQ(f->pbCurrentProgress->value(), 100);
    EXPECT_EQ(P::PageState(*f), psCopyData);
    EXPECT_TRUE(answerer.Boxes().isEmpty());
}

TEST_F(UpdateRun, FileInBothIsBackedUpThenUpdated)
{
    box.WriteFile(clientSrc + QStringLiteral("Templates/Doc.ini"), "new content");
    box.WriteFile(common + QStringLiteral("Templates/Doc.ini"), "old");
    ::chmod(QFile::encodeName(common + QStringLiteral("Templates/Doc.ini")).constData(), 0640);
    const QDateTime oldTime = QDateTime::currentDateTime().addDays(-30);
    {
        QFile old(common + QStringLiteral("Templates/Doc.ini"));
        ASSERT_TRUE(old.open(QIODevice::ReadWrite));
        ASSERT_TRUE(old.setFileTime(oldTime, QFileDevice::FileModificationTime));
    }
    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    RunCopy(*f);

    const QString backup = P::BackUpCommonFolder(*f);
    EXPECT_TRUE(backup.startsWith(common + QStringLiteral("ZudozevAzidud/")));
    EXPECT_TRUE(backup.endsWith(u'/'));
    EXPECT_EQ(Log(*f),
              QStringList({FolderCreated(backup + QStringLiteral("Templates/")),
                           BackedUp(QStringLiteral("Templates/Doc.ini")),
                           Updated(QStringLiteral("Templates/Doc.ini"))})
                  + Summary(2));
    EXPECT_EQ(Read(common + QStringLiteral("Templates/Doc.ini")), QByteArray("new content"));
    EXPECT_EQ(Read(backup + QStringLiteral("Templates/Doc.ini")), QByteArray("old"));
    // The backup is the original file itself, its permissions and time kept.
    EXPECT_EQ(ModeOf(backup + QStringLiteral("Templates/Doc.ini")), mode_t(0640));
    EXPECT_EQ(QFileInfo(backup + QStringLiteral("Templates/Doc.ini")).lastModified(), oldTime);
    // The new file keeps the original's mode.
    EXPECT_EQ(ModeOf(common + QStringLiteral("Templates/Doc.ini")), mode_t(0640));
    // The document tree had nothing to back up: no backup folder there.
    EXPECT_FALSE(QFileInfo::exists(docs + QStringLiteral("ZudozevAzidud")));
    EXPECT_TRUE(answerer.Boxes().isEmpty());
}

TEST_F(UpdateRun, SummaryCountsEveryEntry)
{
    struct Case
    {
        std::function<void()> package;
        int count;
    };
    const QList<Case> cases {
        // No QuorixData/ at all, but settings.ini: a package that installs no file.
        {[&] { Settings(QStringLiteral("[links]\n")); }, 0},
        {[&] { box.MakeDir(clientSrc); }, 0},
        {[&] {
             box.WriteFile(docSrc + QStringLiteral("Папка/a.txt"), "a");
             box.WriteFile(docSrc + QStringLiteral("Папка/b.txt"), "b");
         },
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        QDir(program + QStringLiteral("/QuorixData")).removeRecursively();
        c.package();
        TMessageBoxAnswerer answerer;
        auto f = MakeForm();
        RunCopy(*f);
        const QStringList log = Log(*f);
        ASSERT_GE(log.size(), 4);
        EXPECT_EQ(log.mid(log.size() - 4), Summary(c.count));
        EXPECT_EQ(P::DataList(*f).size(), c.count);
        if (c.count == 0) {
            EXPECT_EQ(log, Summary(0));
        }
        EXPECT_TRUE(answerer.Boxes().isEmpty());
    }
}

TEST_F(UpdateRun, BlockSizesAndEmptyFilesCopyExactly)
{
    const QByteArray twoBlocks = Pattern(65537, 1);
    const QByteArray oneBlock = Pattern(65536, 2);
    box.WriteFile(clientSrc + QStringLiteral("two.bin"), twoBlocks);
    box.WriteFile(clientSrc + QStringLiteral("one.bin"), oneBlock);
    box.WriteFile(clientSrc + QStringLiteral("empty.dat"), QByteArray());
    // An existing longer file ends exactly as the package file.
    box.WriteFile(common + QStringLiteral("two.bin"), Pattern(300000, 3));
    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    // What the new content of the 65537-byte file holds after each block (written beside
    // the target, which keeps its original until the new content is complete), and what
    // the bar shows then (it moves only after the window was served).
    const QString twoTarget = common + QStringLiteral("two.bin");
    QList<std::pair<qint64, int>> afterBlocks;
    f->SetProcessMessagesHook([&] {
        if (P::DestinationBeingWritten(*f) == twoTarget) {
            afterBlocks.append(
                {QFileInfo(P::PathBeingWritten(*f)).size(), f->pbCurrentProgress->value()});
            EXPECT_EQ(Read(twoTarget), Pattern(300000, 3));
        }
    });
    RunCopy(*f);
    f->SetProcessMessagesHook({});

    // Two blocks: 65536 bytes, then the last byte; by then the bar shows the first
    // block's 99.998 %, rounded. (Before, it shows what the file copied before left,
    // as nothing resets it between files.)
    const QStringList listed = Enumerated(clientSrc);
    const int before = listed.indexOf(u"one.bin") < listed.indexOf(u"two.bin") ? 100 : 0;
    EXPECT_EQ(afterBlocks, (QList<std::pair<qint64, int>> {{65536, before}, {65537, 100}}));
    EXPECT_EQ(Read(common + QStringLiteral("two.bin")), twoBlocks);
    EXPECT_EQ(Read(common + QStringLiteral("one.bin")), oneBlock);
    EXPECT_TRUE(QFileInfo(common + QStringLiteral("empty.dat")).isFile());
    EXPECT_EQ(QFileInfo(common + QStringLiteral("empty.dat")).size(), 0);
    // The whole log, in the order the package folder is listed.
    const QString backup = P::BackUpCommonFolder(*f);
    QStringList expected;
    for (const QString &name : listed) {
        if (name == u"two.bin")
            expected << FolderCreated(backup) << BackedUp(name) << Updated(name);
        else
            expected << Added(name);
    }
    EXPECT_EQ(Log(*f), expected + Summary(3));
    EXPECT_EQ(Read(backup + QStringLiteral("two.bin")), Pattern(300000, 3));
    EXPECT_EQ(f->pbCurrentProgress->value(), 100);
    EXPECT_TRUE(answerer.Boxes().isEmpty()) << answerer.Boxes().first().Text.toStdString();
}

TEST_F(UpdateRun, WithoutAnInstalledClientTheConnectionsPageFollows)
{
    struct Case
    {
        const char *name;
        std::function<void()> setUp;
    };
    const QList<Case> cases {
        {"nothing registered",
         [&] { QFile::remove(box.ConfigDir() + QStringLiteral("/Vorno/HKLM.reg")); }},
        {"major version 5", [&] { InstallClient(box, 5); }},
    };
    box.WriteFile(docSrc + QStringLiteral("Сметы/a.txt"), "a");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        TMessageBoxAnswerer answerer({QMessageBox::Ok});
        auto f = MakeForm();
        RunCopy(*f);
        ASSERT_EQ(answerer.Boxes().size(), 1);
        const auto &shown = answerer.Boxes().first();
        EXPECT_EQ(
            shown.Text,
            QStringLiteral("Не удалось обнаружить установленную версию ВОРНО Велты версии 6.0"));
        EXPECT_EQ(shown.Caption, QStringLiteral("Ошибка."));
        EXPECT_EQ(shown.Icon, QMessageBox::NoIcon);
        EXPECT_EQ(shown.ButtonTexts, QStringList {QStringLiteral("OK")});

        EXPECT_EQ(P::PageState(*f), psConnections);
        EXPECT_FALSE(P::StartInstall(*f));
        EXPECT_FALSE(f->memStatus->isVisible());
        EXPECT_FALSE(f->lblStatus->isVisible());
        ASSERT_EQ(f->tvShortCuts->topLevelItemCount(), 1);
        EXPECT_EQ(f->tvShortCuts->topLevelItem(0)->text(0), DocSiteHost);
        EXPECT_FALSE(QFileInfo::exists(docs));
        ClickNext(*f);
        EXPECT_EQ(P::PageState(*f), psDone);
        EXPECT_EQ(f->lblFinish->text(),
                  QStringLiteral("Экспресс установка прервана из-за ошибки. Для завершения "
                                 "нажмите кнопку \"Готово\""));
    }
}

TEST_F(UpdateRun, WithoutAPackageTheRunEndsAsAfterAnErrorAndChangesNothing)
{
    // The program alone in its folder (no package folder, no settings.ini): the client's
    // folders, the desktop and the settings stay as they are.
    const QStringList before = TakeTreeSnapshot(box.Root(), {QStringLiteral("run")}).keys();
    TMessageBoxAnswerer answerer({QMessageBox::Ok});
    auto f = MakeForm();
    RunCopy(*f);
    ASSERT_EQ(answerer.Boxes().size(), 1);
    const auto &shown = answerer.Boxes().first();
    EXPECT_EQ(shown.Text,
              QStringLiteral("Пакет обновления не найден: в папке \"%1/\" нет ни папки "
                             "\"QuorixData\", ни файла \"settings.ini\".")
                  .arg(program));
    EXPECT_EQ(shown.Caption, QStringLiteral("Ошибка."));
    EXPECT_EQ(P::PageState(*f), psDone);
    EXPECT_TRUE(f->lblFinish->isVisible());
    EXPECT_EQ(f->lblFinish->text(),
              QStringLiteral("Экспресс установка прервана из-за ошибки. Для завершения "
                             "нажмите кнопку \"Готово\""));
    ClickNext(*f);
    f.reset();
    EXPECT_EQ(TakeTreeSnapshot(box.Root(), {QStringLiteral("run")}).keys(), before);
    EXPECT_FALSE(QFileInfo::exists(settingsFolder + QStringLiteral("Connections.xml")));
}

// A cancel confirmed while a file is half copied, in each of the three copies a file
// can be in. Whatever the order the package is listed in, no original is lost, the
// partial file is gone, files added before the cancel stay and the window closes.
TEST_F(UpdateRun, CancelInTheMiddleOfAFileLosesNoOriginal)
{
    // An original is renamed into the backup folder when both lie on one file system;
    // it is copied there only across file systems: the client's backup folder is put
    // on /dev/shm (a memory file system) for that case.
    QTemporaryDir otherDevice(QStringLiteral("/dev/shm/qx-backup-XXXXXX"));
    const bool haveOtherDevice = otherDevice.isValid()
        && PlatformFileIdentity(otherDevice.path()).Device
            != PlatformFileIdentity(box.Root()).Device;

    enum TWhere { InstallOverOriginal, BackupOfOriginal, InstallOfNewFile };
    for (TWhere where : {InstallOverOriginal, BackupOfOriginal, InstallOfNewFile}) {
        SCOPED_TRACE(int(where));
        QDir(program + QStringLiteral("/QuorixData")).removeRecursively();
        QDir(common).removeRecursively();
        QDir(docs).removeRecursively();
        if (where == BackupOfOriginal) {
            if (!haveOtherDevice) {
                ADD_FAILURE() << "no second file system at /dev/shm for the backup copy";
                continue;
            }
            // The client's own folder link (the backup folder is never one) puts the
            // original on another file system than its backup.
            box.MakeDir(common);
            QDir(otherDevice.path()).removeRecursively();
            QDir().mkpath(otherDevice.path());
            ASSERT_EQ(::symlink(QFile::encodeName(otherDevice.path()).constData(),
                                QFile::encodeName(common + QStringLiteral("Data")).constData()),
                      0);
        }

        const QByteArray big = Pattern(5 * 65536 + 100, 7);
        const QByteArray bigOriginal = Pattern(4 * 65536 + 3, 8);
        box.WriteFile(clientSrc + QStringLiteral("Data/big.bin"), big);
        if (where != InstallOfNewFile)
            box.WriteFile(common + QStringLiteral("Data/big.bin"), bigOriginal);
        // Other files, some with originals, listed before or after the big one.
        const QStringList names {QStringLiteral("a.txt"), QStringLiteral("b.txt"),
                                 QStringLiteral("c.txt"), QStringLiteral("d.txt")};
        for (int i = 0; i < names.size(); ++i) {
            box.WriteFile(clientSrc + QStringLiteral("Data/") + names[i],
                          "new " + names[i].toUtf8());
            box.WriteFile(docSrc + names[i], "new doc " + names[i].toUtf8());
            if (i % 2 == 0) {
                box.WriteFile(common + QStringLiteral("Data/") + names[i],
                              "old " + names[i].toUtf8());
                box.WriteFile(docs + names[i], "old doc " + names[i].toUtf8());
            }
        }
        QStringList commonBefore = Files(common);
        commonBefore.removeAll(QStringLiteral("ZudozevAzidud/"));
        const QStringList docsBefore = Files(docs);

        TMessageBoxAnswerer answerer({QMessageBox::Yes});
        auto f = MakeForm();
        const QString target = common + QStringLiteral("Data/big.bin");
        bool cancelled = false;
        f->SetProcessMessagesHook([&] {
            if (cancelled || !P::StartInstall(*f))
                return;
            const QString backup = P::BackUpCommonFolder(*f) + QStringLiteral("Data/big.bin");
            const bool inBackup = P::DestinationBeingWritten(*f) == backup;
            const bool inTarget = P::DestinationBeingWritten(*f) == target;
            if ((where == BackupOfOriginal && inBackup)
                || (where != BackupOfOriginal && inTarget)) {
                // Half of the file is written.
                const qint64 written = QFileInfo(P::PathBeingWritten(*f)).size();
                ASSERT_GT(written, 0);
                ASSERT_LT(written, where == BackupOfOriginal ? bigOriginal.size() : big.size());
                cancelled = true;
                QTest::mouseClick(f->lblCancel, Qt::LeftButton);
            }
        });
        RunCopy(*f);
        f->SetProcessMessagesHook({});
        ASSERT_TRUE(cancelled);

        // Only the question was asked; the window closed after restoring once more.
        ASSERT_EQ(answerer.Boxes().size(), 1);
        EXPECT_EQ(answerer.Boxes().first().Text,
                  QStringLiteral("Отменить процесс экспресс обновления?"));
        EXPECT_TRUE(P::CloseStatus(*f));
        EXPECT_FALSE(f->isVisible());
        const QStringList log = Log(*f);
        EXPECT_EQ(log.last(), QStringLiteral("Произвожу процесс восстановления данных."));
        EXPECT_FALSE(log.contains(Summary(0).first()));

        // Every original is back, byte for byte; the partial copy is gone.
        if (where == InstallOfNewFile)
            EXPECT_FALSE(QFileInfo::exists(target));
        else
            EXPECT_EQ(Read(target), bigOriginal);
        // Files added before the cancel are gone too, with the folders made for them: the
        // client is the one from before the run, not a mixture of two releases.
        for (const QString &line : log) {
            for (const QString &name : names) {
                if (line == Added(QStringLiteral("Data/") + name))
                    EXPECT_FALSE(QFileInfo::exists(common + QStringLiteral("Data/") + name));
                if (line == Added(name))
                    EXPECT_FALSE(QFileInfo::exists(docs + name));
            }
        }
        EXPECT_EQ(Files(common).join(u'\n'), commonBefore.join(u'\n'));
        EXPECT_EQ(Files(docs), docsBefore);
        EXPECT_FALSE(QFileInfo::exists(P::BackUpCommonFolder(*f)));
        EXPECT_FALSE(QFileInfo::exists(P::BackUpAppFolder(*f)));
    }
}

TEST_F(UpdateRun, RollbackTwiceRestoresOriginalsAndDeletesShortcuts)
{
    box.WriteFile(clientSrc + QStringLiteral("LocalSetting/Orgs.xml"), "new orgs");
    box.WriteFile(clientSrc + QStringLiteral("LocalSetting/Signs.xml"), "new signs");
    box.WriteFile(common + QStringLiteral("LocalSetting/Orgs.xml"), "old orgs");
    box.WriteFile(docSrc + QStringLiteral("Мои Велты/Смета.txt"), "new estimate");
    box.WriteFile(docs + QStringLiteral("Мои Велты/Смета.txt"), "old estimate");
    box.WriteFile(docSrc + QStringLiteral("Справка.txt"), "help");
    Settings(QStringLiteral("[links]\n1=Мои Велты\n2=Справка.txt\n"));
    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    RunCopy(*f);
    ClickNext(*f); // shortcuts page
    ClickNext(*f); // connections page: the shortcuts are made
    const QStringList links = P::ShortCutList(*f);
    ASSERT_EQ(links.size(), 2);
    for (const QString &link : links)
        EXPECT_TRUE(QFileInfo::exists(link));

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        P::RestoreData(*f);
        // The files the run added go with the originals' return.
        EXPECT_EQ(Files(common),
                  QStringList({QStringLiteral("LocalSetting/"),
                               QStringLiteral("LocalSetting/Orgs.xml=old orgs")}));
        EXPECT_EQ(Files(docs),
                  QStringList({QStringLiteral("Мои Велты/"),
                               QStringLiteral("Мои Велты/Смета.txt=old estimate")}));
        for (const QString &link : links)
            EXPECT_FALSE(QFileInfo::exists(link));
        EXPECT_TRUE(P::ShortCutList(*f).isEmpty());
    }
    EXPECT_TRUE(answerer.Boxes().isEmpty());
}

TEST_F(UpdateRun, BackupThatCannotBeMadeLeavesTheOriginalInPlace)
{
    box.WriteFile(clientSrc + QStringLiteral("Doc.ini"), "new");
    box.WriteFile(common + QStringLiteral("Doc.ini"), "old");
    // A file where the backup folder should go: no backup can be made, whoever runs.
    box.WriteFile(common + QStringLiteral("ZudozevAzidud"), "in the way");
    TMessageBoxAnswerer answerer({QMessageBox::Ok});
    auto f = MakeForm();
    RunCopy(*f);
    // The backup folder could not be made, so it is not logged as made.
    EXPECT_EQ(Log(*f),
              QStringList(
                  {BackupFailed(QStringLiteral("Doc.ini")), CopyFailed(QStringLiteral("Doc.ini"))})
                  + Summary(1, 1));
    EXPECT_EQ(Read(common + QStringLiteral("Doc.ini")), QByteArray("old"));
    ASSERT_EQ(answerer.Boxes().size(), 1);
    EXPECT_EQ(answerer.Boxes().first().Text, QStringLiteral("Step: 2 - ") + ErrorText(ENOTDIR));
}

// A backup copied to another file system that fails midway saves nothing: the partial
// copy goes, the original stays in place untouched, and the rollback changes nothing.
TEST_F(UpdateRun, BackupCopyThatFailsMidwayLeavesTheOriginal)
{
    QTemporaryDir otherDevice(QStringLiteral("/dev/shm/qx-backup-XXXXXX"));
    ASSERT_TRUE(otherDevice.isValid()
                && PlatformFileIdentity(otherDevice.path()).Device
                    != PlatformFileIdentity(box.Root()).Device)
        << "no second file system at /dev/shm for the backup copy";
    // The client's own folder link puts the original on another file system than its
    // backup.
    box.MakeDir(common);
    ASSERT_EQ(::symlink(QFile::encodeName(otherDevice.path()).constData(),
                        QFile::encodeName(common + QStringLiteral("Data")).constData()),
              0);
    const QByteArray original = Pattern(3 * 65536 + 5, 9);
    box.WriteFile(clientSrc + QStringLiteral("Data/big.bin"), Pattern(2 * 65536 + 1, 10));
    const QString target = box.WriteFile(common + QStringLiteral("Data/big.bin"), original);

    TMessageBoxAnswerer answerer({QMessageBox::Ok});
    auto f = MakeForm();
    // The backup's file system fills up after the first block: the process may write no
    // file beyond that size until the backup copy has given up.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
    bool limited = false;
    bool hit = false;
    const auto unlimit = [&] {
        if (limited)
            ::setrlimit(RLIMIT_FSIZE, &saved);
        limited = false;
    };
    f->SetProcessMessagesHook([&] {
        const TFileIdentity busy = P::FileBeingWritten(*f);
        const QString backup = P::BackUpCommonFolder(*f) + QStringLiteral("Data/big.bin");
        if (!hit && busy.Valid && P::DestinationBeingWritten(*f) == backup) {
            struct rlimit full = saved;
            full.rlim_cur = 65536;
            hit = limited = ::setrlimit(RLIMIT_FSIZE, &full) == 0;
        } else if (!busy.Valid) {
            unlimit();
        }
    });
    RunCopy(*f);
    f->SetProcessMessagesHook({});
    unlimit();
    ::signal(SIGXFSZ, oldSignal);
    ASSERT_TRUE(hit);

    const QString backupRoot = P::BackUpCommonFolder(*f);
    EXPECT_EQ(Log(*f),
              QStringList({FolderCreated(backupRoot + QStringLiteral("Data/")),
                           BackupFailed(QStringLiteral("Data/big.bin")),
                           CopyFailed(QStringLiteral("Data/big.bin"))})
                  + Summary(2, 1));
    ASSERT_EQ(answerer.Boxes().size(), 1);
    EXPECT_EQ(answerer.Boxes().first().Text,
              QStringLiteral("Ошибка при записи:\r\n") + ErrorText(EFBIG)
                  + QStringLiteral("\r\nТекущая позиция = 65536\r\nразмер текущего блока = "
                                   "65536\r\nОбщий размер блока = 65536\r\nРазмер файла = 196613"));
    EXPECT_EQ(Read(target), original);
    EXPECT_EQ(Files(backupRoot), QStringList {QStringLiteral("Data/")});

    const QStringList before = Files(common + QStringLiteral("Data"));
    P::RestoreData(*f);
    EXPECT_EQ(Read(target), original);
    EXPECT_EQ(Files(common + QStringLiteral("Data")), before);
    EXPECT_EQ(answerer.Boxes().size(), 1);
}

TEST_F(UpdateRun, BrokenCommonSettingEndsTheCopyPhaseBeforeAnyFile)
{
    box.WriteFile(clientSrc + QStringLiteral("Doc.ini"), "new");
    box.WriteFile(docSrc + QStringLiteral("a.txt"), "a");
    box.WriteFile(settingsFolder + QStringLiteral("CommonSetting.xml"),
                  "<Options ExternalFileExts=");
    Settings(QStringLiteral("[CommonSettings.XML]\nExternalFileExts=pdf\n"));
    TMessageBoxAnswerer answerer({QMessageBox::Ok});
    auto f = MakeForm();
    RunCopy(*f);

    ASSERT_EQ(answerer.Boxes().size(), 1);
    EXPECT_TRUE(answerer.Boxes().first().Text.startsWith(
        QStringLiteral("Ошибка при загрузке файла \"%1\"")
            .arg(settingsFolder + QStringLiteral("CommonSetting.xml"))))
        << answerer.Boxes().first().Text.toStdString();
    EXPECT_EQ(answerer.Boxes().first().Icon, QMessageBox::Critical);
    EXPECT_FALSE(QFileInfo::exists(common + QStringLiteral("Doc.ini")));
    EXPECT_FALSE(QFileInfo::exists(docs));
    EXPECT_EQ(f->memStatus->toPlainText(), QString());
    // The page is completed; the update ends there: no shortcuts, no connections.
    EXPECT_FALSE(P::StartInstall(*f));
    EXPECT_EQ(P::PageState(*f), psCopyData);
    ClickNext(*f);
    EXPECT_EQ(P::PageState(*f), psDone);
    EXPECT_EQ(f->lblFinish->text(),
              QStringLiteral("Экспресс установка прервана из-за ошибки. Для завершения нажмите "
                             "кнопку \"Готово\""));
    EXPECT_FALSE(QFileInfo::exists(settingsFolder + QStringLiteral("Connections.xml")));
    EXPECT_EQ(Read(settingsFolder + QStringLiteral("CommonSetting.xml")),
              QByteArray("<Options ExternalFileExts="));
}

TEST_F(UpdateRun, ExternalFileExtensionsMerge)
{
    struct Case
    {
        const char *name;
        QString stored; // file content; empty: no file
        QString fileName; // the spelling of an existing file
        QString package;
        QString expected; // the attribute afterwards; empty: no file written
    };
    const QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<Options Theme=\"Blue\"%1/>\n");
    const QList<Case> cases {
        {"union, trimmed, first spelling wins",
         xml.arg(QStringLiteral(" ExternalFileExts=\"pdf; doc\"")),
         QStringLiteral("CommonSetting.xml"), QStringLiteral("xls;PDF"),
         QStringLiteral("doc;pdf;xls")},
        {"stored list cleaned by an empty package list",
         xml.arg(QStringLiteral(" ExternalFileExts=\" xls ;;DOC;doc; \"")),
         QStringLiteral("CommonSetting.xml"), QStringLiteral(";;"), QStringLiteral("DOC;xls")},
        {"no stored attribute", xml.arg(QString()), QStringLiteral("CommonSetting.xml"),
         QStringLiteral(" dwg ;\"a;b\";x\"y"), QStringLiteral("\"a;b\";dwg;\"x\"\"y\"")},
        {"Cyrillic sorted by the locale, case ignored", xml.arg(QString()),
         QStringLiteral("CommonSetting.xml"), QStringLiteral("ЯЯ;бб;Аа;ББ"),
         QStringLiteral("Аа;бб;ЯЯ")},
        {"file spelled with capital XML", xml.arg(QStringLiteral(" ExternalFileExts=\"txt\"")),
         QStringLiteral("CommonSetting.XML"), QStringLiteral("pdf"), QStringLiteral("pdf;txt")},
        {"no file yet", QString(), QString(), QStringLiteral("xls;pdf"), QStringLiteral("pdf;xls")},
        {"only blanks and separators, no file", QString(), QString(), QStringLiteral(" ; ;; "),
         QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(settingsFolder).removeRecursively();
        box.MakeDir(settingsFolder);
        const QString existing = settingsFolder + c.fileName;
        if (!c.stored.isEmpty())
            box.WriteFile(existing, c.stored.toUtf8());
        Settings(QStringLiteral("[CommonSettings.XML]\nExternalFileExts=%1\n").arg(c.package));
        TMessageBoxAnswerer answerer;
        auto f = MakeForm();
        RunCopy(*f);
        EXPECT_TRUE(answerer.Boxes().isEmpty());

        const QStringList files = QDir(settingsFolder).entryList(QDir::Files);
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(files.isEmpty()) << files.join(u',').toStdString();
            continue;
        }
        // One file, under the spelling it had (a new one under the client's own).
        const QString written = settingsFolder
            + (c.stored.isEmpty() ? QStringLiteral("CommonSetting.xml") : c.fileName);
        EXPECT_EQ(files, QStringList {QFileInfo(written).fileName()});
        TXMLDocument document;
        LoadXMLFile(document, written);
        TXMLNode options = document.DocumentElement();
        ASSERT_TRUE(options);
        EXPECT_EQ(NodeName(options), QStringLiteral("Options"));
        EXPECT_EQ(GetAttrText(options, QStringLiteral("ExternalFileExts")), c.expected);
        // Nothing else of the file changes.
        EXPECT_EQ(GetAttrText(options, QStringLiteral("Theme")),
                  c.stored.isEmpty() ? QString() : QStringLiteral("Blue"));
    }
}

TEST_F(UpdateRun, ShortcutsAreNamedAfterLinkNameFolderOrFile)
{
    box.WriteFile(docSrc + QStringLiteral("Сметы/2025/Смета.xml"), "estimate");
    box.WriteFile(docSrc + QStringLiteral("Сметы/linkname.txt"),
                  EncodeText(QStringLiteral("Примеры смет\r\nвторая строка\r\n"),
                             TTextEncoding::Utf16LE, true));
    box.WriteFile(docSrc + QStringLiteral("Формы/linkname.txt"),
                  Win1251::Encode(QStringLiteral("Формы КС\r\n")));
    box.WriteFile(docSrc + QStringLiteral("Формы/КС-2.xml"), "form");
    box.WriteFile(docSrc + QStringLiteral("Пустая/linkname.txt"), QByteArray());
    box.WriteFile(docSrc + QStringLiteral("Пустая/x.txt"), "x");
    box.WriteFile(docSrc + QStringLiteral("Шаблоны/Акт.txt"), "act");
    box.WriteFile(docSrc + QStringLiteral("Справка.txt"), "help");
    // The same name twice: a folder "Справка.txt" deeper in the tree; the tree lists
    // folders before files, so the top-level file's link comes last and stays.
    box.WriteFile(docSrc + QStringLiteral("Шаблоны/Справка.txt/readme"), "r");
    Settings(
        QStringLiteral("[links]\nshowdialog=0\n1=Сметы\n2=Формы\\\n3=Пустая\n4=Шаблоны\\Акт.txt\n"
                       "5=Справка.txt\n6=Шаблоны\\Справка.txt\n"));
    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    RunCopy(*f);
    ClickNext(*f); // the shortcuts page is passed over: straight to the connections page
    EXPECT_EQ(P::PageState(*f), psConnections);
    EXPECT_TRUE(answerer.Boxes().isEmpty());

    const QString desktop = box.DesktopDir() + u'/';
    struct Expected
    {
        QString link;
        QString target;
    };
    const QList<Expected> expected {
        {QStringLiteral("Примеры смет.desktop"), docs + QStringLiteral("Сметы")},
        {QStringLiteral("Формы КС.desktop"), docs + QStringLiteral("Формы")},
        {QStringLiteral("Пустая.desktop"), docs + QStringLiteral("Пустая")},
        {QStringLiteral("Акт.txt.desktop"), docs + QStringLiteral("Шаблоны/Акт.txt")},
        {QStringLiteral("Справка.txt.desktop"), docs + QStringLiteral("Справка.txt")},
    };
    QStringList names = QDir(desktop).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    QStringList expectedNames;
    for (const Expected &e : expected)
        expectedNames << e.link;
    expectedNames.sort();
    EXPECT_EQ(names, expectedNames);
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.link.toStdString());
        EXPECT_EQ(PlatformReadShellLinkTarget(desktop + e.link), e.target);
        EXPECT_EQ(ModeOf(desktop + e.link) & 0100, mode_t(0100));
    }
    // Recorded in tree order; the name made twice is listed twice.
    const QStringList list = P::ShortCutList(*f);
    EXPECT_EQ(list.size(), 6);
    EXPECT_EQ(list.count(desktop + QStringLiteral("Справка.txt.desktop")), 2);
    // The package's linkname.txt files were never copied.
    EXPECT_FALSE(QFileInfo::exists(docs + QStringLiteral("Сметы/linkname.txt")));
}

TEST_F(UpdateRun, HostileLinkNameIsRefused)
{
    const QList<QByteArray> hostile {"../../../evil", "/tmp/evil", "..", "a/b"};
    for (const QByteArray &name : hostile) {
        SCOPED_TRACE(name.toStdString());
        QDir(program + QStringLiteral("/QuorixData")).removeRecursively();
        box.WriteFile(docSrc + QStringLiteral("Папка/linkname.txt"), name + "\r\n");
        box.WriteFile(docSrc + QStringLiteral("Папка/a.txt"), "a");
        Settings(QStringLiteral("[links]\n1=Папка\n"));
        TMessageBoxAnswerer answerer({QMessageBox::Ok});
        auto f = MakeForm();
        RunCopy(*f);
        ClickNext(*f);
        ClickNext(*f);
        ASSERT_EQ(answerer.Boxes().size(), 1);
        EXPECT_EQ(answerer.Boxes().first().Text,
                  QStringLiteral("Недопустимое имя ярлыка: \"%1\"").arg(QString::fromUtf8(name)));
        EXPECT_TRUE(P::ShortCutList(*f).isEmpty());
        EXPECT_TRUE(
            QDir(box.DesktopDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(box.Path(QStringLiteral("evil.desktop"))));
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/evil.desktop")));
    }
}

// The program folder holds the client, the package and the settings; no client is
// registered.
class PortableUpdateRun : public UpdateRun
{
protected:
    void SetUp() override
    {
        UpdateRun::SetUp();
        QFile::remove(box.ConfigDir() + QStringLiteral("/Vorno/HKLM.reg"));
        WritePeWithVersion(program + QStringLiteral("/VVelta.exe"), 6, 0, 0, 1);
        programFolder = std::make_unique<TProgramFolderOverride>(program);
        args = std::make_unique<TCommandLineOverride>(
            QStringList {QStringLiteral("EasySetup"), QStringLiteral("-Portable")});
    }

    std::unique_ptr<TProgramFolderOverride> programFolder;
    std::unique_ptr<TCommandLineOverride> args;
};

TEST_F(PortableUpdateRun, UpdatesTheProgramFolder)
{
    box.WriteFile(clientSrc + QStringLiteral("Settings/Ribbon.xml"), "ribbon");
    box.WriteFile(docSrc + QStringLiteral("Мои Велты/a.txt"), "a");
    box.WriteFile(program + QStringLiteral("/Мои Велты/a.txt"), "old a");

    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    RunCopy(*f);
    EXPECT_TRUE(answerer.Boxes().isEmpty());
    EXPECT_EQ(P::VeltaCommonFolder(*f), program + u'/');
    EXPECT_EQ(P::VeltaAppFolder(*f), program + u'/');
    EXPECT_EQ(Read(program + QStringLiteral("/Settings/Ribbon.xml")), QByteArray("ribbon"));
    EXPECT_EQ(Read(program + QStringLiteral("/Мои Велты/a.txt")), QByteArray("a"));
    EXPECT_EQ(Read(P::BackUpAppFolder(*f) + QStringLiteral("Мои Велты/a.txt")),
              QByteArray("old a"));
    EXPECT_TRUE(P::BackUpAppFolder(*f).startsWith(program + QStringLiteral("/ZudozevAzidud/")));
    // Nothing went to the registered places.
    EXPECT_FALSE(QFileInfo::exists(common));
    EXPECT_FALSE(QFileInfo::exists(docs));

    P::RestoreData(*f);
    EXPECT_EQ(Read(program + QStringLiteral("/Мои Велты/a.txt")), QByteArray("old a"));
    EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("/Settings/Ribbon.xml")));
}

// In portable mode both trees install into the program folder. A path both hold is
// saved once, as the original: the second tree's copy goes over the first tree's new
// file without a backup of it, and the rollback brings the original back.
TEST_F(PortableUpdateRun, PathInBothTreesKeepsTheOriginalInTheBackup)
{
    box.WriteFile(clientSrc + QStringLiteral("Общие/Same.txt"), "client");
    box.WriteFile(docSrc + QStringLiteral("Общие/Same.txt"), "documents");
    const QString target = box.WriteFile(program + QStringLiteral("/Общие/Same.txt"), "original");

    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    RunCopy(*f);
    EXPECT_TRUE(answerer.Boxes().isEmpty());
    const QString backup = P::BackUpCommonFolder(*f);
    EXPECT_EQ(P::BackUpAppFolder(*f), backup);
    const QString N = QStringLiteral("Общие/Same.txt");
    EXPECT_EQ(Log(*f),
              QStringList({FolderCreated(backup + QStringLiteral("Общие/")), BackedUp(N),
                           Updated(N), Updated(N)})
                  + Summary(4));
    EXPECT_EQ(Read(target), QByteArray("documents"));
    EXPECT_EQ(Read(backup + N), QByteArray("original"));

    P::RestoreData(*f);
    EXPECT_EQ(Read(target), QByteArray("original"));
    EXPECT_FALSE(QFileInfo::exists(backup));
}

TEST_F(UpdateRun, MappedCopyFailuresAreShownStepByStep)
{
    TMessageBoxAnswerer answerer(
        {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok});
    auto f = MakeForm();
    const QString source = box.WriteFile(QStringLiteral("data/source.bin"), Pattern(70000, 4));

    EXPECT_FALSE(P::CopyFileMapped(*f, box.Path(QStringLiteral("data/missing.bin")),
                                   box.Path(QStringLiteral("data/dest.bin"))));
    EXPECT_FALSE(P::CopyFileMapped(*f, source, box.Path(QStringLiteral("no/such/dest.bin"))));
    // A file copied onto itself is refused, never truncated.
    EXPECT_FALSE(P::CopyFileMapped(*f, source, source));
    EXPECT_EQ(Read(source), Pattern(70000, 4));
    ASSERT_EQ(answerer.Boxes().size(), 3);
    EXPECT_EQ(answerer.Boxes()[0].Text, QStringLiteral("Step: 1 - ") + ErrorText(ENOENT));
    EXPECT_EQ(answerer.Boxes()[1].Text, QStringLiteral("Step: 2 - ") + ErrorText(ENOENT));
    EXPECT_EQ(answerer.Boxes()[2].Text, QStringLiteral("Step: 2 - ") + ErrorText(EINVAL));
    for (const auto &shown : answerer.Boxes()) {
        EXPECT_EQ(shown.Icon, QMessageBox::NoIcon);
        EXPECT_EQ(shown.ButtonTexts, QStringList {QStringLiteral("OK")});
    }

    // A longer destination ends exactly as the source, an empty source empties it.
    const QString longer = box.WriteFile(QStringLiteral("data/longer.bin"), Pattern(300000, 5));
    EXPECT_TRUE(P::CopyFileMapped(*f, source, longer));
    EXPECT_EQ(Read(longer), Pattern(70000, 4));
    const QString empty = box.WriteFile(QStringLiteral("data/empty.bin"), QByteArray());
    EXPECT_TRUE(P::CopyFileMapped(*f, empty, longer));
    EXPECT_EQ(QFileInfo(longer).size(), 0);
    EXPECT_EQ(answerer.Boxes().size(), 3);

    // A write that fails: the multi-line message with its heading; what was written stays.
    EXPECT_FALSE(P::CopyFileMapped(*f, source, QStringLiteral("/dev/full")));
    ASSERT_EQ(answerer.Boxes().size(), 4);
    EXPECT_EQ(answerer.Boxes()[3].Text,
              QStringLiteral("Ошибка при записи:\r\n") + ErrorText(ENOSPC)
                  + QStringLiteral("\r\nТекущая позиция = 0\r\nразмер текущего блока = 65536\r\n"
                                   "Общий размер блока = 65536\r\nРазмер файла = 70000"));

    // A source cut short while it is copied: the view of the missing part fails.
    const QString shrinking =
        box.WriteFile(QStringLiteral("data/shrinking.bin"), Pattern(200000, 6));
    answerer.Answer(QMessageBox::Ok);
    f->SetProcessMessagesHook([&] { ::truncate(QFile::encodeName(shrinking).constData(), 70000); });
    EXPECT_FALSE(P::CopyFileMapped(*f, shrinking, box.Path(QStringLiteral("data/partial.bin"))));
    f->SetProcessMessagesHook({});
    ASSERT_EQ(answerer.Boxes().size(), 5);
    EXPECT_EQ(answerer.Boxes()[4].Text,
              ErrorText(EIO)
                  + QStringLiteral("\r\nТекущая позиция = 65536\r\n"
                                   "размер текущего блока = 65536\r\nОбщий размер блока = 65536\r\n"
                                   "Размер файла = 200000"));
    EXPECT_EQ(QFileInfo(box.Path(QStringLiteral("data/partial.bin"))).size(), 65536);

    // A cancelled copy deletes what it wrote.
    P::SetBreakInstall(*f, true);
    EXPECT_FALSE(P::CopyFileMapped(*f, source, box.Path(QStringLiteral("data/dest.bin"))));
    EXPECT_FALSE(QFileInfo::exists(box.Path(QStringLiteral("data/dest.bin"))));
    EXPECT_EQ(answerer.Boxes().size(), 5);
}

TEST_F(UpdateRun, PackageListAndDocumentTree)
{
    // Tree 1: folders A and C, files b.txt and d.txt, in whatever order the file system
    // lists them; skipped names; a long path; tree 0: one file.
    for (const QString &name : {QStringLiteral("A"), QStringLiteral("C")}) {
        box.WriteFile(docSrc + name + QStringLiteral("/inner.txt"), "i");
        box.MakeDir(docSrc + name + QStringLiteral("/Sub"));
    }
    box.WriteFile(docSrc + QStringLiteral("b.txt"), "b");
    box.WriteFile(docSrc + QStringLiteral("d.txt"), "d");
    box.WriteFile(docSrc + QStringLiteral("A/linkname.txt"), "Имя");
    box.WriteFile(docSrc + QStringLiteral("A/LinkName.txt"), "copied like any file");
    box.WriteFile(docSrc + QStringLiteral(".vvdata/config.xml"), "<x/>");
    box.WriteFile(docSrc + QStringLiteral("C/.hidden"), "h");
    const QString longName = QString(150, u'x');
    box.WriteFile(docSrc + QStringLiteral("C/Sub/") + longName + u'/' + longName
                      + QStringLiteral(".txt"),
                  "long");
    box.WriteFile(clientSrc + QStringLiteral("Doc.ini"), "ini");
    Settings(QStringLiteral("[links]\n1=C\\Sub\n"));

    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    RunCopy(*f);

    // DataList: tree 0 first, then tree 1 in pre-order of the file system's order.
    QStringList expected {QStringLiteral("0:Doc.ini")};
    std::function<void(const QString &, const QString &)> walk = [&](const QString &folder,
                                                                     const QString &rel) {
        for (const QString &name : Enumerated(folder)) {
            if (name.startsWith(u'.') || name == u"linkname.txt")
                continue;
            expected << QStringLiteral("1:") + rel + name;
            if (QFileInfo(folder + name).isDir())
                walk(folder + name + u'/', rel + name + u'/');
        }
    };
    walk(docSrc, QString());
    EXPECT_EQ(P::DataList(*f), expected);

    // The tree: per folder, sub-folders in reverse listing order, then files in order.
    TVVCheckedTreeView *tree = f->tvShortCuts;
    std::function<QStringList(const QString &)> expectedChildren = [&](const QString &folder) {
        QStringList folders, files;
        for (const QString &name : Enumerated(folder)) {
            if (name.startsWith(u'.') || name == u"linkname.txt")
                continue;
            if (QFileInfo(folder + name).isDir())
                folders.prepend(name);
            else
                files << name;
        }
        return folders + files;
    };
    QStringList top;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        top << tree->topLevelItem(i)->text(0);
    EXPECT_EQ(top, expectedChildren(docSrc));
    for (QTreeWidgetItem *node : tree->Nodes()) {
        // Each node's data is its DataList entry.
        const int index = TVVCheckedTreeView::NodeData(node).toInt();
        EXPECT_TRUE(expected.value(index).endsWith(node->text(0))
                    || expected.value(index).size() > 200)
            << node->text(0).toStdString();
        EXPECT_GE(tree->ImageIndex(node), 0);
        EXPECT_EQ(tree->ImageIndex(node), tree->SelectedIndex(node));
    }
    // The automatic link checks the folder only and opens its ancestors.
    QTreeWidgetItem *c = tree->findItems(QStringLiteral("C"), Qt::MatchExactly).value(0);
    ASSERT_TRUE(c);
    QTreeWidgetItem *sub = nullptr;
    for (int i = 0; i < c->childCount(); ++i)
        if (c->child(i)->text(0) == u"Sub")
            sub = c->child(i);
    ASSERT_TRUE(sub);
    EXPECT_TRUE(tree->GetChecked(sub));
    EXPECT_FALSE(tree->GetChecked(c));
    EXPECT_FALSE(tree->GetChecked(sub->child(0)));
    EXPECT_TRUE(c->isExpanded());
    EXPECT_TRUE(sub->isExpanded());

    // A path of any length is installed (the 260-character cut is not this system's).
    EXPECT_EQ(
        Read(docs + QStringLiteral("C/Sub/") + longName + u'/' + longName + QStringLiteral(".txt")),
        QByteArray("long"));
    EXPECT_EQ(Read(docs + QStringLiteral("A/LinkName.txt")), QByteArray("copied like any file"));
    EXPECT_FALSE(QFileInfo::exists(docs + QStringLiteral("A/linkname.txt")));
    EXPECT_FALSE(QFileInfo::exists(docs + QStringLiteral(".vvdata")));
    EXPECT_FALSE(QFileInfo::exists(docs + QStringLiteral("C/.hidden")));
    EXPECT_TRUE(answerer.Boxes().isEmpty());
}

// The package's roots are found whatever their letter case, as the names of the
// settings file are: a folder the settings check is installed and gets its shortcut.
TEST_F(UpdateRun, PackageRootsAreFoundInAnyLetterCase)
{
    box.WriteFile(program + QStringLiteral("/quorixdata/CLIENT/Doc.ini"), "ini");
    const QString docRoot = program + QStringLiteral("/quorixdata/ВОРНО-велта/");
    box.WriteFile(docRoot + QStringLiteral("Папка/a.txt"), "a");
    box.WriteFile(docRoot + QStringLiteral("Папка/linkname.txt"),
                  EncodeText(QStringLiteral("Ярлык"), TTextEncoding::Utf8, true));
    Settings(QStringLiteral("[links]\n1=Папка\n"));
    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    RunCopy(*f);
    EXPECT_EQ(P::DataList(*f),
              QStringList({QStringLiteral("0:Doc.ini"), QStringLiteral("1:Папка"),
                           QStringLiteral("1:Папка/a.txt")}));
    EXPECT_EQ(Read(common + QStringLiteral("Doc.ini")), QByteArray("ini"));
    EXPECT_EQ(Read(docs + QStringLiteral("Папка/a.txt")), QByteArray("a"));
    ClickNext(*f);
    ClickNext(*f);
    EXPECT_EQ(P::ShortCutList(*f),
              QStringList {box.DesktopDir() + QStringLiteral("/Ярлык.desktop")});
    EXPECT_TRUE(answerer.Boxes().isEmpty());
}

TEST_F(UpdateRun, FolderLinkedIntoItselfIsListedOnce)
{
    box.WriteFile(docSrc + QStringLiteral("Loop/a.txt"), "a");
    ASSERT_EQ(::symlink("..", QFile::encodeName(docSrc + QStringLiteral("Loop/up")).constData()),
              0);
    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    RunCopy(*f);
    EXPECT_TRUE(P::DataList(*f).contains(QStringLiteral("1:Loop/a.txt")));
    EXPECT_LT(P::DataList(*f).size(), 10);
    EXPECT_TRUE(answerer.Boxes().isEmpty());
}

TEST_F(UpdateRun, ProgramFilesShowTheirOwnIcon)
{
    TPeImage pe;
    pe.Major = 6;
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    pe.Icons = {{16, 16, 32, png}};
    const QString exe = WriteBytes(box.Path(QStringLiteral("p/app.exe")), BuildPe(pe));
    const QString upper = WriteBytes(box.Path(QStringLiteral("p/APP.EXE")), BuildPe(pe));
    const QString plain = box.WriteFile(QStringLiteral("p/a.txt"), "a");
    const QString plain2 = box.WriteFile(QStringLiteral("p/b.txt"), "b");

    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    TVVImageList *images = f->tvShortCuts->Images();
    const int before = images->Count();
    EXPECT_EQ(P::ImageListCount(*f), before);
    const int own1 = P::GetIconIndex(*f, exe);
    const int own2 = P::GetIconIndex(*f, exe);
    EXPECT_NE(own1, own2); // each program file's icon is appended
    EXPECT_EQ(images->Icon(own1).pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));
    // Other files share one image per kind; capitals get the theme's icon.
    const int text1 = P::GetIconIndex(*f, plain);
    EXPECT_EQ(P::GetIconIndex(*f, plain2), text1);
    const int exeUpper = P::GetIconIndex(*f, upper);
    EXPECT_NE(exeUpper, own1);
    EXPECT_EQ(P::GetIconIndex(*f, upper), exeUpper);
    EXPECT_EQ(P::GetIconIndex(*f, box.Path(QStringLiteral("p"))),
              P::GetIconIndex(*f, box.DocumentsDir()));
    EXPECT_GE(images->Count(), before + 5);
}

// The icons a run appends to the tree's image list are given back when the window goes;
// those the list held before stay.
TEST_F(UpdateRun, IconsAddedByTheRunAreReleasedWithTheWindow)
{
    box.WriteFile(docSrc + QStringLiteral("Папка/a.txt"), "a");
    box.WriteFile(docSrc + QStringLiteral("b.xml"), "b");
    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    const TVVImageList *images = f->tvShortCuts->Images();
    const int before = images->Count();
    QList<qint64> kept;
    for (int i = 0; i < before; ++i)
        kept << images->Icon(i).cacheKey();
    RunCopy(*f);
    EXPECT_GE(images->Count(), before + 3); // a folder, a text and an XML file

    // The tree outlives the window here, so that its list can be looked at afterwards.
    std::unique_ptr<TVVCheckedTreeView> tree(f->tvShortCuts);
    tree->setParent(nullptr);
    f.reset();
    ASSERT_EQ(tree->Images()->Count(), before);
    for (int i = 0; i < before; ++i)
        EXPECT_EQ(tree->Images()->Icon(i).cacheKey(), kept[i]);
}

TEST_F(UpdateRun, FilesThatCannotBeRestoredAreNamed)
{
    box.WriteFile(clientSrc + QStringLiteral("a.txt"), "new a");
    box.WriteFile(clientSrc + QStringLiteral("b.txt"), "new b");
    box.WriteFile(common + QStringLiteral("a.txt"), "old a");
    box.WriteFile(common + QStringLiteral("b.txt"), "old b");
    TMessageBoxAnswerer answerer({QMessageBox::Ok});
    auto f = MakeForm();
    RunCopy(*f);
    // Something took the place of a.txt meanwhile that a file cannot replace.
    QFile::remove(common + QStringLiteral("a.txt"));
    box.MakeDir(common + QStringLiteral("a.txt"));
    P::RestoreData(*f);

    ASSERT_EQ(answerer.Boxes().size(), 1);
    const QStringList lines = answerer.Boxes().first().Text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("Не удалось вернуть из резервной копии следующие файлы:"));
    EXPECT_TRUE(lines[1].startsWith(common + QStringLiteral("a.txt: "))) << lines[1].toStdString();
    // The rest is restored; what could not be stays in the backup.
    EXPECT_EQ(Read(common + QStringLiteral("b.txt")), QByteArray("old b"));
    EXPECT_EQ(Read(P::BackUpCommonFolder(*f) + QStringLiteral("a.txt")), QByteArray("old a"));
}

TEST_F(UpdateRun, LinkInTheClientFolderIsNeverWrittenThrough)
{
    box.WriteFile(clientSrc + QStringLiteral("Doc.ini"), "new");
    box.MakeDir(common);
    const QString outside = box.Path(QStringLiteral("outside.ini"));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(common + QStringLiteral("Doc.ini")).constData()),
              0);
    TMessageBoxAnswerer answerer({QMessageBox::Ok});
    auto f = MakeForm();
    RunCopy(*f);
    EXPECT_FALSE(QFileInfo::exists(outside));
    EXPECT_EQ(Log(*f), QStringList({CopyFailed(QStringLiteral("Doc.ini"))}) + Summary(1, 1));
    ASSERT_EQ(answerer.Boxes().size(), 1);
    EXPECT_EQ(answerer.Boxes().first().Text, QStringLiteral("Step: 2 - ") + ErrorText(ELOOP));
}

TEST_F(UpdateRun, CancelOnTheShortcutsPageUndoesTheRunAndMakesNoShortcut)
{
    box.WriteFile(docSrc + QStringLiteral("Сметы/a.txt"), "new a");
    box.WriteFile(docs + QStringLiteral("Сметы/a.txt"), "old a");
    box.WriteFile(docSrc + QStringLiteral("b.txt"), "b");
    Settings(QStringLiteral("[links]\n1=Сметы\n2=b.txt\n"));
    TMessageBoxAnswerer answerer({QMessageBox::Yes});
    auto f = MakeForm();
    RunCopy(*f);
    ClickNext(*f);
    ASSERT_EQ(P::PageState(*f), psShortCuts);
    QTest::mouseClick(f->lblCancel, Qt::LeftButton);

    ASSERT_EQ(answerer.Boxes().size(), 1);
    EXPECT_EQ(P::PageState(*f), psConnections);
    EXPECT_EQ(Read(docs + QStringLiteral("Сметы/a.txt")), QByteArray("old a"));
    // The file the run added went with the rest of it.
    EXPECT_FALSE(QFileInfo::exists(docs + QStringLiteral("b.txt")));
    // The run is being undone: the checked entries get no shortcuts.
    EXPECT_TRUE(P::ShortCutList(*f).isEmpty());
    EXPECT_TRUE(QDir(box.DesktopDir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}
