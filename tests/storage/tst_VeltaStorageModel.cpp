// The document storage model: the storage factory, the storage base classes, the
// read-only opened document, the storage errors and the folder properties file.

#include "TestConnectionClasses.h"

#include "Raised.h"
#include "Sandbox.h"

#include "Common.Streams.h"
#include "Common.XMLUtils.h"
#include "Vv_Storage.Registration.h"
#include "Vv_VeltaStorage.Types.h"
#include "Vv_VeltaStorage.WebDAV.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// A folder that knows only its name and a fixed list of children.
class TTestFolder : public TFlexibleInterfacedObject, public IVeltaStorageFolder
{
public:
    // An in-memory folder. CreateFolder appends a new TTestFolder to its children, and
    // LoadChildItems and FindEntry read that list. Both document-creating methods raise
    // ItemIsReadOnly with the folder's name, which the storage test expects as "root".
    explicit TTestFolder(const QString &name) : FName(name) { }

    QString GetDescription() override { return FName; }
    QString GetTitle() override { return FName; }
    void SetDescription(const QString &) override { }
    QDateTime GetDateCreate() override { return {}; }
    QDateTime GetDateChange() override { return {}; }
    void Delete() override { }
    void MoveTo(const TInterfacePtr<IVeltaStorageFolder> &) override { }
    // Has sub-items only once CreateFolder has added one.
    bool GetHasSubItems() override { return !FChildren.isEmpty(); }
    TFolderProperties GetProperies() override { return {}; }
    void SetProperties(const TFolderProperties &) override { }
    TInterfacePtr<IVeltaStorageFolder> CreateFolder(const QString &ADescription) override
    {
        TInterfacePtr<IVeltaStorageFolder> folder(Create<TTestFolder>(ADescription));
        FChildren.append(folder);
        return folder;
    }
    TInterfacePtr<IVeltaStorageDocument>
    CreateDocument(const QString &, const TVvDocCommonProperties &, TStream &) override
    {
        throw EVeltaStorageError::ItemIsReadOnly(FName);
    }
    TInterfacePtr<IVeltaStorageExternalDocument> CreateExternalDocument(const QString &,
                                                                        TStream &) override
    {
        throw EVeltaStorageError::ItemIsReadOnly(FName);
    }
    TVeltaStorageEntries LoadChildItems() override { return FChildren; }
    // Matches the short path exactly against each child's description, with no nested paths; a
    // miss raises ItemNotFound.
    TInterfacePtr<IVeltaStorageEntry> FindEntry(const QString &AShortPath) override
    {
        for (const auto &child : FChildren) {
            if (child->GetDescription() == AShortPath)
                return child;
        }
        throw EVeltaStorageError::ItemNotFound(AShortPath);
    }

private:
    QString FName;
    TVeltaStorageEntries FChildren;
};

// A document whose only ability is to be opened.
class TTestDocument : public TFlexibleInterfacedObject, public IVeltaStorageDocument
{
public:
    // Increments the caller's counter on construction and decrements it on destruction, so a test
    // can see when the last interface reference is released.
    explicit TTestDocument(int &alive) : FAlive(alive) { ++FAlive; }
    ~TTestDocument() override { --FAlive; }

    QString GetDescription() override { return QStringLiteral("doc"); }
    QString GetTitle() override { return QStringLiteral("doc"); }
    void SetDescription(const QString &) override { }
    QDateTime GetDateCreate() override { return {}; }
    QDateTime GetDateChange() override { return {}; }
    void Delete() override { }
    void MoveTo(const TInterfacePtr<IVeltaStorageFolder> &) override { }
    TVvDocCommonProperties GetProperties() override { return {}; }
    TInterfacePtr<IVeltaStorageOpenedDocument> OpenAndLockData(TStream &) override
    {
        // Wrapping this in a TInterfacePtr gives the opened document its own reference, which
        // keeps the document alive after the caller's pointer goes away.
        return TInterfacePtr<IVeltaStorageOpenedDocument>(
            Create<TVeltaStorageReadOnlyOpenedDocument>(TInterfacePtr<IVeltaStorageDocument>(this),
                                                        QStringLiteral("prompt")));
    }
    void ReadData(TStream &) override { }

private:
    int &FAlive;
};

// Storages over the folder connection class, and over a descendant of it.
class TTestFolderStorage : public TVeltaStorageOf<TFileSystemConnection>
{
    VV_DECLARE_STORAGE_CLASS(TTestFolderStorage)

public:
    // The root folder is created once here and returned by each GetRoot call, so folders made
    // through the storage are found again through the root.
    explicit TTestFolderStorage(TConnection *AConnection)
        : TVeltaStorageOf(AConnection, StaticClass()),
          FRoot(Create<TTestFolder>(QStringLiteral("root")))
    { }
    // Returning 100 plus the kind lets tests see which kind each root image property asks for.
    int GetImageIndex(int AKind) const override { return 100 + AKind; }
    TInterfacePtr<IVeltaStorageFolder> GetRoot() override { return FRoot; }

private:
    TInterfacePtr<IVeltaStorageFolder> FRoot;
};
VV_IMPLEMENT_STORAGE_CLASS(TTestFolderStorage)

class TTestNamedFolderStorage : public TVeltaStorageOf<TTestNamedFolderConnection>
{
    VV_DECLARE_STORAGE_CLASS(TTestNamedFolderStorage)

public:
    // Has no root; it serves only to check which storage class the factory picks.
    explicit TTestNamedFolderStorage(TConnection *AConnection)
        : TVeltaStorageOf(AConnection, StaticClass())
    { }
    int GetImageIndex(int) const override { return -1; }
    TInterfacePtr<IVeltaStorageFolder> GetRoot() override { return {}; }
};
VV_IMPLEMENT_STORAGE_CLASS(TTestNamedFolderStorage)

class StorageModel : public ::testing::Test
{
protected:
    // Resetting before and after each test keeps one test's registrations out of the next, and
    // RegisterConnectionClasses restores the connection classes the tests rely on.
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        TVeltaStorageFactory::UnregisterAll();
        TConnectionsFactory::UnregisterAll();
        RegisterConnectionClasses();
    }
};

// Builds the text of an assertion failure raised in the storage types unit at the given position,
// for comparing exception messages.
QString AssertionAt(int line)
{
    return QStringLiteral("Assertion failure (Modules\\VornoVelta\\Common\\Vv_VeltaStorage.Types, "
                          "line %1)")
        .arg(line);
}

} // namespace

// --- factory ----------------------------------------------------------------------------

TEST_F(StorageModel, ConnectionWithoutARegisteredStorageIsNamedInTheError)
{
    // Only the storage registrations are removed. The message names the connection's caption and
    // class.
    TVeltaStorageFactory::UnregisterAll();
    TFileSystemConnection folder;
    folder.SetCaption(QStringLiteral("Сметы"));
    EXPECT_EQ(MessageOf<TVeltaStorageFactory::Exception>(
                  [&] { TVeltaStorageFactory::CreateStorage(&folder); }),
              QStringLiteral("TVeltaStorageClass for \"Сметы\" (class TFileSystemConnection) "
                             "not registered"));

    // A storage for a descendant class does not serve the ancestor's connections.
    TTestNamedFolderStorage::StaticClass().RegisterSelf();
    EXPECT_THROW(TVeltaStorageFactory::CreateStorage(&folder), TVeltaStorageFactory::Exception);
}

TEST_F(StorageModel, RegisteringAStorageRegistersItsConnectionClassOnce)
{
    // With the connection classes cleared, registering the storage must itself register
    // TFileSystemConnection, which is then found by the class ID VV.Files.
    TConnectionsFactory::UnregisterAll();
    TVeltaStorageFactory::Register(TTestFolderStorage::StaticClass());
    EXPECT_TRUE(TVeltaStorageFactory::IsRegistered(TTestFolderStorage::StaticClass()));
    EXPECT_EQ(TConnectionsFactory::FindByClassID(QStringLiteral("VV.Files"), false),
              &TFileSystemConnection::StaticClass());

    // Registering the same storage class twice fails with the list's duplicate error.
    EXPECT_EQ(MessageOf<EListError>(
                  [] { TVeltaStorageFactory::Register(TTestFolderStorage::StaticClass()); }),
              QStringLiteral("Duplicates not allowed"));
}

TEST_F(StorageModel, AConnectionGetsTheStorageOfItsNearestRegisteredClass)
{
    TFileSystemConnection folder;
    TTestNamedFolderConnection namedFolder;
    TTestUnnamedFolderConnection unnamedFolder;
    // Both registration orders are tried, so the choice depends on class nearness, not on order.
    // The unnamed connection has no storage of its own class and gets the base class's storage.
    for (bool specificFirst : {false, true}) {
        SCOPED_TRACE(specificFirst ? "specific class registered first" : "base class first");
        TVeltaStorageFactory::UnregisterAll();
        if (specificFirst)
            TTestNamedFolderStorage::StaticClass().RegisterSelf();
        TTestFolderStorage::StaticClass().RegisterSelf();
        if (!specificFirst)
            TTestNamedFolderStorage::StaticClass().RegisterSelf();

        EXPECT_EQ(&TVeltaStorageFactory::CreateStorage(&folder)->ClassType(),
                  &TTestFolderStorage::StaticClass());
        EXPECT_EQ(&TVeltaStorageFactory::CreateStorage(&unnamedFolder)->ClassType(),
                  &TTestFolderStorage::StaticClass());
        EXPECT_EQ(&TVeltaStorageFactory::CreateStorage(&namedFolder)->ClassType(),
                  &TTestNamedFolderStorage::StaticClass());
    }
}

// --- storage base -----------------------------------------------------------------------

TEST_F(StorageModel, AStorageNeedsAConnectionOfItsClass)
{
    // A connection of another class and a null connection fail the same assertion, and the base
    // connection is rejected by the storage for its descendant.
    TTestConnectionFirst other;
    EXPECT_EQ(
        MessageOf<EAssertionFailed>([&] { TTestFolderStorage::StaticClass().Create(&other); }),
        AssertionAt(768));
    EXPECT_EQ(MessageOf<EAssertionFailed>(
                  [&] { TTestNamedFolderStorage::StaticClass().Create(nullptr); }),
              AssertionAt(768));
    TFileSystemConnection folder;
    EXPECT_THROW(TTestNamedFolderStorage::StaticClass().Create(&folder), EAssertionFailed);
}

TEST_F(StorageModel, RootPropertiesAndOperationsComeFromTheConnectionAndTheRootFolder)
{
    TTestNamedFolderConnection connection;
    connection.SetCaption(QStringLiteral("Мои сметы"));
    // TTestFolderStorage accepts the named connection because that connection descends from
    // TFileSystemConnection.
    TFlexibleOwner<TVeltaStorage> storage = TTestFolderStorage::StaticClass().Create(&connection);
    auto *typed = static_cast<TTestFolderStorage *>(storage.get());

    EXPECT_EQ(storage->Connection(), &connection);
    EXPECT_EQ(typed->Connection(), &connection); // the typed view is a TFileSystemConnection
    // The root's display name is the connection's caption, and the three root image properties ask
    // GetImageIndex for kinds 0, 1 and 2.
    EXPECT_EQ(storage->RootDisplayName(), QStringLiteral("Мои сметы"));
    EXPECT_EQ(storage->RootImageIndex(), 100);
    EXPECT_EQ(storage->RootLargeImageIndex(), 101);
    EXPECT_EQ(storage->RootTileImageIndex(), 102);
    EXPECT_FALSE(storage->IsReadOnly());
    // The storage object answers IVeltaStorageReferense, and GetStorage returns that same object.
    EXPECT_EQ(
        Supports<IVeltaStorageReferense>(static_cast<IInterface *>(storage.get()))->GetStorage(),
        storage.get());

    // The storage's operations are its root folder's.
    const TInterfacePtr<IVeltaStorageFolder> made = storage->CreateFolder(QStringLiteral("A"));
    const TVeltaStorageEntries items = storage->LoadChildItems();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->GetDescription(), QStringLiteral("A"));
    EXPECT_EQ(typed->GetRoot()->LoadChildItems().size(), 1);
    EXPECT_EQ(storage->FindEntry(QStringLiteral("A"))->GetTitle(), QStringLiteral("A"));
    TBytesStream data;
    // The storage passes CreateExternalDocument to the root TTestFolder, which refuses it with its
    // own name.
    EXPECT_EQ(MessageOf<EVeltaStorageError>(
                  [&] { storage->CreateExternalDocument(QStringLiteral("x"), data); }),
              QStringLiteral("Документ \"root\" доступен только для чтения"));

    // The list keeps one entry per extension, ignoring case, and the first spelling wins; entries
    // come back sorted. So .PDF is dropped and .DOC precedes .pdf.
    storage->ExternalFileExts().Add(QStringLiteral(".pdf"));
    storage->ExternalFileExts().Add(QStringLiteral(".DOC"));
    storage->ExternalFileExts().Add(QStringLiteral(".PDF"));
    EXPECT_EQ(storage->ExternalFileExts().ToStringList(),
              QStringList({QStringLiteral(".DOC"), QStringLiteral(".pdf")}));
}

// --- read-only opened document ----------------------------------------------------------

TEST_F(StorageModel, ReadOnlyOpenedDocumentKeepsItsDocumentAndRefusesToSave)
{
    int alive = 0;
    TInterfacePtr<IVeltaStorageOpenedDocument> opened;
    {
        TInterfacePtr<IVeltaStorageDocument> doc(
            TFlexibleInterfacedObject::Create<TTestDocument>(alive));
        TBytesStream data;
        opened = doc->OpenAndLockData(data);
    }
    EXPECT_EQ(alive, 1); // held by the opened document
    EXPECT_TRUE(opened->ReadOnly());
    EXPECT_EQ(opened->ReadOnlyOpenPromt(), QStringLiteral("prompt"));
    EXPECT_EQ(opened->GetDocument()->GetTitle(), QStringLiteral("doc"));
    TBytesStream data;
    // Saving raises this message instead of writing.
    EXPECT_EQ(MessageOf<Exception>([&] { opened->Save(TVvDocCommonProperties(), data); }),
              QStringLiteral("Попытка сохранить ReadOnly документ"));
    // After Close and dropping the last reference, the document is destroyed.
    opened->Close();
    opened.reset();
    EXPECT_EQ(alive, 0);

    // A read-only opened document must be given a document; a null one fails an assertion when it
    // is created.
    EXPECT_EQ(MessageOf<EAssertionFailed>([] {
                  TInterfacePtr<IVeltaStorageOpenedDocument>(
                      TFlexibleInterfacedObject::Create<TVeltaStorageReadOnlyOpenedDocument>(
                          TInterfacePtr<IVeltaStorageDocument>(), QString()));
              }),
              AssertionAt(511));
}

// --- errors -----------------------------------------------------------------------------

TEST_F(StorageModel, StorageErrorMessages)
{
    // Without a name, ItemNotFound leaves out the quoted item.
    const struct
    {
        EVeltaStorageError error;
        const char16_t *message;
    } cases[] = {
        {EVeltaStorageError::ItemNotFound(), u"Элемент не найден"},
        {EVeltaStorageError::ItemNotFound(u"Смета 1"_qs), u"Элемент \"Смета 1\" не найден"},
        {EVeltaStorageError::DocumentIsLocked(u"Смета 1"_qs),
         u"Документ \"Смета 1\" уже открыт другим пользователем"},
        {EVeltaStorageError::ItemIsReadOnly(u"Смета 1"_qs),
         u"Документ \"Смета 1\" доступен только для чтения"},
        {EVeltaStorageError::FolderPropertiesNotSupported(), u"Свойства у папок не поддерживаются"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.error.Message(), QString::fromUtf16(c.message));

    // Returned, not raised, and of its own class.
    const EVeltaStorageFolderPropertiesNotSupported notSupported =
        EVeltaStorageError::FolderPropertiesNotSupported();
    EXPECT_EQ(notSupported.ClassName(), u"EVeltaStorageFolderPropertiesNotSupported"_qs);
    EXPECT_THROW(throw notSupported, EVeltaStorageError);
}

// --- folder properties ------------------------------------------------------------------

TEST(FolderProperties, SaveCreatesTheFileAndKeepsAttributesOfEmptiedProperties)
{
    // Saving into a folder with no .vvdata directory creates that directory and config.xml inside
    // it, with the root VVeltaFolder and XML version 1.0.
    TSandbox sandbox;
    const QString folder = sandbox.MakeDir(QStringLiteral("data/Сметы"));
    TFolderProperties p;
    p.ObjName = QStringLiteral("Школа");
    // The bell control character is dropped on saving, as the Comment check below shows.
    p.Comment = QStringLiteral("первый\aвариант");
    p.LocNum = QStringLiteral("7");
    p.Save(folder);

    const QString file = folder + QStringLiteral("/.vvdata/config.xml");
    ASSERT_TRUE(QFile::exists(file));
    TXMLDocument doc;
    LoadXMLFile(doc, file);
    const TXMLNode root = doc.DocumentElement();
    EXPECT_EQ(NodeName(root), QStringLiteral("VVeltaFolder"));
    EXPECT_EQ(GetAttrText(root, QStringLiteral("ObjName")), QStringLiteral("Школа"));
    EXPECT_EQ(GetAttrText(root, QStringLiteral("Comment")), QStringLiteral("первыйвариант"));
    EXPECT_EQ(GetAttrText(root, QStringLiteral("LocNum")), QStringLiteral("7"));
    // Empty properties are written as no attribute at all.
    for (const char *absent : {"ConName", "StgName", "RegNum"})
        EXPECT_FALSE(HasAttr(root, QLatin1String(absent))) << absent;
    EXPECT_EQ(doc.Version(), QStringLiteral("1.0"));

    // Emptying Comment and saving again, this time with a trailing slash, keeps the Comment
    // attribute already in the file while adding the new RegNum.
    p.Comment.clear();
    p.RegNum = QStringLiteral("Р-1");
    p.Save(folder + u'/');
    const TFolderProperties back = TFolderProperties::Load(folder);
    EXPECT_EQ(back.ObjName, QStringLiteral("Школа"));
    EXPECT_EQ(back.Comment, QStringLiteral("первыйвариант"));
    EXPECT_EQ(back.RegNum, QStringLiteral("Р-1"));
    EXPECT_EQ(back.LocNum, QStringLiteral("7"));
    EXPECT_TRUE(back.ConName.isEmpty());
}

TEST(FolderProperties, LoadReadsAnyRootAndGivesEmptyValuesWithoutAFile)
{
    TSandbox sandbox;
    const QString folder = sandbox.MakeDir(QStringLiteral("data"));
    // Without a file, Load returns empty properties.
    const TFolderProperties none = TFolderProperties::Load(folder);
    for (const QString &value :
         {none.ObjName, none.ConName, none.StgName, none.Comment, none.RegNum, none.LocNum})
        EXPECT_TRUE(value.isEmpty());
    EXPECT_FALSE(QDir(folder + QStringLiteral("/.vvdata")).exists()); // loading writes nothing

    // The root element is named Other, not VVeltaFolder, and Load reads the attributes regardless
    // of the root's name.
    sandbox.WriteFile(QStringLiteral("data/.vvdata/config.xml"),
                      "<?xml version=\"1.0\"?>\n<Other ConName=\"c\" StgName=\"s\" "
                      "RegNum=\"r\" LocNum=\"l\" ObjName=\"o\" Comment=\"k\"/>");
    for (const QString &path : {folder, folder + u'/'}) {
        const TFolderProperties p = TFolderProperties::Load(path);
        EXPECT_EQ(p.ObjName, u"o"_qs);
        EXPECT_EQ(p.ConName, u"c"_qs);
        EXPECT_EQ(p.StgName, u"s"_qs);
        EXPECT_EQ(p.Comment, u"k"_qs);
        EXPECT_EQ(p.RegNum, u"r"_qs);
        EXPECT_EQ(p.LocNum, u"l"_qs);
    }
    // A trailing slash makes no difference, and the file is .vvdata/config.xml under the folder.
    EXPECT_EQ(TFolderProperties::FileName(folder), TFolderProperties::FileName(folder + u'/'));
    EXPECT_EQ(TFolderProperties::FileName(QStringLiteral("/data")),
              QStringLiteral("/data/.vvdata/config.xml"));
}

TEST(FolderProperties, AFileThatIsNotXMLFailsAndStaysAsItWas)
{
    TSandbox sandbox;
    const QString folder = sandbox.MakeDir(QStringLiteral("data"));
    const QByteArray broken = "<VVeltaFolder ObjName=\"x\"";
    const QString file = sandbox.WriteFile(QStringLiteral("data/.vvdata/config.xml"), broken);

    // Load and Save both raise EInvalidXMLFile for the unterminated tag. The failed Save leaves
    // the file's bytes as they were, so Save reads the existing file before writing.
    EXPECT_THROW(TFolderProperties::Load(folder), EInvalidXMLFile);
    TFolderProperties p;
    p.ObjName = QStringLiteral("new");
    EXPECT_THROW(p.Save(folder), EInvalidXMLFile);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), broken);
}
