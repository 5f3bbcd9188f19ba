// The update engine driven without any window, as the unattended command line drives
// it: the steps of a run in order, what it reports, and its rollback.

#include "EngineRun.h"
#include "ShellLink.h"
#include "Vv.DocSite.h"
#include "Vv_OptionsStorage.h"
#include "Vv_Storage.Registration.h"

#include <gtest/gtest.h>

namespace {

// Wraps s in double quotes, the way the log shows a created directory's path.
QString Q(const QString &s)
{
    return u'"' + s + u'"';
}

} // namespace

// The fixture adds nothing to TEngineRun: box, reporter, the folder paths, MakeEngine and RunCopy
// used below all come from it.
class UpdateEngine : public TEngineRun
{
};

TEST_F(UpdateEngine, WholeRunWithoutAWindowThenRollback)
{
    RegisterConnectionClasses();
    // The client's copy differs from the one in common, so the run must both back up the old file
    // and overwrite it.
    box.WriteFile(clientSrc + QStringLiteral("Templates/Doc.ini"), "new ini");
    box.WriteFile(common + QStringLiteral("Templates/Doc.ini"), "old ini");
    box.WriteFile(docSrc + QStringLiteral("Сметы/a.txt"), "estimate");
    // Written in Windows-1251 with a CRLF ending; the shortcut checked below is named after this
    // text without the line break.
    box.WriteFile(docSrc + QStringLiteral("Сметы/linkname.txt"),
                  Win1251::Encode(QStringLiteral("Примеры смет\r\n")));
    // Сметы is listed both as a link and as a connection, and DocSiteHost is added as a second
    // connection.
    Settings(QStringLiteral("[links]\n1=Сметы\n[connections]\n1=Сметы\n2=%1\n").arg(DocSiteHost));
    // Snapshot of common taken before the run; the rollback must return the tree exactly to it.
    const QStringList commonBefore = Tree(common);

    auto engine = MakeEngine();
    RunCopy(*engine);
    const QString backup = engine->BackUpCommonFolder();
    // The backup folder is created inside common itself, which is why the rollback must remove it
    // for the tree to match the snapshot.
    EXPECT_TRUE(backup.startsWith(common + QStringLiteral("ZudozevAzidud/")));
    EXPECT_EQ(reporter.Log,
              QStringList({QStringLiteral("Создана директория ") + Q(backup + "Templates/"),
                           QStringLiteral("Файл \"Templates/Doc.ini\" сохранен в бэкапе."),
                           QStringLiteral("Файл \"Templates/Doc.ini\" обновлен."),
                           QStringLiteral("Создана директория ") + Q(docs + "Сметы/"),
                           QStringLiteral("Файл \"Сметы/a.txt\" добавлен."),
                           QStringLiteral("Все файлы обновлены."),
                           QStringLiteral("Количество обновленных файлов: 4"), QString(),
                           QStringLiteral("Для продолжения нажмите \"Далее>\"")}));
    // The progress counters must agree with the count printed in the log.
    EXPECT_EQ(reporter.Done_, 4);
    EXPECT_EQ(reporter.Total_, 4);
    EXPECT_EQ(Read(common + QStringLiteral("Templates/Doc.ini")), QByteArray("new ini"));
    EXPECT_EQ(Read(backup + QStringLiteral("Templates/Doc.ini")), QByteArray("old ini"));
    EXPECT_EQ(Read(docs + QStringLiteral("Сметы/a.txt")), QByteArray("estimate"));

    // The package's choices, as a run without pages takes them.
    const QList<int> links = engine->AutoLinkEntries();
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(engine->EntryPath(links.first()), QStringLiteral("Сметы"));
    engine->CreateShortCuts(links);
    const QString link = box.DesktopDir() + QStringLiteral("/Примеры смет.desktop");
    EXPECT_EQ(engine->ShortCutList().ToStringList(), QStringList {link});
    EXPECT_EQ(PlatformReadShellLinkTarget(link), docs + QStringLiteral("Сметы"));

    const QList<int> connections = engine->AutoConnectionEntries();
    // The connections are the link's entry followed by the DocSiteEntry value, in that order.
    EXPECT_EQ(connections, (QList<int> {links.first(), TUpdateEngine::DocSiteEntry}));
    engine->RegisterConnections(connections);
    const IOptionsReaderPtr list =
        TOptionsStorageFactory::CreateReader(settingsFolder + QStringLiteral("Connections.xml"))
            ->OpenSubkey("Connections");
    QStringList addresses;
    for (const QString &name : list->GetSubkeyNames())
        addresses << list->OpenSubkey(name)->ReadString("Address", "<none>");
    EXPECT_EQ(addresses, (QStringList {docs + QStringLiteral("Сметы"), QStringLiteral("<none>")}));
    // On failure, the streamed text shows every message the reporter collected.
    EXPECT_TRUE(reporter.Messages.isEmpty()) << reporter.Messages.join(u'\n').toStdString();

    // The rollback leaves no backup folder behind.
    engine->RestoreData();
    // An equal tree means Doc.ini holds "old ini" again and the backup folder is gone.
    EXPECT_EQ(Tree(common), commonBefore);
    // The rollback also deletes the desktop shortcut it created.
    EXPECT_FALSE(QFileInfo::exists(link));
}

// Cancel is triggered from inside the reporter's Yield callback, which runs while the copy is in
// progress.
TEST_F(UpdateEngine, CancelFromTheReporterStopsTheCopyAndTheRollbackUndoesIt)
{
    for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
        box.WriteFile(clientSrc + name, QByteArray("new ") + name);
        box.WriteFile(common + name, QByteArray("old ") + name);
    }
    const QStringList before = Tree(common);
    auto engine = MakeEngine();
    int files = 0;
    // The log-size test guards the increment, so files counts only yields after the first file,
    // and Cancel is called once at most.
    reporter.OnYield = [&] {
        // After the first file is installed.
        if (reporter.Log.size() >= 2 && ++files == 1)
            engine->Cancel();
    };
    RunCopy(*engine);
    // BreakInstall reports that the run was cancelled.
    EXPECT_TRUE(engine->BreakInstall());
    EXPECT_FALSE(reporter.Log.contains(QStringLiteral("Все файлы обновлены.")));
    // Fewer than three files done shows the copy stopped before the end.
    EXPECT_LT(reporter.Done_, 3);
    engine->RestoreData();
    EXPECT_EQ(Tree(common), before);
    // No shortcut is made once the run is cancelled.
    engine->CreateShortCuts({0});
    EXPECT_EQ(engine->ShortCutList().Count(), 0);
}

TEST_F(UpdateEngine, WithoutAnInstalledClientNothingIsNamed)
{
    // Deleting this file leaves the engine nothing to detect the client from.
    QFile::remove(box.ConfigDir() + QStringLiteral("/Vorno/HKLM.reg"));
    auto engine = MakeEngine();
    EXPECT_FALSE(engine->DetectClient());
    // Without a detected client, no common folder is named.
    EXPECT_TRUE(engine->VeltaCommonFolder().isEmpty());
    // A rollback before anything was named touches nothing.
    engine->RestoreData();
    // An empty message list shows the rollback reported nothing.
    EXPECT_TRUE(reporter.Messages.isEmpty());
}
