// The client's common settings through a run (a client that never ran, a cancel that
// puts them back) and the desktop shortcuts a run makes (refused names, names already
// taken on the desktop).

#include "Common.SysUtils.h"
#include "Common.XMLUtils.h"
#include "EngineRun.h"
#include "ShellLink.h"
#include "UpdatePreview.h"

#include <QDir>
#include <QMap>

#include <gtest/gtest.h>

class ClientSettings : public TEngineRun
{
protected:
    QString SettingsFile() const { return settingsFolder + QStringLiteral("CommonSetting.xml"); }
    // An engine whose next step merges the package's extension "pdf"; null when it
    // finds no client.
    std::unique_ptr<TUpdateEngine> EngineBeforeTheMerge()
    {
        Settings(QStringLiteral("[CommonSettings.XML]\nExternalFileExts=pdf\n"));
        auto engine = MakeEngine();
        if (!engine->DetectClient())
            return nullptr;
        engine->NameBackupFolders();
        engine->ScanPackage();
        return engine;
    }
};

TEST_F(ClientSettings, ANeverStartedClientGetsItsSettingsFolderAndTheUpdate)
{
    ASSERT_FALSE(QFileInfo::exists(settingsFolder));
    const QString parent = QFileInfo(settingsFolder.chopped(1)).path();
    const bool parentExisted = QFileInfo::exists(parent);
    box.WriteFile(clientSrc + QStringLiteral("Doc.ini"), "new");
    Settings(QStringLiteral("[CommonSettings.XML]\nExternalFileExts=pdf;dwg\n"));
    auto engine = MakeEngine();
    RunCopy(*engine);
    EXPECT_EQ(Read(common + QStringLiteral("Doc.ini")), QByteArray("new"));
    EXPECT_TRUE(reporter.Log.contains(QStringLiteral("Все файлы обновлены.")));
    const QByteArray written = Read(SettingsFile());
    EXPECT_TRUE(written.contains("ExternalFileExts=\"dwg;pdf\"")) << written.toStdString();

    // A cancel takes the file back, and the folders made for it.
    engine->RestoreData();
    EXPECT_FALSE(QFileInfo::exists(SettingsFile()));
    EXPECT_FALSE(QFileInfo::exists(settingsFolder));
    EXPECT_EQ(QFileInfo::exists(parent), parentExisted);
    EXPECT_TRUE(reporter.Messages.isEmpty()) << reporter.Messages.join(u'\n').toStdString();
}

TEST_F(ClientSettings, ACancelPutsTheSettingsBackAsTheyWere)
{
    const QByteArray original = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
                                "<Options ExternalFileExts=\"doc\" Other=\"1\">\n"
                                "  <!-- the client's own -->\n  <Window Left=\"3\"/>\n"
                                "</Options>\n";
    box.WriteFile(SettingsFile(), original);
    box.WriteFile(clientSrc + QStringLiteral("Doc.ini"), "new");
    box.WriteFile(common + QStringLiteral("Doc.ini"), "old");
    Settings(QStringLiteral("[CommonSettings.XML]\nExternalFileExts=pdf\n"));
    const QStringList commonBefore = Tree(common);

    auto engine = MakeEngine();
    RunCopy(*engine);
    EXPECT_TRUE(Read(SettingsFile()).contains("ExternalFileExts=\"doc;pdf\""));
    // The original is kept with the run's backup, beside its folder.
    const QString saved =
        engine->BackUpCommonFolder().chopped(1) + QStringLiteral(".CommonSetting.xml");
    EXPECT_EQ(Read(saved), original);

    engine->RestoreData();
    EXPECT_EQ(Read(SettingsFile()), original);
    EXPECT_FALSE(QFileInfo::exists(saved));
    // Nothing of the run is left in the client's folder, no empty backup folder either.
    EXPECT_EQ(Tree(common), commonBefore);
    // A second rollback changes nothing.
    engine->RestoreData();
    EXPECT_EQ(Read(SettingsFile()), original);
    EXPECT_TRUE(reporter.Messages.isEmpty()) << reporter.Messages.join(u'\n').toStdString();
}

TEST_F(ClientSettings, SettingsThatDeclareAnEntityAreABrokenFileLeftAsTheyAre)
{
    // An attribute repeating an entity of 10 000 characters: gigabytes once expanded.
    QByteArray bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE Options [\n<!ENTITY e0 \""
        + QByteArray(100, 'x') + "\">\n<!ENTITY e1 \"" + QByteArray("&e0;").repeated(10)
        + "\">\n<!ENTITY e2 \"" + QByteArray("&e1;").repeated(10)
        + "\">\n]>\n<Options ExternalFileExts=\"";
    while (bomb.size() < 300 * 1024)
        bomb += "&e2;";
    bomb += "\"/>\n";
    box.WriteFile(SettingsFile(), bomb);
    auto engine = EngineBeforeTheMerge();
    ASSERT_TRUE(engine);
    try {
        engine->MergeExternalFileExts();
        FAIL() << "the file was accepted";
    } catch (const EInvalidXMLFile &e) {
        EXPECT_TRUE(e.Message().startsWith(
            QStringLiteral("Ошибка при загрузке файла \"%1\"\r\n").arg(SettingsFile())));
    }
    EXPECT_EQ(Read(SettingsFile()), bomb);
    EXPECT_FALSE(QFileInfo::exists(engine->BackUpCommonFolder().chopped(1)
                                   + QStringLiteral(".CommonSetting.xml")));
}

TEST_F(ClientSettings, TheRollbackLeavesNoEmptyBackupFolders)
{
    // Deep paths in both trees, and another run's backup that must stay.
    box.WriteFile(clientSrc + QStringLiteral("A/B/C/x.ini"), "new");
    box.WriteFile(common + QStringLiteral("A/B/C/x.ini"), "old");
    box.WriteFile(docSrc + QStringLiteral("Сметы/2024/a.txt"), "new");
    box.WriteFile(docs + QStringLiteral("Сметы/2024/a.txt"), "old");
    box.WriteFile(docs + QStringLiteral("ZudozevAzidud/earlier/Сметы/b.txt"), "earlier");
    const QStringList commonBefore = Tree(common);
    const QStringList docsBefore = Tree(docs);

    auto engine = MakeEngine();
    RunCopy(*engine);
    EXPECT_EQ(Read(engine->BackUpAppFolder() + QStringLiteral("Сметы/2024/a.txt")),
              QByteArray("old"));
    engine->RestoreData();
    EXPECT_EQ(Tree(common), commonBefore);
    EXPECT_EQ(Tree(docs), docsBefore);
}

class ShortCuts : public TEngineRun
{
protected:
    QString Desktop() const { return box.DesktopDir() + u'/'; }
    QStringList DesktopNames() const
    {
        QStringList names =
            QDir(box.DesktopDir())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }
};

TEST_F(ShortCuts, ARefusedNameIsToldAndTheOthersAreStillMade)
{
    const QList<QByteArray> refused {
        "../x", "/etc/passwd", "a/b", ".", "..", QString(200, u'я').toUtf8(), "a\tb", "ok\x01",
    };
    QString links = QStringLiteral("[links]\n");
    for (int i = 0; i < refused.size(); ++i) {
        const QString folder = QStringLiteral("Плохая%1").arg(i);
        box.WriteFile(docSrc + folder + QStringLiteral("/linkname.txt"), refused[i] + "\r\n");
        box.WriteFile(docSrc + folder + QStringLiteral("/a.txt"), "a");
        links += QStringLiteral("b%1=%2\n").arg(i).arg(folder);
    }
    box.WriteFile(docSrc + QStringLiteral("Хорошая/linkname.txt"), "Хорошая папка\r\n");
    box.WriteFile(docSrc + QStringLiteral("Хорошая/a.txt"), "a");
    box.WriteFile(docSrc + QStringLiteral("Справка.txt"), "help");
    Settings(links + QStringLiteral("g1=Хорошая\ng2=Справка.txt\n"));

    auto engine = MakeEngine();
    RunCopy(*engine);
    // A dry run's preview names the refused ones with the run's message.
    QStringList previewed;
    int planned = 0;
    for (const auto &plan : TUpdatePreview(*engine).ShortCuts(engine->AutoLinkEntries())) {
        if (plan.Refusal.isEmpty())
            ++planned;
        else
            previewed << plan.Refusal;
    }
    EXPECT_EQ(planned, 2);
    engine->CreateShortCuts(engine->AutoLinkEntries());
    EXPECT_EQ(engine->FailedShortCuts(), refused.size());

    // Each refused name on one line, as it is otherwise.
    QStringList expectedMessages;
    for (const QByteArray &name : refused)
        expectedMessages << QStringLiteral("Недопустимое имя ярлыка: \"")
                + EscapeControlChars(QString::fromUtf8(name)) + u'"';
    QStringList messages = reporter.Messages;
    messages.sort();
    expectedMessages.sort();
    previewed.sort();
    EXPECT_EQ(messages, expectedMessages);
    EXPECT_EQ(previewed, expectedMessages);
    EXPECT_EQ(DesktopNames(),
              QStringList({QStringLiteral("Справка.txt.desktop"),
                           QStringLiteral("Хорошая папка.desktop")}));
    EXPECT_EQ(engine->ShortCutList().Count(), 2);
    EXPECT_FALSE(QFileInfo::exists(box.Path(QStringLiteral("home/x.desktop"))));
}

TEST_F(ShortCuts, AnEntryTheRunDidNotMakeIsNeverReplaced)
{
    box.WriteFile(docSrc + QStringLiteral("Сметы/a.txt"), "a");
    box.WriteFile(docSrc + QStringLiteral("Акты/a.txt"), "a");
    Settings(QStringLiteral("[links]\n1=Сметы\n2=Акты\n"));
    // The user's own entries under the names the run would use, and a link elsewhere.
    box.WriteFile(Desktop() + QStringLiteral("Сметы.desktop"), "mine");
    box.WriteFile(Desktop() + QStringLiteral("Сметы (2).desktop"), "mine too");
    const QString elsewhere = box.WriteFile(QStringLiteral("elsewhere.txt"), "keep");
    ASSERT_TRUE(QFile::link(elsewhere, Desktop() + QStringLiteral("Акты.desktop")));

    auto engine = MakeEngine();
    RunCopy(*engine);
    // The preview of a dry run names the entries the run then makes.
    QStringList planned;
    for (const auto &plan : TUpdatePreview(*engine).ShortCuts(engine->AutoLinkEntries())) {
        EXPECT_TRUE(plan.Refusal.isEmpty()) << plan.Refusal.toStdString();
        EXPECT_FALSE(plan.Made);
        planned << plan.File;
    }
    planned.sort();
    EXPECT_EQ(planned,
              QStringList({Desktop() + QStringLiteral("Акты (2).desktop"),
                           Desktop() + QStringLiteral("Сметы (3).desktop")}));
    engine->CreateShortCuts(engine->AutoLinkEntries());
    QStringList made = engine->ShortCutList().ToStringList();
    made.sort();
    EXPECT_EQ(made, planned);
    EXPECT_TRUE(reporter.Messages.isEmpty()) << reporter.Messages.join(u'\n').toStdString();
    EXPECT_EQ(Read(Desktop() + QStringLiteral("Сметы.desktop")), QByteArray("mine"));
    EXPECT_EQ(Read(Desktop() + QStringLiteral("Сметы (2).desktop")), QByteArray("mine too"));
    EXPECT_EQ(Read(elsewhere), QByteArray("keep"));
    EXPECT_TRUE(QFileInfo(Desktop() + QStringLiteral("Акты.desktop")).isSymLink());
    EXPECT_EQ(PlatformReadShellLinkTarget(Desktop() + QStringLiteral("Сметы (3).desktop")),
              docs + QStringLiteral("Сметы"));
    EXPECT_EQ(PlatformReadShellLinkTarget(Desktop() + QStringLiteral("Акты (2).desktop")),
              docs + QStringLiteral("Акты"));

    // The run's own entries are made again in their place, and only they go on a cancel.
    engine->CreateShortCut(docs + QStringLiteral("Сметы"), QStringLiteral("Сметы (3)"));
    EXPECT_FALSE(QFileInfo::exists(Desktop() + QStringLiteral("Сметы (3) (2).desktop")));
    engine->RestoreData();
    EXPECT_EQ(DesktopNames(),
              QStringList({QStringLiteral("Акты.desktop"), QStringLiteral("Сметы (2).desktop"),
                           QStringLiteral("Сметы.desktop")}));
}

TEST_F(ShortCuts, AnEntryAsTheRunWouldWriteItIsKeptAndOnlyADifferentOneTakesANewName)
{
    const QString smety = docs + QStringLiteral("Сметы");
    const QString akty = docs + QStringLiteral("Акты");
    const struct
    {
        const char *what;
        // What lies on the desktop before the run: file name -> (target, name) of an
        // entry as the run writes it, or raw bytes.
        QList<QPair<QString, QPair<QString, QString>>> entries;
        QList<QPair<QString, QByteArray>> raw;
        // A link to the entry of the first name.
        bool linked;
        QString expectedFile;
        bool kept;
    } cases[] = {
        {"an earlier run's entry",
         {{u"Сметы.desktop"_qs, {smety, u"Сметы"_qs}}},
         {},
         false,
         u"Сметы.desktop"_qs,
         true},
        {"another target",
         {{u"Сметы.desktop"_qs, {akty, u"Сметы"_qs}}},
         {},
         false,
         u"Сметы (2).desktop"_qs,
         false},
        {"another name",
         {{u"Сметы.desktop"_qs, {smety, u"Мои сметы"_qs}}},
         {},
         false,
         u"Сметы (2).desktop"_qs,
         false},
        {"the entry with a line added",
         {},
         {{u"Сметы.desktop"_qs, QByteArray()}},
         false,
         u"Сметы (2).desktop"_qs,
         false},
        {"the user's entry, then an earlier run's",
         {{u"Сметы (2).desktop"_qs, {smety, u"Сметы"_qs}}},
         {{u"Сметы.desktop"_qs, "mine"}},
         false,
         u"Сметы (2).desktop"_qs,
         true},
        {"a link to an earlier run's entry",
         {{u"old.desktop"_qs, {smety, u"Сметы"_qs}}},
         {},
         true,
         u"Сметы (2).desktop"_qs,
         false},
    };
    box.WriteFile(docSrc + QStringLiteral("Сметы/a.txt"), "a");
    Settings(QStringLiteral("[links]\n1=Сметы\n"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The entries are written once the target is there, as after an earlier run (the
        // icon is the target's kind).
        auto engine = MakeEngine();
        RunCopy(*engine);
        QDir(box.DesktopDir()).removeRecursively();
        QDir().mkpath(box.DesktopDir());
        for (const auto &entry : c.entries)
            box.WriteFile(Desktop() + entry.first,
                          PlatformShellLinkText(entry.second.first, entry.second.second));
        for (const auto &entry : c.raw)
            box.WriteFile(Desktop() + entry.first,
                          entry.second.isEmpty()
                              ? PlatformShellLinkText(smety, u"Сметы"_qs) + "Comment=mine\n"
                              : entry.second);
        if (c.linked) {
            ASSERT_TRUE(
                QFile::link(Desktop() + u"old.desktop"_qs, Desktop() + u"Сметы.desktop"_qs));
        }
        QMap<QString, QByteArray> before;
        for (const QString &name : DesktopNames())
            before.insert(name, Read(Desktop() + name));

        const auto plans = TUpdatePreview(*engine).ShortCuts(engine->AutoLinkEntries());
        ASSERT_EQ(plans.size(), 1);
        EXPECT_EQ(plans.first().File, Desktop() + c.expectedFile);
        EXPECT_EQ(plans.first().Made, c.kept);
        engine->CreateShortCuts(engine->AutoLinkEntries());
        EXPECT_EQ(engine->FailedShortCuts(), 0);
        EXPECT_EQ(engine->KeptShortCuts(),
                  c.kept ? QStringList {Desktop() + c.expectedFile} : QStringList());
        EXPECT_EQ(engine->ShortCutList().ToStringList(),
                  c.kept ? QStringList() : QStringList {Desktop() + c.expectedFile});
        // What was on the desktop is as it was; a new entry was made only beside it.
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            EXPECT_EQ(Read(Desktop() + it.key()), it.value()) << it.key().toStdString();
        EXPECT_EQ(PlatformReadShellLinkTarget(Desktop() + c.expectedFile), smety);
        EXPECT_EQ(DesktopNames().size(), before.size() + (c.kept ? 0 : 1));
        // A rollback deletes only what the run made.
        engine->RestoreData();
        EXPECT_EQ(DesktopNames(), QStringList(before.keys()));
    }
}

TEST_F(ShortCuts, ANameThatLooksLikeAFormatKeepsItsTextOnACollision)
{
    // The number of a taken name is added to the name as it stands: "%2" or "%1" in the
    // name is text, never a place for the number.
    const QString names[] = {QStringLiteral("Шаблоны актов%2"), QStringLiteral("%1"),
                             QStringLiteral("a%1b%2"), QStringLiteral("100%")};
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        box.WriteFile(Desktop() + name + QStringLiteral(".desktop"), "mine");
        EXPECT_EQ(TUpdateEngine::FreeShortCutFile(name, docs + QStringLiteral("Сметы"), {}),
                  Desktop() + name + QStringLiteral(" (2).desktop"));
        box.WriteFile(Desktop() + name + QStringLiteral(" (2).desktop"), "mine too");
        EXPECT_EQ(TUpdateEngine::FreeShortCutFile(name, docs + QStringLiteral("Сметы"), {}),
                  Desktop() + name + QStringLiteral(" (3).desktop"));
    }
}

TEST_F(ClientSettings, AFolderThatCannotBeMadeIsNamedWithTheSystemsOwnError)
{
    // A file where the client's settings folder should be made: the error is the one the
    // system met there, not a fixed "access denied", and names the folder.
    box.WriteFile(QFileInfo(settingsFolder.chopped(1)).path(), "a file, not a folder");
    box.WriteFile(clientSrc + QStringLiteral("Doc.ini"), "new");
    auto engine = EngineBeforeTheMerge();
    ASSERT_TRUE(engine);
    try {
        engine->MergeExternalFileExts();
        FAIL() << "the settings were merged";
    } catch (const EOSError &e) {
        EXPECT_EQ(e.ErrorCode(), ENOTDIR);
        EXPECT_TRUE(e.Message().contains(SysErrorMessage(ENOTDIR))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(u'"' + settingsFolder.chopped(1) + u'"'))
            << e.Message().toStdString();
    }
}
