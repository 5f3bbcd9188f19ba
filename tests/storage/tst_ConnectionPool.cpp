// The connections pool and its Connections.xml.

#include "TestConnectionClasses.h"

#include "Common.XMLUtils.h"
#include "Vv.DocSite.h"
#include "Vv_OptionsStorage.h"
#include "Vv_Storage.ConnectionPool.h"
#include "Vv_Storage.FileSystemConnection.h"
#include "Vv_Storage.Registration.h"
#include "Vv_VeltaStorage.WebDAV.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file reads the same as an
// empty one.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Creates the parent folders first, because the fixture's settings path sits several folders deep
// inside the temporary directory. A failed open stops only this helper, not the calling test.
void WriteAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

QString Fixture(const QString &name)
{
    // The path is joined at compile time, so QX_FIXTURES_DIR has to expand to a string literal.
    return QStringLiteral(QX_FIXTURES_DIR "/storage/") + name;
}

// With no caption given, the caption stays empty, and the pool then assigns a numbered default
// caption when the connection is added.
std::unique_ptr<TConnection> NewFolder(const QString &address, const QString &caption = QString())
{
    auto c = std::make_unique<TFileSystemConnection>();
    c->SetAddress(address);
    c->SetCaption(caption);
    return c;
}

// Each test gets its own temporary directory, which is removed when the fixture is destroyed.
// FFile points to a file in folders that do not exist yet, so any test that saves also checks that
// the save creates those folders.
class ConnectionPool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // If the temporary directory could not be made, the test stops here rather than writing to
        // an invalid path.
        ASSERT_TRUE(FDir.isValid());
        FFile = FDir.filePath(QStringLiteral("Vorno/VornoVelta 6/Client/Settings/Connections.xml"));
        // The factory is emptied and then refilled with the test classes in both SetUp and
        // TearDown. A class that one test registers, such as the built-in test class, therefore
        // does not reach the next test.
        TConnectionsFactory::UnregisterAll();
        RegisterConnectionClasses();
    }
    void TearDown() override
    {
        TConnectionsFactory::UnregisterAll();
        RegisterConnectionClasses();
    }

    // A reader of the saved file, opened on key (a "\"-separated path).
    IOptionsReaderPtr Key(const QString &key) const
    {
        // A new reader is made on every call, so the result always shows what is on disk at that
        // moment, not what a previous reader cached.
        return TOptionsStorageFactory::CreateReader(FFile)->OpenSubkey(key);
    }

    QTemporaryDir FDir;
    QString FFile;
};

} // namespace

// --- load and save ----------------------------------------------------------------------

TEST_F(ConnectionPool, LoadWithoutAFileThenSave)
{
    // The exists flag is set to true before loading, so the check below shows that a load with no
    // file resets it to false.
    TConnectionsPool pool(FFile);
    pool.SetOptionsFileExists(true);
    pool.LoadFromOptionsStorage(false);
    EXPECT_EQ(pool.Count(), 0);
    EXPECT_FALSE(pool.OptionsFileExists());
    EXPECT_TRUE(pool.NBTemplateLocation().ConnectionClassId.isEmpty());
    EXPECT_TRUE(pool.NBTemplateLocation().BaseAddress.isEmpty());
    EXPECT_TRUE(pool.NBTemplateLocation().LocalPath.isEmpty());
    // These are the region defaults of a pool that has never read a file: the "Нет данных" name
    // and short code -1.
    EXPECT_EQ(pool.StoredRegionInfo().Name(), QStringLiteral("Нет данных"));
    EXPECT_EQ(pool.StoredRegionInfo().ShortCode(), -1);
    EXPECT_FALSE(QFileInfo::exists(FFile)) << "loading writes nothing";

    // The first save writes an empty Connections key and the default region. The whole file is
    // compared byte for byte with the fixture, so formatting, key order and encoding all count.
    pool.SaveToOptionsStorage();
    ASSERT_TRUE(QFileInfo::exists(FFile)) << "the missing folders are created";
    EXPECT_EQ(ReadAll(FFile), ReadAll(Fixture(QStringLiteral("Connections-empty.xml"))));

    EXPECT_FALSE(Key(QStringLiteral("Connections"))->IsMissing());
    EXPECT_TRUE(Key(QStringLiteral("Connections"))->GetSubkeyNames().isEmpty());
    EXPECT_EQ(Key(QStringLiteral("RegionInfo"))->ReadString(QStringLiteral("Name"), QString()),
              QStringLiteral("Нет данных"));
    EXPECT_EQ(Key(QStringLiteral("RegionInfo"))->ReadInteger(QStringLiteral("ShortCode"), 0), -1);

    // A new pool loading the file just written finds it, so the exists flag is now true, even
    // though the file holds no connections.
    TConnectionsPool again(FFile);
    again.LoadFromOptionsStorage(false);
    EXPECT_TRUE(again.OptionsFileExists());
    EXPECT_EQ(again.Count(), 0);
}

TEST_F(ConnectionPool, OneFolderConnectionGivesExactlyThisFile)
{
    TConnectionsPool pool(FFile);
    pool.LoadFromOptionsStorage(false);
    TConnection *c = pool.AddConnection(NewFolder(
        QStringLiteral("/home/user/Documents/Ворно-Велта/Мои Велты"), QStringLiteral("Мои Велты")));
    // The UID is fixed so that the saved bytes are the same on every run and can be compared with
    // the fixture.
    c->SetInstanceUID(QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
    pool.SaveToOptionsStorage();

    EXPECT_EQ(ReadAll(FFile), ReadAll(Fixture(QStringLiteral("Connections-one-folder.xml"))));
}

TEST_F(ConnectionPool, LoadSaveRoundTripKeepsEverythingThePoolModels)
{
    // Usages are a flag set; here two kinds are combined in a single value.
    const TStorageKinds veltaNorm = TStorageKinds(TStorageKind::Velta) | TStorageKind::NormBase;
    QStringList uids;
    {
        // The first pool lives in its own block, so it is destroyed before the file is read back.
        // This shows the load depends only on what was saved.
        TConnectionsPool pool(FFile);
        TConnection *a = pool.AddConnection(
            NewFolder(QStringLiteral("/data/Базы"), QStringLiteral("Базы & \"шаблоны\"")));
        a->SetUsages(veltaNorm);
        a->SetUseRecycleBin(true);
        a->SetDescription(QStringLiteral("примечание; с <разметкой>"));
        // No caption is given, so b gets a default caption. It is the second folder, which gives
        // "Папка 2" below, even though the first folder has its own caption.
        TConnection *b = pool.AddConnection(NewFolder(QStringLiteral("/data/two")));
        b->SetUsages(TStorageKind::FormTemplate);
        TConnection *site = TVornoSiteVeltaStorage::AddConnectionToPool(pool);
        uids = {a->InstanceUID(), b->InstanceUID(), site->InstanceUID()};
        pool.SetNBTemplateLocation(TDocumentLocation::Make(QStringLiteral("VV.Files"),
                                                           QStringLiteral("/data/Базы"),
                                                           QStringLiteral("t/шаблон.vvd5")));
        pool.StoredRegionInfo().SetName(QStringLiteral("Москва"));
        pool.StoredRegionInfo().SetShortCode(77);
        pool.StoredRegionInfo().SetZone2001Name(QStringLiteral("Зона 1"));
        pool.StoredRegionInfo().SetZone1984Name(QStringLiteral("Зона 84"));
        pool.SaveToOptionsStorage();
    }
    // The bytes of the first save are kept, so the save after reloading can be checked for
    // identical output.
    const QByteArray firstSave = ReadAll(FFile);

    TConnectionsPool pool(FFile);
    pool.LoadFromOptionsStorage(false);
    ASSERT_EQ(pool.Count(), 3);
    const TConnection *a = pool.Connection(0);
    EXPECT_EQ(&a->ClassType(), &TFileSystemConnection::StaticClass());
    EXPECT_EQ(a->InstanceUID(), uids[0]);
    EXPECT_EQ(a->Address(), QStringLiteral("/data/Базы"));
    EXPECT_EQ(a->Caption(), QStringLiteral("Базы & \"шаблоны\""));
    EXPECT_EQ(a->Description(), QStringLiteral("примечание; с <разметкой>"));
    EXPECT_EQ(a->GetUsages(), veltaNorm);
    EXPECT_TRUE(a->UseRecycleBin());

    const TConnection *b = pool.Connection(1);
    EXPECT_EQ(b->InstanceUID(), uids[1]);
    // The default caption is saved and loaded as an ordinary caption.
    EXPECT_EQ(b->Caption(), QStringLiteral("Папка 2"));
    EXPECT_EQ(b->GetUsages(), TStorageKinds(TStorageKind::FormTemplate));
    EXPECT_FALSE(b->UseRecycleBin());

    const TConnection *site = pool.Connection(2);
    EXPECT_EQ(&site->ClassType(), &TVornoSiteVeltaStorage::TConnection::StaticClass());
    EXPECT_EQ(site->InstanceUID(), uids[2]);
    EXPECT_EQ(site->Caption(), DocSiteHost);

    EXPECT_EQ(pool.NBTemplateLocation().ConnectionClassId, QStringLiteral("VV.Files"));
    EXPECT_EQ(pool.NBTemplateLocation().BaseAddress, QStringLiteral("/data/Базы"));
    EXPECT_EQ(pool.NBTemplateLocation().LocalPath, QStringLiteral("t/шаблон.vvd5"));
    EXPECT_EQ(pool.StoredRegionInfo().Name(), QStringLiteral("Москва"));
    EXPECT_EQ(pool.StoredRegionInfo().ShortCode(), 77);
    EXPECT_EQ(pool.StoredRegionInfo().Zone2001Name(), QStringLiteral("Зона 1"));
    EXPECT_EQ(pool.StoredRegionInfo().Zone1984Name(), QStringLiteral("Зона 84"));
    TNBRegionInfo copy;
    copy.Assign(pool.StoredRegionInfo());
    EXPECT_EQ(QStringList({copy.Name(), QString::number(copy.ShortCode()), copy.Zone2001Name(),
                           copy.Zone1984Name()}),
              QStringList({"Москва", "77", "Зона 1", "Зона 84"}));

    pool.SaveToOptionsStorage();
    EXPECT_EQ(ReadAll(FFile), firstSave) << "a second save without changes is identical";

    // The document-site entry as stored.
    const IOptionsReaderPtr entry = Key(QStringLiteral("Connections\\Connection_3"));
    EXPECT_EQ(entry->ReadString(QStringLiteral("ClassID"), QString()),
              QStringLiteral("VV.VornoSite.VeltaDocs"));
    EXPECT_EQ(entry->ReadString(QStringLiteral("Caption"), QString()), DocSiteHost);
}

TEST_F(ConnectionPool, EntriesUnderOtherNamesAreLoadedInOrderAndRenamed)
{
    // The fixture is copied into the nested path, which also creates the missing folders.
    WriteAll(FFile, ReadAll(Fixture(QStringLiteral("Connections-mixed.xml"))));
    TConnectionsPool pool(FFile);
    pool.LoadFromOptionsStorage(false);
    EXPECT_TRUE(pool.OptionsFileExists());

    // The entries of known classes in document order, a repeated name included;
    // unknown classes, the unregistered WebDAV class and an entry without a class are
    // no connections of the pool.
    ASSERT_EQ(pool.Count(), 4);
    EXPECT_EQ(pool.Connection(0)->Caption(), QStringLiteral("Сметы"));
    EXPECT_EQ(pool.Connection(0)->InstanceUID(),
              QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA1"));
    EXPECT_EQ(pool.Connection(1)->Caption(), QStringLiteral("docs.example"));
    // The second loaded connection is the document-site class, and its caption comes from the
    // file.
    EXPECT_EQ(pool.Connection(1)->ClassID(), QStringLiteral("VV.VornoSite.VeltaDocs"));
    // Stored without a caption: the default caption counts the folder before it.
    EXPECT_EQ(pool.Connection(2)->Caption(), QStringLiteral("Папка 2"));
    EXPECT_EQ(pool.Connection(3)->Address(), QStringLiteral("/srv/repeated"));
    // Stored usages are read as written; "true" in another case reads as true.
    EXPECT_EQ(pool.Connection(0)->RawUsages(),
              TStorageKinds(TStorageKind::Velta) | TStorageKind::DocTemplate);
    EXPECT_TRUE(pool.Connection(0)->UseRecycleBin());
    // A missing Usages value reads as the empty set.
    EXPECT_EQ(pool.Connection(2)->RawUsages(), TStorageKinds());

    EXPECT_EQ(pool.NBTemplateLocation().LocalPath, QStringLiteral("base.vvd5"));
    // The short code and the name come from the fixture's RegionInfo. Its name falls back to the
    // same default as a pool that read no file.
    EXPECT_EQ(pool.StoredRegionInfo().ShortCode(), 0);
    EXPECT_EQ(pool.StoredRegionInfo().Name(), QStringLiteral("Нет данных"));

    // On save, every entry from the file is written again in its original place, including entries
    // whose class is unknown or missing. All entries are then renumbered from 1 under
    // Connection_N.
    pool.SaveToOptionsStorage();
    // Every entry keeps its place; the names run without gaps.
    EXPECT_EQ(Key(QStringLiteral("Connections"))->GetSubkeyNames(),
              QStringList({"Connection_1", "Connection_2", "Connection_3", "Connection_4",
                           "Connection_5", "Connection_6", "Connection_7"}));
    // Each row holds the new entry name, the ClassID written and the Address written. An entry
    // with no ClassID is written back with none.
    const QStringList expected[] = {
        {"Connection_1", "VV.Files", "/srv/first"},
        {"Connection_2", "Unknown.Class", "/srv/unknown"},
        {"Connection_3", "VV.WebDAV.ReadOnly", "http://127.0.0.1/dav/"},
        {"Connection_4", "VV.VornoSite.VeltaDocs", ""},
        {"Connection_5", "", "/srv/none"},
        {"Connection_6", "VV.Files", "/srv/third"},
        {"Connection_7", "VV.Files", "/srv/repeated"},
    };
    for (const QStringList &e : expected) {
        const IOptionsReaderPtr entry = Key(QStringLiteral("Connections\\") + e[0]);
        EXPECT_EQ(entry->ReadString(QStringLiteral("ClassID"), QString()), e[1])
            << e[0].toStdString();
        EXPECT_EQ(entry->ReadString(QStringLiteral("Address"), QString()), e[2])
            << e[0].toStdString();
    }
    // Top-level keys keep their order, and the Extra key, which the pool does not model, is
    // written back unchanged.
    EXPECT_EQ(TOptionsStorageFactory::CreateReader(FFile)->GetSubkeyNames(),
              QStringList({"Connections", "NBTemplateLocation", "RegionInfo", "Extra"}));
    EXPECT_EQ(Key(QStringLiteral("Extra"))->ReadString(QStringLiteral("Something"), QString()),
              QStringLiteral("1"));
}

namespace {

// An element as text without its own name: its attributes and its content.
QString ElementBody(TXMLNode element)
{
    // The element's own name is left out, so an entry that was renamed on save can still be
    // compared with its original.
    QString body;
    // Attributes are listed in stored order. Each libxml2 attribute record starts with the same
    // fields as a node, which is why the cast lets NodeName read the attribute's name.
    for (xmlAttrPtr a = element->properties; a; a = a->next)
        body += QStringLiteral(" %1=\"%2\"")
                    .arg(NodeName(reinterpret_cast<TXMLNode>(a)),
                         GetAttrStr(element, NodeName(reinterpret_cast<TXMLNode>(a))));
    for (TXMLNode c = element->children; c; c = c->next) {
        // Each child is serialized into its own buffer with no indentation or formatting added, so
        // whitespace is compared exactly as stored. The buffer is freed after each child.
        xmlBufferPtr buffer = xmlBufferCreate();
        xmlNodeDump(buffer, element->doc, c, 0, 0);
        body += QString::fromUtf8(reinterpret_cast<const char *>(xmlBufferContent(buffer)));
        xmlBufferFree(buffer);
    }
    return body;
}

TXMLDocumentPtr LoadDocument(const QString &path)
{
    // The document is shared, so two trees, before and after, can be held and compared at once.
    auto doc = std::make_shared<TXMLDocument>();
    LoadXMLFile(*doc, path);
    return doc;
}

} // namespace

TEST_F(ConnectionPool, TheClientsOtherSettingsSurviveUnchangedAndInOrder)
{
    // A client with connection classes this program does not know and its favourites.
    const QByteArray file =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
        "<Options>\n"
        "  <UserFavorites Count=\"2\"><Item Path=\"/a\"/><Item "
        "Path=\"/b\">text</Item></UserFavorites>\n"
        "  <Connections>\n"
        "    <Connection_1 Address=\"https://dav.example/\" Login=\"u\" "
        "ClassID=\"VV.WebDAV\"><Headers X=\"1\"/></Connection_1>\n"
        "    <Connection_2 Address=\"/srv/folder\" InstanceUID=\"F1\" Caption=\"Folder\" "
        "ClassID=\"VV.Files\"/>\n"
        "    <Connection_3 Server=\"db\" Database=\"main\" ClassID=\"VV.SQL\"/>\n"
        "    <Connection_4 Server=\"db2\" ClassID=\"VV.SQL\"/>\n"
        "  </Connections>\n"
        "  <Window Left=\"10\"/>\n"
        "  <RegionInfo Name=\"Москва\" ShortCode=\"77\"/>\n"
        "</Options>\n";
    // Of the four entries, only Connection_2 has a class that is registered here. The WebDAV and
    // SQL entries, with their extra attributes and child element, have to be carried through the
    // save untouched.
    WriteAll(FFile, file);
    const TXMLDocumentPtr before = LoadDocument(FFile);

    TConnectionsPool pool(FFile);
    pool.LoadFromOptionsStorage(false);
    // Only the single VV.Files entry becomes a pool connection.
    ASSERT_EQ(pool.Count(), 1);
    // The new folder is added after all the entries from the file, so it is saved as Connection_5.
    pool.AddConnection(NewFolder(QStringLiteral("/srv/new"), QStringLiteral("New")));
    pool.SaveToOptionsStorage();

    const TXMLDocumentPtr after = LoadDocument(FFile);
    TXMLNode root = after->DocumentElement();
    // Top-level keys keep their file order. NBTemplateLocation was not in the file, so it is
    // appended at the end.
    EXPECT_EQ(TOptionsStorageFactory::CreateReader(FFile)->GetSubkeyNames(),
              QStringList(
                  {"UserFavorites", "Connections", "Window", "RegionInfo", "NBTemplateLocation"}));
    // UserFavorites and Window must come out with identical attributes and children, including the
    // text content inside Item.
    for (const char *kept : {"UserFavorites", "Window"}) {
        EXPECT_EQ(
            ElementBody(SelectNodeRequired(root, QString::fromLatin1(kept))),
            ElementBody(SelectNodeRequired(before->DocumentElement(), QString::fromLatin1(kept))))
            << kept;
    }
    // The kept entries are those of the file, each under the number of its place.
    const QStringList was = {"Connection_1", "Connection_3", "Connection_4"};
    const QStringList now = {"Connection_1", "Connection_3", "Connection_4"};
    for (int i = 0; i < was.size(); ++i) {
        EXPECT_EQ(
            ElementBody(SelectNodeRequired(root, "Connections/" + now[i])),
            ElementBody(SelectNodeRequired(before->DocumentElement(), "Connections/" + was[i])))
            << now[i].toStdString();
    }
    // The loaded folder keeps both its UID and its place, Connection_2.
    EXPECT_EQ(
        Key(QStringLiteral("Connections\\Connection_2"))->ReadString("InstanceUID", QString()),
        QStringLiteral("F1"));
    EXPECT_EQ(Key(QStringLiteral("Connections\\Connection_5"))->ReadString("Address", QString()),
              QStringLiteral("/srv/new"));
    EXPECT_EQ(Key(QStringLiteral("Connections"))->GetSubkeyNames().size(), 5);

    // Loading and saving again changes nothing.
    const QByteArray saved = ReadAll(FFile);
    // This load and save must reproduce the same bytes, so the layout of the merged result is
    // stable.
    TConnectionsPool again(FFile);
    again.LoadFromOptionsStorage(false);
    again.SaveToOptionsStorage();
    EXPECT_EQ(ReadAll(FFile), saved);
}

TEST_F(ConnectionPool, KeptEntriesFollowTheirNeighboursWhenConnectionsGo)
{
    // Entry names here are not Connection_N, and foreign entries sit between the pool's own
    // entries.
    WriteAll(FFile,
             "<Options><Connections>"
             "<A Address=\"/a\" ClassID=\"VV.Files\"/>"
             "<X Address=\"x\" ClassID=\"Other\"/>"
             "<B Address=\"/b\" ClassID=\"VV.Files\"/>"
             "<Y Address=\"y\" ClassID=\"Other\"/>"
             "</Connections></Options>");
    TConnectionsPool pool(FFile);
    pool.LoadFromOptionsStorage(false);
    ASSERT_EQ(pool.Count(), 2);
    // Deleting A, the first pool connection, moves every later entry up one place. X, then B, then
    // Y become Connection_1 to Connection_3, so each kept foreign entry stays next to the entry it
    // followed.
    pool.DeleteConnection(pool.Connection(0));
    pool.SaveToOptionsStorage();
    QStringList addresses;
    for (const IOptionsReaderPtr &entry : Key(QStringLiteral("Connections"))->GetSubkeys())
        addresses << entry->KeyName() + "=" + entry->ReadString("Address", QString());
    EXPECT_EQ(addresses, QStringList({"Connection_1=x", "Connection_2=/b", "Connection_3=y"}));

    // Clearing the pool lets go of everything it held.
    pool.Clear();
    pool.SaveToOptionsStorage();
    EXPECT_TRUE(Key(QStringLiteral("Connections"))->GetSubkeys().isEmpty());
}

TEST_F(ConnectionPool, AHandWrittenFileWithARepeatedNameKeepsEveryEntry)
{
    // All three entries share the name Connection_1, and none of them has an InstanceUID.
    WriteAll(FFile,
             "<Options><Connections>"
             "<Connection_1 Address=\"/one\" Caption=\"One\" ClassID=\"VV.Files\"/>"
             "<Connection_1 Address=\"/two\" Caption=\"Two\" ClassID=\"VV.Files\"/>"
             "<Connection_1 Address=\"/three\" ClassID=\"Other\"/>"
             "</Connections></Options>");
    TConnectionsPool pool(FFile);
    pool.LoadFromOptionsStorage(false);
    ASSERT_EQ(pool.Count(), 2);
    EXPECT_EQ(pool.Connection(0)->Address(), QStringLiteral("/one"));
    EXPECT_EQ(pool.Connection(1)->Address(), QStringLiteral("/two"));
    // Neither entry stored a UID, so each loaded connection gets its own distinct one.
    EXPECT_NE(pool.Connection(0)->InstanceUID(), pool.Connection(1)->InstanceUID());
    // Saving renumbers the three entries 1 to 3 in document order. After that the names are
    // unique, and the foreign entry ends up as Connection_3.
    pool.SaveToOptionsStorage();

    TConnectionsPool again(FFile);
    again.LoadFromOptionsStorage(false);
    ASSERT_EQ(again.Count(), 2);
    EXPECT_EQ(again.Connection(1)->Caption(), QStringLiteral("Two"));
    EXPECT_EQ(Key(QStringLiteral("Connections"))->GetSubkeyNames(),
              QStringList({"Connection_1", "Connection_2", "Connection_3"}));
    EXPECT_EQ(Key(QStringLiteral("Connections\\Connection_3"))->ReadString("Address", QString()),
              QStringLiteral("/three"));
}

TEST_F(ConnectionPool, LoadingOnlyTheTemplateLocationKeepsTheConnections)
{
    WriteAll(FFile, ReadAll(Fixture(QStringLiteral("Connections-mixed.xml"))));
    TConnectionsPool pool(FFile);
    // This connection exists only in memory and is not in the file.
    pool.AddConnection(NewFolder(QStringLiteral("/mine")));
    // With true, only the template location is read from the file. The in-memory list is kept, and
    // the file's four connections are not loaded.
    pool.LoadFromOptionsStorage(true);
    ASSERT_EQ(pool.Count(), 1);
    EXPECT_EQ(pool.Connection(0)->Address(), QStringLiteral("/mine"));
    EXPECT_EQ(pool.NBTemplateLocation().LocalPath, QStringLiteral("base.vvd5"));

    // Without a file: the connections stay and the template location is emptied.
    QFile::remove(FFile);
    // With true and no file, the exists flag is cleared and the template location is reset to
    // empty.
    pool.LoadFromOptionsStorage(true);
    EXPECT_FALSE(pool.OptionsFileExists());
    EXPECT_EQ(pool.Count(), 1);
    EXPECT_TRUE(pool.NBTemplateLocation().LocalPath.isEmpty());

    // A full load without a file clears the list but keeps template location and region.
    pool.SetNBTemplateLocation(TDocumentLocation::Make("VV.Files", "/b", "kept"));
    pool.StoredRegionInfo().SetShortCode(5);
    // A full load with no file empties the list, but it leaves the template location and region
    // that were set in memory. By contrast, a fresh pool shows the defaults.
    pool.LoadFromOptionsStorage(false);
    EXPECT_EQ(pool.Count(), 0);
    EXPECT_EQ(pool.NBTemplateLocation().LocalPath, QStringLiteral("kept"));
    EXPECT_EQ(pool.StoredRegionInfo().ShortCode(), 5);
}

TEST_F(ConnectionPool, MalformedFileFailsToLoadAndIsReplacedOnSave)
{
    // The file is cut off in the middle of an element, so parsing it fails.
    WriteAll(FFile, "<Options><Connections><Connection_1 ClassID=\"VV.Files\"");
    TConnectionsPool pool(FFile);
    // The failed load throws the parser's exception, and the pool is left without connections.
    EXPECT_THROW(pool.LoadFromOptionsStorage(false), EInvalidXMLFile);
    EXPECT_EQ(pool.Count(), 0);

    pool.AddConnection(NewFolder(QStringLiteral("/x")));
    // Saving after a failed load replaces the broken file with a valid one, which a new pool can
    // read.
    pool.SaveToOptionsStorage();
    TConnectionsPool again(FFile);
    again.LoadFromOptionsStorage(false);
    ASSERT_EQ(again.Count(), 1);
    EXPECT_EQ(again.Connection(0)->Address(), QStringLiteral("/x"));
}

TEST_F(ConnectionPool, SaveIntoAPlaceThatCannotBeAFolderFailsAndKeepsThePool)
{
    // A plain file named blocker sits where a folder is needed, so the folders for the settings
    // path cannot be created.
    WriteAll(FDir.filePath(QStringLiteral("blocker")), "a file");
    TConnectionsPool pool(FDir.filePath(QStringLiteral("blocker/Settings/Connections.xml")));
    pool.AddConnection(NewFolder(QStringLiteral("/x")));
    // The save throws, but the pool still holds its connection.
    EXPECT_ANY_THROW(pool.SaveToOptionsStorage());
    EXPECT_EQ(pool.Count(), 1);
}

// --- captions ---------------------------------------------------------------------------

TEST_F(ConnectionPool, DefaultCaptionsCountConnectionsOfExactlyTheSameClass)
{
    TConnectionsPool pool(FFile);
    // The default caption is numbered by counting connections of exactly the same class, including
    // the new one.
    EXPECT_EQ(pool.AddConnection(NewFolder("/a"))->Caption(), QStringLiteral("Папка 1"));
    EXPECT_EQ(pool.AddConnection(NewFolder("/b", "Своя"))->Caption(), QStringLiteral("Своя"));
    // A caption of a single space is not empty, so it is kept and no default caption is given.
    EXPECT_EQ(pool.AddConnection(NewFolder("/c", " "))->Caption(), QStringLiteral(" "));
    // A descendant class has its own numbering and does not count for its ancestor.
    EXPECT_EQ(pool.AddConnection(std::make_unique<TTestNamedFolderConnection>())->Caption(),
              QStringLiteral("Папка-потомок 1"));
    // Worked count: /a, /b, /c and /d are all TFileSystemConnection, and the descendant is not
    // counted. So /d is the fourth of its class and gets 4, even though /b and /c have their own
    // captions.
    EXPECT_EQ(pool.AddConnection(NewFolder("/d"))->Caption(), QStringLiteral("Папка 4"));
}

TEST_F(ConnectionPool, DocumentSiteAddedTwiceGivesTwoConnections)
{
    TConnectionsPool pool(FFile);
    // Each call adds a new connection, even when one for the site already exists.
    TConnection *first = TVornoSiteVeltaStorage::AddConnectionToPool(pool);
    TConnection *second = TVornoSiteVeltaStorage::AddConnectionToPool(pool);
    ASSERT_EQ(pool.Count(), 2);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->Caption(), DocSiteHost);
    EXPECT_EQ(second->Caption(), DocSiteHost);
    // A new site connection serves only Velta usage, has an empty address and is not connected.
    EXPECT_EQ(first->GetUsages(), TStorageKinds(TStorageKind::Velta));
    EXPECT_TRUE(first->Address().isEmpty());
    EXPECT_FALSE(first->Connected());
    EXPECT_NE(first->InstanceUID(), second->InstanceUID());
}

// --- finding ----------------------------------------------------------------------------

TEST_F(ConnectionPool, FindConnectionByClassAndAddress)
{
    TConnectionsPool pool(FFile);
    TConnection *docs = pool.AddConnection(NewFolder("/home/u/Документы/Ворно-Велта/Мои Велты"));
    TConnection *slash = pool.AddConnection(NewFolder("/srv/Shared/"));
    TConnection *site = TVornoSiteVeltaStorage::AddConnectionToPool(pool);

    // Each case gives a class ID and an address, with the connection expected to be found, or
    // nullptr when none should match.
    struct Case
    {
        QString classId, address;
        TConnection *expected;
    };
    const QString files = QStringLiteral("VV.Files");
    // Folders compare exactly (this file system tells letter case apart), with
    // repeated and trailing separators disregarded.
    const Case cases[] = {
        {files, "/home/u/Документы/Ворно-Велта/Мои Велты", docs},
        {files, "/home/u/Документы/Ворно-Велта/Мои Велты/", docs},
        {files, "/home//u/Документы/Ворно-Велта///Мои Велты//", docs},
        {files, "/HOME/U/документы/ворно-велта/МОИ ВЕЛТЫ/", nullptr},
        {files, "/home/u/Документы/Ворно-Велта/МОИ ВЕЛТЫ", nullptr},
        {files, "/srv/shared", nullptr},
        {files, "/srv/Shared", slash},
        {files, "/srv/Shared//", slash},
        {files, "/srv", nullptr},
        {"vv.files", "/srv/Shared", nullptr},
        {"VV.VornoSite.VeltaDocs", "", site},
        {"VV.VornoSite.VeltaDocs", "/srv/Shared", nullptr},
    };
    for (const Case &c : cases) {
        // The message names the case that failed, because the table runs inside one test.
        EXPECT_EQ(pool.FindConnection(c.classId, c.address), c.expected)
            << c.classId.toStdString() << " " << c.address.toStdString();
    }

    // By location: only the class and the base address count.
    EXPECT_EQ(pool.FindConnection(TDocumentLocation::Make(files, "/srv/Shared", "whatever")),
              slash);
    // By class alone: the first of that class, exact case.
    EXPECT_EQ(pool.FindConnection(files), docs);
    EXPECT_EQ(pool.FindConnection(QStringLiteral("VV.VornoSite.VeltaDocs")), site);
    EXPECT_EQ(pool.FindConnection(QStringLiteral("vv.vornosite.veltadocs")), nullptr);
}

TEST_F(ConnectionPool, FoldersThatDifferInLetterCaseAreTwoConnections)
{
    TConnectionsPool pool(FFile);
    TConnection *lower = pool.AddConnection(NewFolder("/home/u/Ворно-Велта/Сметы"));
    // Before the upper-case folder exists, the lookup with different case finds nothing, so it is
    // not mistaken for the lower-case folder.
    EXPECT_EQ(pool.FindConnection(QStringLiteral("VV.Files"), "/home/u/Ворно-Велта/СМЕТЫ/"),
              nullptr);
    // Adding a second folder that differs only in letter case is allowed, and both are kept apart.
    TConnection *upper = pool.AddConnection(NewFolder("/home/u/Ворно-Велта/СМЕТЫ"));
    EXPECT_EQ(pool.FindConnection(QStringLiteral("VV.Files"), "/home/u/Ворно-Велта/СМЕТЫ/"), upper);
    EXPECT_EQ(pool.FindConnection(QStringLiteral("VV.Files"), "/home/u/Ворно-Велта/Сметы"), lower);

    // Each class decides; other addresses still ignore letter case.
    const TConnectionClass &folders = TFileSystemConnection::StaticClass();
    const TConnectionClass &site = TVornoSiteVeltaStorage::TConnection::StaticClass();
    // The folder class compares letter case exactly, but it ignores repeated and trailing
    // separators.
    EXPECT_FALSE(folders.SameAddress("/a/Б", "/a/б"));
    EXPECT_TRUE(folders.SameAddress("/a//Б/", "/a/Б"));
    // The descendant folder class also ignores a trailing separator.
    EXPECT_TRUE(TTestNamedFolderConnection::StaticClass().SameAddress("/a/Б/", "/a/Б"));
    // The site class ignores letter case in the whole address and ignores a trailing slash.
    EXPECT_TRUE(site.SameAddress("http://Docs.Example/Сметы", "http://docs.example/сметы/"));
}

TEST_F(ConnectionPool, LocationDisplayName)
{
    TConnectionsPool pool(FFile);
    pool.AddConnection(NewFolder("/srv/Shared", "Общая"));
    // A matching connection's caption is used, followed by ": " and the local path as given. The
    // trailing slash in the base address still matches.
    EXPECT_EQ(
        pool.GetLocationDisplayName(TDocumentLocation::Make("VV.Files", "/srv/Shared/", "a/b.vv")),
        QStringLiteral("Общая: a/b.vv"));
    // No connection matches here, so the class ID is shown with the base address and local path
    // joined by one separator. For example, "/other/" and "/a/b.vv" become "/other/a/b.vv", and
    // "/other" and "a" become "/other/a".
    EXPECT_EQ(
        pool.GetLocationDisplayName(TDocumentLocation::Make("VV.Files", "/other/", "/a/b.vv")),
        QStringLiteral("VV.Files: /other/a/b.vv"));
    EXPECT_EQ(pool.GetLocationDisplayName(TDocumentLocation::Make("VV.Files", "/other", "a")),
              QStringLiteral("VV.Files: /other/a"));
}

// --- list operations and built-in connections --------------------------------------------

TEST_F(ConnectionPool, ExchangeDeleteAndClear)
{
    TConnectionsPool pool(FFile);
    TConnection *a = pool.AddConnection(NewFolder("/a"));
    TConnection *b = pool.AddConnection(NewFolder("/b"));
    // An exchange only swaps positions; the same objects stay in the pool.
    pool.ConnectionExchange(0, 1);
    EXPECT_EQ(pool.Connection(0), b);
    EXPECT_EQ(pool.Connection(1), a);
    // Index 2 equals Count, so it is out of range, and so is -1. Both throw EArgumentException.
    EXPECT_THROW(pool.ConnectionExchange(0, 2), EArgumentException);
    EXPECT_THROW(pool.ConnectionExchange(-1, 0), EArgumentException);

    TFileSystemConnection stranger;
    // Deleting a connection the pool does not hold does nothing and does not throw.
    pool.DeleteConnection(&stranger);
    EXPECT_EQ(pool.Count(), 2);
    pool.DeleteConnection(b);
    ASSERT_EQ(pool.Count(), 1);
    EXPECT_EQ(pool.Connection(0), a);
    pool.Clear();
    EXPECT_EQ(pool.Count(), 0);
}

TEST_F(ConnectionPool, BuiltInConnectionsAreNeitherStoredNorAddedNorDeleted)
{
    // The built-in class is registered before the pool is created, so the pool makes its single
    // instance in the constructor.
    TConnectionsFactory::RegisterConnectionClass(TTestInternalConnection::StaticClass());
    TConnectionsPool pool(FFile);
    ASSERT_EQ(pool.Count(), 1);
    TConnection *builtIn = pool.Connection(0);
    EXPECT_EQ(builtIn->Caption(), QStringLiteral("Встроенный"));
    EXPECT_EQ(builtIn->GetUsages(), TStorageKinds(TStorageKind::Velta) | TStorageKind::NormBase);

    auto another = std::make_unique<TTestInternalConnection>();
    try {
        // The connection is passed as an rvalue. When the pool refuses it, the pool does not take
        // ownership, so the check after the catch sees a non-null pointer.
        pool.AddConnection(std::move(another));
        ADD_FAILURE() << "added";
    } catch (const TConnectionsPool::Exception &e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Источник данных \"Встроенный\" является встроенным, "
                                 "его нельзя добавить еше раз"));
    }
    EXPECT_NE(another, nullptr) << "a refused connection stays with the caller";
    try {
        pool.DeleteConnection(builtIn);
        ADD_FAILURE() << "deleted";
    } catch (const TConnectionsPool::Exception &e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Источник данных \"Встроенный\" является встроенным, "
                                 "его нельзя удалять"));
    }
    EXPECT_EQ(pool.Count(), 1);
    // This message is built from the class alone, without a pool.
    EXPECT_EQ(TConnectionsPool::Exception::ConnectionByClassNotFound(
                  TTestInternalConnection::StaticClass())
                  .Message(),
              QStringLiteral("Источник данных  класса \"Встроенный\" не найден"));

    // A built-in connection matches its class whatever the address.
    EXPECT_EQ(pool.FindConnection(QStringLiteral("Test.Internal"), QStringLiteral("/anything")),
              builtIn);

    // Saving skips it without using a number; loading never reads an entry of its class.
    pool.AddConnection(NewFolder("/a"));
    pool.SaveToOptionsStorage();
    EXPECT_EQ(Key(QStringLiteral("Connections"))->GetSubkeyNames(), QStringList({"Connection_1"}));
    EXPECT_EQ(Key(QStringLiteral("Connections\\Connection_1"))
                  ->ReadString(QStringLiteral("ClassID"), QString()),
              QStringLiteral("VV.Files"));

    // This file holds an entry of the built-in class with a different caption.
    WriteAll(FFile,
             "<Options><Connections><Connection_1 ClassID=\"Test.Internal\" Caption=\"x\"/>"
             "</Connections></Options>");
    // A full load replaces the list, but the file's built-in entry is ignored. The pool keeps only
    // its own instance, with its own caption.
    pool.LoadFromOptionsStorage(false);
    ASSERT_EQ(pool.Count(), 1) << "only the pool's own built-in instance";
    EXPECT_EQ(pool.Connection(0)->Caption(), QStringLiteral("Встроенный"));

    // Clear removes everything and then creates the built-in instance again, so Count is still 1.
    pool.Clear();
    EXPECT_EQ(pool.Count(), 1) << "created again";
}
