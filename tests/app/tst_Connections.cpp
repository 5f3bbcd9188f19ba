// Whole wizard runs through the real window (offscreen) in a sandbox with an installed
// client, from the greeting to the final page: the connections page built from the
// package's folders and the client's Connections.xml written at the end.

#include "ClientSandbox.h"
#include "Common.Encoding.h"
#include "EasySetupProbe.h"
#include "FormControls.h"
#include "MessageBoxAnswerer.h"
#include "Sandbox.h"
#include "VVCheckedTreeView.h"
#include "Vv.DocSite.h"
#include "Vv_OptionsStorage.h"
#include "Vv_Storage.ConnectionPool.h"
#include "Vv_Storage.FileSystemConnection.h"
#include "Vv_Storage.Registration.h"
#include "Vv_VeltaStorage.WebDAV.h"
#include "WizardRun.h"
#include "dlgEasySetup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>

#include <QTest>
#include <QTreeWidgetItem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using P = TEasySetupProbe;

namespace {

// An unreadable or missing file reads as "<missing>". A comparison failure then shows that the
// file was missing, rather than showing empty contents.
QByteArray Read(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

// One stored connection as the client will see it.
struct TStored
{
    // The four attributes these tests compare. The defaulted == compares all four in order.
    QString ClassID, Address, Caption, Usages;
    bool operator==(const TStored &) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints a TStored in failure messages,
// instead of printing raw bytes.
void PrintTo(const TStored &s, std::ostream *os)
{
    *os << "{" << s.ClassID.toStdString() << ", " << s.Address.toStdString() << ", "
        << s.Caption.toStdString() << ", " << s.Usages.toStdString() << "}";
}

// This returns the first node in Nodes() order whose first column equals caption, or nullptr. If
// two nodes share a caption, only the first is found.
QTreeWidgetItem *NodeByCaption(const TVVCheckedTreeView &tree, const QString &caption)
{
    for (QTreeWidgetItem *node : tree.Nodes()) {
        if (node->text(0) == caption)
            return node;
    }
    return nullptr;
}

} // namespace

class Connections : public TWizardRun
{
protected:
    // Through the greeting, copy and shortcuts pages to the connections page.
    static void ToConnectionsPage(TfrmEasySetup &f)
    {
        // The first Next starts the copy phase. The second ends it on the shortcuts page. Because
        // ASSERT only leaves this helper, callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ClickNext(f);
        ClickNext(f);
        ASSERT_EQ(P::PageState(f), psShortCuts);
        ClickNext(f);
        ASSERT_EQ(P::PageState(f), psConnections);
    }

    void SetUp() override
    {
        TWizardRun::SetUp();
        // A fatal failure in the base SetUp, such as an invalid sandbox, stops here before the
        // connection classes are registered.
        if (HasFatalFailure())
            return;
        RegisterConnectionClasses();
        // The client's connection list under DataHome, in the "Vorno/VornoVelta 6/Client/" layout
        // of the user's data folder.
        connectionsFile =
            box.DataHome() + QStringLiteral("/Vorno/VornoVelta 6/Client/Settings/Connections.xml");
    }

    // Next until the final page; the pages that are shown are passed by Next too.
    static void RunToTheEnd(TfrmEasySetup &f)
    {
        // At most five Next clicks are made, stopping at psDone, so a test does not need to count
        // the pages that settings pass over.
        for (int i = 0; i < 5 && P::PageState(f) != psDone; ++i)
            ClickNext(f);
        ASSERT_EQ(P::PageState(f), psDone);
    }

    // The connections stored in the client's file, in order.
    QList<TStored> Stored() const
    {
        QList<TStored> result;
        const IOptionsReaderPtr list =
            TOptionsStorageFactory::CreateReader(connectionsFile)->OpenSubkey("Connections");
        for (const QString &name : list->GetSubkeyNames()) {
            const IOptionsReaderPtr e = list->OpenSubkey(name);
            result.append({e->ReadString("ClassID", "<none>"), e->ReadString("Address", ""),
                           e->ReadString("Caption", ""), e->ReadString("Usages", "")});
        }
        return result;
    }

    QString connectionsFile;
};

TEST_F(Connections, FoldersFromTheSettingsWithBothPagesPassedOver)
{
    box.WriteFile(docSrc + QStringLiteral("Мои Велты/a.vv"), "a");
    box.WriteFile(docSrc + QStringLiteral("Сметы/2024/b.vv"), "b");
    box.WriteFile(docSrc + QStringLiteral("Шаблоны/c.txt"), "c");
    box.WriteFile(docSrc + QStringLiteral("Справка.txt"), "help");
    // The ini uses backslashes, "Мои Велты\" has a trailing separator, and "Нет такой" does not
    // exist in the package. Four names therefore give three connections.
    Settings(QStringLiteral("[links]\nshowdialog=0\n[connections]\nshowdialog=0\n"
                            "1=Сметы\\2024\n2=Мои Велты\\\n3=%1\n4=Нет такой\n")
                 .arg(DocSiteHost));
    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    ClickNext(*f); // the copy phase
    ASSERT_EQ(P::PageState(*f), psCopyData);
    // With showdialog=0 in both sections, one Next goes from the copy page straight to the final
    // page.
    ClickNext(*f); // both choice pages are passed over
    EXPECT_EQ(P::PageState(*f), psDone);
    EXPECT_FALSE(f->tvShortCuts->isVisible());
    EXPECT_TRUE(f->lblFinish->isVisible());

    QList<TStored> stored = Stored();
    ASSERT_EQ(stored.size(), 3);
    // The document site is the last node of the tree; the folders' order is the tree's.
    EXPECT_EQ(stored.takeLast(), (TStored {"VV.VornoSite.VeltaDocs", "", DocSiteHost, "Velta"}));
    // The folders are sorted by address, so the check does not depend on the order of the folder
    // tree.
    std::sort(stored.begin(), stored.end(),
              [](const TStored &a, const TStored &b) { return a.Address < b.Address; });
    EXPECT_EQ(stored,
              (QList<TStored> {
                  {"VV.Files", docs + "Мои Велты", "Мои Велты", "Velta"},
                  {"VV.Files", docs + "Сметы/2024", "2024", "Velta"},
              }));
    EXPECT_TRUE(answerer.Boxes().isEmpty());
}

TEST_F(Connections, OneFolderAndTheSiteGiveThisFile)
{
    box.WriteFile(docSrc + QStringLiteral("Мои Велты/a.vv"), "a");
    Settings(QStringLiteral("[connections]\nshowdialog=0\n1=Мои Велты\n2=%1\n").arg(DocSiteHost));
    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    RunToTheEnd(*f);

    // The identifiers are new on every run: they are checked for their form, then
    // replaced for the comparison of the rest.
    const QString text = DecodeText(Read(connectionsFile), TTextEncoding::Ansi);
    // The identifiers are 32 upper-case hexadecimal digits. There is one for each of the two
    // connections.
    const QRegularExpression uid(QStringLiteral("InstanceUID=\"([0-9A-F]{32})\""));
    EXPECT_EQ(text.count(uid), 2);
    QString masked = text;
    masked.replace(uid, QStringLiteral("InstanceUID=\"*\""));
    // The site entry has no Address attribute. The file also gets an empty NBTemplateLocation and
    // a default RegionInfo, though neither was written before.
    const QString expected =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
                       "<Options>\n"
                       "  <Connections>\n"
                       "    <Connection_1 Address=\"%1Мои Велты\" InstanceUID=\"*\" "
                       "Caption=\"Мои Велты\" Usages=\"Velta\" UseRecycleBin=\"False\" "
                       "ClassID=\"VV.Files\"/>\n"
                       "    <Connection_2 InstanceUID=\"*\" Caption=\"%2\" Usages=\"Velta\" "
                       "UseRecycleBin=\"False\" ClassID=\"VV.VornoSite.VeltaDocs\"/>\n"
                       "  </Connections>\n"
                       "  <NBTemplateLocation/>\n"
                       "  <RegionInfo Name=\"Нет данных\" ShortCode=\"-1\"/>\n"
                       "</Options>\n")
            .arg(docs, DocSiteHost);
    EXPECT_EQ(masked, expected);
    EXPECT_TRUE(answerer.Boxes().isEmpty());
}

TEST_F(Connections, ARefusedShortcutNameLeavesTheOtherShortcutsAndTheSettingsChecks)
{
    box.WriteFile(docSrc + QStringLiteral("Мои Велты/a.vv"), "a");
    // The refused name is reported without its CR LF. The box is answered with Ok, and Справка.txt
    // still gets its shortcut on the desktop.
    box.WriteFile(docSrc + QStringLiteral("Мои Велты/linkname.txt"), "../x\r\n");
    box.WriteFile(docSrc + QStringLiteral("Сметы/b.vv"), "b");
    box.WriteFile(docSrc + QStringLiteral("Справка.txt"), "help");
    Settings(QStringLiteral("[links]\n1=Мои Велты\n2=Справка.txt\n[connections]\n1=Сметы\n"));
    TMessageBoxAnswerer answerer({QMessageBox::Ok});
    auto f = MakeForm();
    ASSERT_NO_FATAL_FAILURE(ToConnectionsPage(*f));
    ASSERT_EQ(answerer.Boxes().size(), 1);
    EXPECT_EQ(answerer.Boxes().first().Text, QStringLiteral("Недопустимое имя ярлыка: \"../x\""));
    EXPECT_TRUE(QFileInfo::exists(box.DesktopDir() + QStringLiteral("/Справка.txt.desktop")));

    // The folder checked for its shortcut is not checked for a connection.
    const TVVCheckedTreeView &tree = *f->tvShortCuts;
    ASSERT_NE(NodeByCaption(tree, "Мои Велты"), nullptr);
    // The checks on the connections page come only from the [connections] section, so the folder
    // checked for a shortcut starts unchecked here.
    EXPECT_FALSE(tree.GetChecked(NodeByCaption(tree, "Мои Велты")));
    EXPECT_TRUE(tree.GetChecked(NodeByCaption(tree, "Сметы")));
    ClickNext(*f);
    ASSERT_EQ(P::PageState(*f), psDone);
    EXPECT_EQ(Stored(), (QList<TStored> {{"VV.Files", docs + "Сметы", "Сметы", "Velta"}}));
}

TEST_F(Connections, TheConnectionsPageShowsFoldersCheckedFromTheSettings)
{
    box.WriteFile(docSrc + QStringLiteral("Мои Велты/a.vv"), "a");
    box.WriteFile(docSrc + QStringLiteral("Сметы/2024/b.vv"), "b");
    box.WriteFile(docSrc + QStringLiteral("Справка.txt"), "help");
    // Checked on the shortcuts page, but not named for the connections page.
    Settings(QStringLiteral("[links]\n1=Мои Велты\n2=Справка.txt\n"
                            "[connections]\n1=Сметы\\2024\n"));
    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    ASSERT_NO_FATAL_FAILURE(ToConnectionsPage(*f));
    EXPECT_TRUE(f->tvShortCuts->isVisible());
    EXPECT_EQ(f->lblShortCuts->text(),
              QStringLiteral("Выберите папки которые необходимо подключить к Ворно Велте:"));

    const TVVCheckedTreeView &tree = *f->tvShortCuts;
    // The files are gone, the folders and the document site stay.
    QStringList captions;
    for (QTreeWidgetItem *node : tree.Nodes())
        captions << node->text(0);
    std::sort(captions.begin(), captions.end());
    // The file Справка.txt is gone from this page. The folders, including the nested 2024, stay,
    // and so does the site node.
    EXPECT_EQ(captions, QStringList({"2024", DocSiteHost, "Мои Велты", "Сметы"}));
    ASSERT_EQ(tree.topLevelItemCount(), 3);
    // The site is the last top-level node, after the folders. It is unchecked because
    // [connections] does not name it.
    EXPECT_EQ(tree.topLevelItem(2)->text(0), DocSiteHost);
    EXPECT_FALSE(tree.GetChecked(tree.topLevelItem(2)));

    // Checks come from the connections section only; the checked node and its
    // ancestors are expanded, the rest collapsed.
    QTreeWidgetItem *year = NodeByCaption(tree, "2024");
    QTreeWidgetItem *estimates = NodeByCaption(tree, "Сметы");
    QTreeWidgetItem *mine = NodeByCaption(tree, "Мои Велты");
    ASSERT_TRUE(year && estimates && mine);
    EXPECT_TRUE(tree.GetChecked(year));
    EXPECT_FALSE(tree.GetChecked(estimates)) << "the parent of a checked folder stays unchecked";
    EXPECT_FALSE(tree.GetChecked(mine)) << "the shortcuts page's check is overwritten";
    EXPECT_TRUE(year->isExpanded());
    EXPECT_TRUE(estimates->isExpanded());
    EXPECT_FALSE(mine->isExpanded());

    // The user adds the document site and takes the year back.
    f->tvShortCuts->SetChecked(tree.topLevelItem(2), true, false);
    f->tvShortCuts->SetChecked(year, false, false);
    // After the year is unchecked and its parent checked, only "Сметы" is stored. It comes before
    // the site, in the tree's order.
    f->tvShortCuts->SetChecked(estimates, true, false);
    ClickNext(*f);
    ASSERT_EQ(P::PageState(*f), psDone);
    EXPECT_EQ(Stored(),
              (QList<TStored> {
                  {"VV.Files", docs + "Сметы", "Сметы", "Velta"},
                  {"VV.VornoSite.VeltaDocs", "", DocSiteHost, "Velta"},
              }));
    EXPECT_TRUE(answerer.Boxes().isEmpty());
}

TEST_F(Connections, ExistingConnectionsAreKeptAndNotAddedTwice)
{
    box.WriteFile(docSrc + QStringLiteral("Мои Велты/a.vv"), "a");
    box.WriteFile(docSrc + QStringLiteral("Сметы/b.vv"), "b");
    box.WriteFile(docSrc + QStringLiteral("Новая/c.vv"), "c");
    Settings(QStringLiteral("[connections]\nshowdialog=0\n1=Мои Велты\n2=Сметы\n3=Новая\n4=%1\n")
                 .arg(DocSiteHost));
    // The client already knows "Мои Велты" and "Сметы" in another letter case: on this
    // file system those are other folders, so both are registered; the document site is
    // known already.
    {
        // The pool is closed at the end of this block, after SaveToOptionsStorage and before the
        // form reads the file.
        TConnectionsPool pool(connectionsFile);
        auto mine = std::make_unique<TFileSystemConnection>();
        mine->SetAddress(docs + QStringLiteral("МОИ ВЕЛТЫ/"));
        mine->SetCaption(QStringLiteral("Мои документы"));
        mine->SetInstanceUID(QStringLiteral("11111111111111111111111111111111"));
        pool.AddConnection(std::move(mine));
        auto estimates = std::make_unique<TFileSystemConnection>();
        // This connection gets no caption of its own, and it is expected to read back as "Папка
        // 2".
        estimates->SetAddress(docs + QStringLiteral("сметы"));
        estimates->SetUsages(TStorageKinds(TStorageKind::Velta) | TStorageKind::NormBase);
        pool.AddConnection(std::move(estimates));
        auto site = TVornoSiteVeltaStorage::AddConnectionToPool(pool);
        site->SetCaption(QStringLiteral("Сайт"));
        pool.StoredRegionInfo().SetShortCode(77);
        pool.SaveToOptionsStorage();
    }
    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    RunToTheEnd(*f);

    // The three connections already known keep their order, captions and usages. The new folders
    // follow them, and the site is not added a second time.
    EXPECT_EQ(Stored(),
              (QList<TStored> {
                  {"VV.Files", docs + "МОИ ВЕЛТЫ/", "Мои документы", "Velta"},
                  {"VV.Files", docs + "сметы", "Папка 2", "Velta,NormBase"},
                  {"VV.VornoSite.VeltaDocs", "", "Сайт", "Velta"},
                  {"VV.Files", docs + "Мои Велты", "Мои Велты", "Velta"},
                  {"VV.Files", docs + "Новая", "Новая", "Velta"},
                  {"VV.Files", docs + "Сметы", "Сметы", "Velta"},
              }));
    TConnectionsPool pool(connectionsFile);
    pool.LoadFromOptionsStorage(false);
    // The kept entry's identifier and the region's short code survive the rewrite unchanged.
    EXPECT_EQ(pool.Connection(0)->InstanceUID(),
              QStringLiteral("11111111111111111111111111111111"));
    EXPECT_EQ(pool.StoredRegionInfo().ShortCode(), 77);
    EXPECT_TRUE(answerer.Boxes().isEmpty());
}

TEST_F(Connections, AFileThatWasNotInstalledIsNotRegistered)
{
    // A named pipe in the package is no content: it is never opened nor installed.
    const QString deep = QStringLiteral("Каналы");
    const QString fileName = QStringLiteral("a-named-pipe.vv");
    box.MakeDir(docSrc + deep);
    // The package holds a FIFO of mode 0600. Opening it for reading would block, so it is expected
    // to be left alone.
    ASSERT_EQ(::mkfifo(QFile::encodeName(docSrc + deep + u'/' + fileName).constData(), 0600), 0);
    box.WriteFile(docSrc + QStringLiteral("Мои Велты/b.vv"), "b");
    Settings(QStringLiteral("[links]\nshowdialog=0\n[connections]\n1=Мои Велты\n"));
    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    // With the links page passed over, two Next clicks reach the connections page.
    ClickNext(*f);
    ClickNext(*f);
    ASSERT_EQ(P::PageState(*f), psConnections);
    ASSERT_FALSE(QFileInfo::exists(docs + deep + u'/' + fileName));

    // The installed file left the list; the one that is missing stays, and checking it
    // registers nothing.
    const TVVCheckedTreeView &tree = *f->tvShortCuts;
    // The installed file b.vv has left the list, but the pipe's node remains.
    EXPECT_EQ(NodeByCaption(tree, "b.vv"), nullptr);
    QTreeWidgetItem *notCopied = NodeByCaption(tree, fileName);
    ASSERT_NE(notCopied, nullptr);
    f->tvShortCuts->SetChecked(notCopied, true, false);
    ClickNext(*f);
    ASSERT_EQ(P::PageState(*f), psDone);
    // Checking the pipe's node adds no entry. Only the folder named in the settings is stored.
    EXPECT_EQ(Stored(), (QList<TStored> {{"VV.Files", docs + "Мои Велты", "Мои Велты", "Velta"}}));
    EXPECT_TRUE(answerer.Boxes().isEmpty());
}

TEST_F(Connections, AFolderWhoseCopyFailedIsNotRegistered)
{
    // The folder is checked by the package, shown on the connections page, and gone from
    // the client (or something else stands in its place) when registration runs.
    struct Case
    {
        const char *name;
        // spoil damages the installed folder after the connections page is shown and before the
        // last Next.
        std::function<void(const QString &folder)> spoil;
    };
    const QList<Case> cases {
        {"removed", [](const QString &folder) { ASSERT_TRUE(QDir(folder).removeRecursively()); }},
        {"a file in its place",
         [this](const QString &folder) {
             ASSERT_TRUE(QDir(folder).removeRecursively());
             box.WriteFile(folder, "not a folder");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a connections file. The end of the loop removes docs and
        // program, so the next case installs again from scratch.
        QFile::remove(connectionsFile);
        box.WriteFile(docSrc + QStringLiteral("Сметы/a.vv"), "a");
        box.WriteFile(docSrc + QStringLiteral("Шаблоны/b.vv"), "b");
        Settings(QStringLiteral("[connections]\n1=Сметы\n2=Шаблоны\n"));
        TMessageBoxAnswerer answerer;
        auto f = MakeForm();
        // Without showdialog=0, three Next clicks are needed: copy, shortcuts, connections.
        for (int i = 0; i < 3; ++i)
            ClickNext(*f);
        ASSERT_EQ(P::PageState(*f), psConnections);
        QTreeWidgetItem *templates = NodeByCaption(*f->tvShortCuts, QStringLiteral("Шаблоны"));
        ASSERT_NE(templates, nullptr);
        ASSERT_TRUE(f->tvShortCuts->GetChecked(templates));

        // The damage is done only after the check has been confirmed, so the skip must happen when
        // the connections are registered.
        c.spoil(docs + QStringLiteral("Шаблоны"));
        ClickNext(*f);
        ASSERT_EQ(P::PageState(*f), psDone);
        EXPECT_EQ(Stored(), (QList<TStored> {{"VV.Files", docs + "Сметы", "Сметы", "Velta"}}));
        EXPECT_FALSE(Read(connectionsFile).contains(QStringLiteral("Шаблоны").toUtf8()));
        EXPECT_TRUE(answerer.Boxes().isEmpty());
        // The form is destroyed before the folders it may still use are removed.
        f.reset();
        ASSERT_TRUE(QDir(docs).removeRecursively());
        ASSERT_TRUE(QDir(program).removeRecursively());
    }
}

TEST_F(Connections, NothingCheckedStillRewritesTheFileInThePoolsFormatKeepingTheRest)
{
    box.WriteFile(docSrc + QStringLiteral("Сметы/a.vv"), "a");
    // This is a list in another shape: UTF-8 encoding, element names that are not Connection_N, an
    // entry whose class this program does not register, and an extra key.
    box.WriteFile(connectionsFile,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Options><Connections>"
                  "<Old ClassID=\"VV.Files\" Address=\"/srv/old\" Caption=\"Старая\"/>"
                  "<Gone ClassID=\"VV.WebDAV.ReadOnly\" Address=\"http://127.0.0.1/\"/>"
                  "</Connections><Unknown a=\"1\"/></Options>");
    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    // No settings.ini is written, so nothing on the connections page is checked.
    RunToTheEnd(*f);
    // Stored without usages: the entry reads back with none. The entry of a class this
    // program does not know and the key it does not own stay as they were.
    EXPECT_EQ(Stored(),
              (QList<TStored> {{"VV.Files", "/srv/old", "Старая", ""},
                               {"VV.WebDAV.ReadOnly", "http://127.0.0.1/", "", ""}}));
    const QByteArray bytes = Read(connectionsFile);
    EXPECT_TRUE(bytes.contains("<Connection_1 "));
    // The unknown entry is renamed to Connection_2 but keeps its attributes in their order.
    EXPECT_TRUE(bytes.contains("<Connection_2 ClassID=\"VV.WebDAV.ReadOnly\" "
                               "Address=\"http://127.0.0.1/\"/>"));
    EXPECT_TRUE(bytes.contains("<RegionInfo "));
    EXPECT_TRUE(bytes.contains("<Unknown a=\"1\"/>"));
    EXPECT_TRUE(answerer.Boxes().isEmpty());
}

TEST_F(Connections, AFolderNamedLikeTheSiteStandsForTheSite)
{
    // A folder whose name is the site's host in another letter case is placed first in the tree.
    const QString upper = DocSiteHost.toUpper();
    box.WriteFile(docSrc + upper + QStringLiteral("/a.vv"), "a");
    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    for (int i = 0; i < 3; ++i)
        ClickNext(*f);
    ASSERT_EQ(P::PageState(*f), psConnections);
    QTreeWidgetItem *folder = f->tvShortCuts->topLevelItem(0);
    ASSERT_NE(folder, nullptr);
    ASSERT_EQ(folder->text(0), upper);
    f->tvShortCuts->SetChecked(folder, true, false);
    ClickNext(*f);
    ASSERT_EQ(P::PageState(*f), psDone);
    // The folder's node is taken for the document site, whose own node stays unchecked.
    EXPECT_EQ(Stored(), (QList<TStored> {{"VV.VornoSite.VeltaDocs", "", DocSiteHost, "Velta"}}));
    EXPECT_TRUE(answerer.Boxes().isEmpty());
}

TEST_F(Connections, AnUnreadableConnectionListIsReportedAndLeftAsItWas)
{
    box.WriteFile(docSrc + QStringLiteral("Сметы/a.vv"), "a");
    Settings(QStringLiteral("[connections]\nshowdialog=0\n1=Сметы\n"));
    // A truncated XML file that cannot be parsed.
    box.WriteFile(connectionsFile, "<Options><Connections>");
    TMessageBoxAnswerer answerer({QMessageBox::Ok});
    auto f = MakeForm();
    ClickNext(*f);
    ClickNext(*f);
    ClickNext(*f);
    // Three Next clicks lead to exactly one message box, which names the file.
    ASSERT_EQ(answerer.Boxes().size(), 1);
    EXPECT_TRUE(answerer.Boxes().first().Text.startsWith(
        QStringLiteral("Ошибка при загрузке файла \"%1\"").arg(connectionsFile)))
        << answerer.Boxes().first().Text.toStdString();
    // The unreadable file is left byte for byte as it was.
    EXPECT_EQ(Read(connectionsFile), QByteArray("<Options><Connections>"));
}
