// The connection model: class references and their metadata, the factory, new
// connections, usages, locations and the concrete connection classes.

#include "TestConnectionClasses.h"

#include "Common.OptionsStorage.Serializer.h"

#include "Vv.DocSite.h"
#include "Vv_Storage.FileSystemConnection.h"
#include "Vv_Storage.Registration.h"
#include "Vv_Storage.Types.h"
#include "Vv_VeltaStorage.WebDAV.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <cerrno>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Every test starts from the registry the program has after start-up.
class ConnectionModel : public ::testing::Test
{
protected:
    // Clears the factory and registers the start-up classes, so classes an earlier test
    // registered, such as the test classes, are gone.
    void SetUp() override
    {
        TConnectionsFactory::UnregisterAll();
        RegisterConnectionClasses();
    }
    // Restores the start-up registry after the test as well, for tests that run outside this
    // fixture.
    void TearDown() override
    {
        TConnectionsFactory::UnregisterAll();
        RegisterConnectionClasses();
    }
};

// Exact message text the display-name test expects from EAssertionFailed.
QString AssertionText()
{
    return QStringLiteral(
        "Assertion failure (Modules\\VornoVelta\\Common\\Vv_Storage.Types, line 259)");
}

} // namespace

// --- factory ----------------------------------------------------------------------------

TEST_F(ConnectionModel, StartUpRegistersTheFolderAndTheDocumentSiteClassesOnly)
{
    // After SetUp only the folder class and the document-site class are registered; the WebDAV
    // class exists but isn't looked up by its identifier.
    const QList<const TConnectionClass *> classes = TConnectionsFactory::ConnectionClasses();
    ASSERT_EQ(classes.size(), 2);
    EXPECT_EQ(TConnectionsFactory::FindByClassID(QStringLiteral("VV.Files"), false),
              &TFileSystemConnection::StaticClass());
    EXPECT_EQ(TConnectionsFactory::FindByClassID(QStringLiteral("VV.VornoSite.VeltaDocs"), false),
              &TVornoSiteVeltaStorage::TConnection::StaticClass());
    EXPECT_EQ(TConnectionsFactory::FindByClassID(QStringLiteral("VV.WebDAV.ReadOnly"), false),
              nullptr);
    // None of the start-up classes is internal.
    for (const TConnectionClass *cls : classes)
        EXPECT_FALSE(cls->IsInternal()) << cls->ClassName().toStdString();

    // Registering at start-up again changes nothing.
    RegisterConnectionClasses();
    // The count stays 2, so repeating the start-up registration adds no entries.
    EXPECT_EQ(TConnectionsFactory::ConnectionClasses().size(), 2);
}

TEST_F(ConnectionModel, SameIdentifierTwiceKeepsTheLaterClass)
{
    // Both test classes report the identifier "Test.Same".
    TConnectionsFactory::RegisterConnectionClass(TTestConnectionFirst::StaticClass());
    TConnectionsFactory::RegisterConnectionClass(TTestConnectionSecond::StaticClass());

    EXPECT_EQ(TConnectionsFactory::FindByClassID(QStringLiteral("Test.Same"), true),
              &TTestConnectionSecond::StaticClass());
    const QList<const TConnectionClass *> classes = TConnectionsFactory::ConnectionClasses();
    // Two start-up classes plus one for "Test.Same": the second registration took the place of the
    // first instead of adding a fourth entry.
    EXPECT_EQ(classes.size(), 3);
    EXPECT_EQ(classes.count(&TTestConnectionSecond::StaticClass()), 1);
    EXPECT_EQ(classes.count(&TTestConnectionFirst::StaticClass()), 0);
}

TEST_F(ConnectionModel, IdentifiersAreCaseSensitive)
{
    // Lower case, upper case, a trailing blank and an empty identifier all fail to find
    // "VV.Files".
    for (const QString &id : {QStringLiteral("vv.files"), QStringLiteral("VV.FILES"),
                              QStringLiteral("VV.Files "), QString()}) {
        EXPECT_EQ(TConnectionsFactory::FindByClassID(id, false), nullptr) << id.toStdString();
    }
}

TEST_F(ConnectionModel, UnknownIdentifierRaisesWhenAsked)
{
    try {
        // With true, an unknown identifier raises TConnectionsFactory::Exception instead of
        // returning nullptr, and the message quotes the identifier as it was given.
        TConnectionsFactory::FindByClassID(QStringLiteral("vv.files"), true);
        FAIL() << "no exception";
    } catch (const TConnectionsFactory::Exception &e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral(
                      "Класс источника данных с идентификатором \"vv.files\" не зарегистрирован"));
    }
}

// --- class metadata ---------------------------------------------------------------------

TEST_F(ConnectionModel, ClassMetadataOfTheConcreteClasses)
{
    // The folder class supports every storage kind, needs no login dialog and is not a server
    // class.
    const TConnectionClass &folder = TFileSystemConnection::StaticClass();
    EXPECT_EQ(folder.ClassID(), QStringLiteral("VV.Files"));
    EXPECT_EQ(folder.DisplayName(), QStringLiteral("Папка"));
    EXPECT_EQ(folder.SupportedKinds(), AllStorageKinds);
    EXPECT_TRUE(folder.SupportsVelta());
    EXPECT_TRUE(folder.SupportsNormBases());
    EXPECT_FALSE(folder.LoginDlgRequired());
    EXPECT_FALSE(folder.IsServerClass());

    const TConnectionClass &webdav = TWebDAVConnection::StaticClass();
    EXPECT_EQ(webdav.ClassID(), QStringLiteral("VV.WebDAV.ReadOnly"));
    EXPECT_EQ(webdav.SupportedKinds(), TStorageKinds(TStorageKind::Velta));
    EXPECT_FALSE(webdav.SupportsNormBases());
    EXPECT_TRUE(webdav.IsServerClass());
    // IsValidServer is false for this loopback address.
    EXPECT_FALSE(webdav.IsValidServer(QStringLiteral("http://127.0.0.1/")));

    const TConnectionClass &site = TVornoSiteVeltaStorage::TConnection::StaticClass();
    EXPECT_EQ(site.ClassID(), QStringLiteral("VV.VornoSite.VeltaDocs"));
    EXPECT_EQ(site.SupportedKinds(), TStorageKinds(TStorageKind::Velta));
    // The document-site connection derives from the WebDAV class, not the other way round, and
    // serves Velta only.
    EXPECT_TRUE(site.InheritsFrom(webdav));
    EXPECT_FALSE(webdav.InheritsFrom(site));
}

TEST_F(ConnectionModel, DocumentSiteDisplayNameNamesTheSiteDomain)
{
    const QString host = DocSiteHost;
    // The display name ends with the host's text after its first dot, so the host must have a dot
    // past its first character.
    const qsizetype dot = host.indexOf(u'.');
    ASSERT_GT(dot, 0) << "the document site's host has a domain";
    EXPECT_EQ(TVornoSiteVeltaStorage::TConnection::StaticClass().DisplayName(),
              QStringLiteral("Данные с ") + host.mid(dot + 1));
}

TEST_F(ConnectionModel, DisplayNameIsNeverInherited)
{
    // Bases without a name of their own, and a descendant of a named class.
    const TConnectionClass *unnamed[] = {
        &TConnection::StaticClass(),
        &TServerConnection::StaticClass(),
        &TCustomFileSystemConnection::StaticClass(),
        &TWebDAVConnection::StaticClass(),
        &TTestUnnamedFolderConnection::StaticClass(),
    };
    // None of these classes has a DisplayName class info of its own, so asking for the name raises
    // EAssertionFailed even when a base class has one.
    for (const TConnectionClass *cls : unnamed) {
        try {
            cls->DisplayName();
            ADD_FAILURE() << "no assertion for " << cls->ClassName().toStdString();
        } catch (const EAssertionFailed &e) {
            EXPECT_EQ(e.Message(), AssertionText()) << cls->ClassName().toStdString();
        }
    }
    // A descendant with a name of its own answers its own.
    EXPECT_EQ(TTestNamedFolderConnection::StaticClass().DisplayName(),
              QStringLiteral("Папка-потомок"));
}

TEST_F(ConnectionModel, StoredPropertiesAndTheirDisplayNames)
{
    // Names and order of the properties the options serializer writes; the three concrete classes
    // must give the same list.
    const QStringList stored = {"Address",     "InstanceUID", "Caption",
                                "Description", "Usages",      "UseRecycleBin"};
    for (const QMetaObject *mo :
         {&TFileSystemConnection::staticMetaObject, &TVornoSiteVeltaConnection::staticMetaObject,
          &TWebDAVConnection::staticMetaObject}) {
        QStringList names;
        for (const QMetaProperty &p : TOptionsSerializer::SerializedProperties(*mo))
            names << QString::fromLatin1(p.name());
        EXPECT_EQ(names, stored) << mo->className();
    }

    const QMetaObject &folder = TFileSystemConnection::staticMetaObject;
    // The folder class names its properties; the WebDAV class has no name for Address, so the
    // lookup returns the given default, empty.
    EXPECT_EQ(TDisplayName::GetPropertyValue(folder, "Caption", QString()), "Название");
    EXPECT_EQ(TDisplayName::GetPropertyValue(folder, "Description", QString()), "Примечание");
    EXPECT_EQ(TDisplayName::GetPropertyValue(folder, "Address", QString()), "Папка");
    EXPECT_EQ(
        TDisplayName::GetPropertyValue(TWebDAVConnection::staticMetaObject, "Address", QString()),
        "");
}

TEST_F(ConnectionModel, LoginRequirementIsReadFromTheClassItself)
{
    // The "LoginRequired" class info counts only on the class that declares it; a descendant
    // without it reports false.
    EXPECT_TRUE(TTestLoginConnection::StaticClass().LoginDlgRequired());
    EXPECT_FALSE(TTestLoginDescendant::StaticClass().LoginDlgRequired());
    EXPECT_FALSE(TVornoSiteVeltaStorage::TConnection::StaticClass().LoginDlgRequired());
}

TEST_F(ConnectionModel, AbstractClassesRefuseClassOperations)
{
    const TConnectionClass &custom = TCustomFileSystemConnection::StaticClass();
    // Operations that need a concrete class raise EAbstractError on the abstract folder base and
    // on TConnection, while IsInternal still answers with false.
    EXPECT_THROW(custom.Create(), EAbstractError);
    EXPECT_THROW(custom.ClassID(), EAbstractError);
    EXPECT_THROW(custom.SupportedKinds(), EAbstractError);
    EXPECT_THROW(TConnection::StaticClass().Create(), EAbstractError);
    EXPECT_FALSE(custom.IsInternal());
}

TEST_F(ConnectionModel, InstanceAnswersThroughItsMostDerivedClass)
{
    // ClassType and ClassID come from the most derived class, and the instance is still a
    // TWebDAVConnection.
    std::unique_ptr<TConnection> c(TVornoSiteVeltaStorage::TConnection::StaticClass().Create());
    EXPECT_EQ(&c->ClassType(), &TVornoSiteVeltaStorage::TConnection::StaticClass());
    EXPECT_EQ(c->ClassID(), QStringLiteral("VV.VornoSite.VeltaDocs"));
    EXPECT_NE(dynamic_cast<TWebDAVConnection *>(c.get()), nullptr);
}

// --- new connections and usages ---------------------------------------------------------

TEST_F(ConnectionModel, NewConnectionDefaults)
{
    // Instance identifiers must be exactly 32 upper-case hex digits.
    const QRegularExpression uid(QStringLiteral("^[0-9A-F]{32}$"));
    QSet<QString> seen;
    for (const TConnectionClass *cls : TConnectionsFactory::ConnectionClasses()) {
        // Fifty instances of every registered class, each with default state and an identifier not
        // seen before in any class.
        for (int i = 0; i < 50; ++i) {
            std::unique_ptr<TConnection> c(cls->Create());
            EXPECT_EQ(c->GetUsages(), TStorageKinds(TStorageKind::Velta));
            EXPECT_FALSE(c->UseRecycleBin());
            EXPECT_TRUE(c->Caption().isEmpty());
            EXPECT_TRUE(c->Description().isEmpty());
            EXPECT_TRUE(c->Address().isEmpty());
            EXPECT_FALSE(c->Connected());
            EXPECT_TRUE(c->ExceptionClass().isEmpty());
            EXPECT_TRUE(uid.match(c->InstanceUID()).hasMatch()) << c->InstanceUID().toStdString();
            EXPECT_FALSE(seen.contains(c->InstanceUID()));
            seen.insert(c->InstanceUID());
        }
    }
}

TEST_F(ConnectionModel, UsagesAreMaskedOnReadAndStoredAsGiven)
{
    struct Case
    {
        const TConnectionClass *cls;
        TStorageKinds written;
        TStorageKinds read;
    };
    const TStorageKinds veltaNorm = TStorageKinds(TStorageKind::Velta) | TStorageKind::NormBase;
    const Case cases[] = {
        {&TVornoSiteVeltaStorage::TConnection::StaticClass(), veltaNorm, TStorageKind::Velta},
        {&TVornoSiteVeltaStorage::TConnection::StaticClass(), TStorageKind::DocTemplate, {}},
        {&TFileSystemConnection::StaticClass(), veltaNorm, veltaNorm},
        {&TFileSystemConnection::StaticClass(), AllStorageKinds, AllStorageKinds},
        {&TWebDAVConnection::StaticClass(), AllStorageKinds, TStorageKind::Velta},
    };
    // SetUsages keeps the kinds as written in RawUsages, while GetUsages and the "Usages" property
    // return them limited to the class's supported kinds: Velta|NormBase on the document site
    // reads as Velta, and DocTemplate alone reads as none.
    for (const Case &c : cases) {
        std::unique_ptr<TConnection> conn(c.cls->Create());
        conn->SetUsages(c.written);
        EXPECT_EQ(conn->RawUsages(), c.written) << c.cls->ClassName().toStdString();
        EXPECT_EQ(conn->GetUsages(), c.read) << c.cls->ClassName().toStdString();
        EXPECT_EQ(conn->property("Usages").value<TStorageKinds>(), c.read);
    }
}

TEST_F(ConnectionModel, UsagesWithoutVeltaSwitchTheRecycleBinOff)
{
    TFileSystemConnection c;
    c.SetUseRecycleBin(true);
    // Adding NormBase next to Velta leaves the recycle bin on.
    c.SetUsages(TStorageKinds(TStorageKind::Velta) | TStorageKind::NormBase);
    EXPECT_TRUE(c.UseRecycleBin()) << "Velta still there";
    EXPECT_TRUE(c.CanUseRecycleBin());

    // Without Velta the recycle bin is switched off and can't be used.
    c.SetUsages(TStorageKind::NormBase);
    EXPECT_FALSE(c.UseRecycleBin());
    EXPECT_FALSE(c.CanUseRecycleBin());

    c.SetUsages(TStorageKind::Velta);
    // Putting Velta back makes the bin usable again, but the flag stays off.
    EXPECT_FALSE(c.UseRecycleBin()) << "not switched on again";
    EXPECT_TRUE(c.CanUseRecycleBin());
}

TEST_F(ConnectionModel, OnlyFolderConnectionsCanUseTheRecycleBin)
{
    TWebDAVConnection webdav;
    webdav.SetUseRecycleBin(true);
    // The flag can be set on a WebDAV connection, but CanUseRecycleBin stays false.
    EXPECT_FALSE(webdav.CanUseRecycleBin());
}

// --- concrete classes -------------------------------------------------------------------

TEST_F(ConnectionModel, FolderConnectionCreatesTheWholeChainOnConnect)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Three folder levels below the temporary one that don't exist yet, with Cyrillic names and a
    // blank.
    const QString folder = dir.path() + QStringLiteral("/Ворно/Мои Велты/2024");
    TFileSystemConnection c;
    c.SetAddress(folder);
    EXPECT_EQ(c.Address(), folder) << "stored as given";
    // The folder connection doesn't use the user name and password; Connect creates every missing
    // folder of the address.
    c.Connect(QStringLiteral("ignored"), QStringLiteral("ignored"));
    EXPECT_TRUE(c.Connected());
    EXPECT_TRUE(QFileInfo(folder).isDir());

    // An existing folder (with a trailing separator) connects as well.
    TFileSystemConnection again;
    // An existing folder given with a trailing separator still connects.
    again.SetAddress(folder + u'/');
    again.Connect(QString(), QString());
    EXPECT_TRUE(again.Connected());
    // Disconnect clears Connected without touching the folder.
    again.Disconnect();
    EXPECT_FALSE(again.Connected());
}

TEST_F(ConnectionModel, FolderConnectionThatCannotCreateItsFolderStaysDisconnected)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A file where a folder of the chain should be stops even root.
    QFile file(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Each address paired with the errno Connect must raise: a path through the plain file gives
    // ENOTDIR whether the file is the last part or a middle one, and an empty address gives
    // ENOENT.
    const std::pair<QString, int> cases[] = {
        {dir.filePath(QStringLiteral("file/sub/deeper")), ENOTDIR},
        {dir.filePath(QStringLiteral("file")), ENOTDIR},
        {QString(), ENOENT},
    };
    for (const auto &[address, code] : cases) {
        TFileSystemConnection c;
        c.SetAddress(address);
        try {
            c.Connect(QString(), QString());
            ADD_FAILURE() << "connected to " << address.toStdString();
        } catch (const EOSError &e) {
            EXPECT_EQ(e.ErrorCode(), code) << address.toStdString();
            // The message also carries the system text for the same error code.
            EXPECT_TRUE(e.Message().contains(SysErrorMessage(code))) << e.Message().toStdString();
        }
        EXPECT_FALSE(c.Connected()) << address.toStdString();
    }
    // Nothing was created below the file by the failed attempt.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("file/sub"))));
}

TEST_F(ConnectionModel, WebDAVConnectionConnectsWithoutAServer)
{
    // WebDAV Connect needs no server: an empty address and an address where nothing listens both
    // connect and keep the address as given.
    for (const QString &address : {QString(), QStringLiteral("http://127.0.0.1:9/none/")}) {
        TWebDAVConnection c;
        c.SetAddress(address);
        c.Connect(QString(), QString());
        EXPECT_TRUE(c.Connected());
        EXPECT_EQ(c.Address(), address);
        c.Disconnect();
        EXPECT_FALSE(c.Connected());
    }
}

// --- locations --------------------------------------------------------------------------

TEST(DocumentLocation, EqualityTable)
{
    struct Case
    {
        TDocumentLocation a, b;
        bool equal;
        const char *why;
    };
    // Make takes the class identifier, the base address and the local path, in that order.
    const auto L = TDocumentLocation::Make;
    // Base addresses ignore Latin case and a trailing separator, and an empty base equals the
    // root; local paths ignore Latin case but not an added separator; Cyrillic case and the case
    // of the class identifier always count.
    const Case cases[] = {
        {L("VV.Files", "/home/u/Docs", "a/b.vv"), L("VV.Files", "/HOME/u/docs/", "a/b.vv"), true,
         "base address: Latin case and a trailing separator"},
        {L("VV.Files", "/d", "Папка/Док"), L("VV.Files", "/d", "папка/Док"), false,
         "Cyrillic case counts"},
        {L("VV.Files", "/d", "Dir/Doc"), L("VV.Files", "/d", "dir/DOC"), true,
         "local path: Latin case ignored"},
        {L("VV.Files", "/d", "x"), L("vv.files", "/d", "x"), false, "class identifier case"},
        {L("VV.Files", "/d", "x"), L("VV.Files", "/d", "x/"), false,
         "no separator added to local paths"},
        {L("VV.Files", "/d/Мои", "x"), L("VV.Files", "/d/мои", "x"), false,
         "Cyrillic case in the base address"},
        {L("VV.Files", "/a", "x"), L("VV.Files", "/b", "x"), false, "other base address"},
        {L("VV.Files", "", "x"), L("VV.Files", "/", "x"), true, "empty base is the root"},
    };
    for (const Case &c : cases) {
        // ==, IsEqual with false and != must agree on every row.
        EXPECT_EQ(c.a == c.b, c.equal) << c.why;
        EXPECT_EQ(c.a.IsEqual(c.b, false), c.equal) << c.why;
        EXPECT_EQ(c.a != c.b, !c.equal) << c.why;
    }
}

TEST(DocumentLocation, InternalLocationsCompareLocalPathsOnly)
{
    const TDocumentLocation a = TDocumentLocation::Make("Test.Inner", "/one", "Doc");
    const TDocumentLocation b = TDocumentLocation::Make("Test.Inner", "/two", "DOC");
    // With true, only the local paths are compared, ignoring Latin case, so different base
    // addresses still match.
    EXPECT_TRUE(a.IsEqual(b, true));
    EXPECT_FALSE(a == b);
    AddInternalLocationClass(QStringLiteral("test.inner")); // the list ignores case
    // Once the class is on the internal list, == matches the two locations the way IsEqual with
    // true did.
    EXPECT_TRUE(a == b);
    // The first letter here is Cyrillic, so it is a different local path.
    EXPECT_FALSE(a == TDocumentLocation::Make("Test.Inner", "/one", "Дoc"));
    // Removing the class under the other spelling takes it off the list again.
    RemoveInternalLocationClass(QStringLiteral("Test.Inner"));
    EXPECT_FALSE(a == b);
}

TEST(DocumentLocation, EmptinessAndFullPath)
{
    EXPECT_TRUE(TDocumentLocation().IsEmpty());
    // A location is empty when its class identifier or its local path is empty; an empty base
    // address alone doesn't make it empty.
    EXPECT_TRUE(TDocumentLocation::Make("VV.Files", "/base", "").IsEmpty());
    EXPECT_TRUE(TDocumentLocation::Make("", "/base", "doc").IsEmpty());
    EXPECT_FALSE(TDocumentLocation::Make("VV.Files", "", "doc").IsEmpty());

    // FullPath joins base and local path with exactly one separator and leaves out an empty part.
    EXPECT_EQ(TDocumentLocation::Make("X", "/base/", "/doc").FullPath(), "/base/doc");
    EXPECT_EQ(TDocumentLocation::Make("X", "/base", "doc").FullPath(), "/base/doc");
    EXPECT_EQ(TDocumentLocation::Make("X", "", "doc").FullPath(), "doc");
    EXPECT_EQ(TDocumentLocation::Make("X", "/base", "").FullPath(), "/base");
}

TEST(DocumentLocation, TextFormRoundTrips)
{
    struct Case
    {
        TDocumentLocation location;
        QString text;
    };
    const auto L = TDocumentLocation::Make;
    // BaseAddress is left out when empty; an item whose value holds a blank, a quote or a tab is
    // wrapped in quotes with inner quotes doubled; an all-empty location gives an empty string.
    const Case cases[] = {
        {L("VV.Files", "/home/u/Docs", "a/b.vv"),
         "ConnectionClassId=VV.Files;BaseAddress=/home/u/Docs;LocalPath=a/b.vv"},
        {L("VV.Files", "", "a/b.vv"), "ConnectionClassId=VV.Files;LocalPath=a/b.vv"},
        {L("VV.Files", "/home/u", "Мои Велты/док.vv"),
         "ConnectionClassId=VV.Files;BaseAddress=/home/u;\"LocalPath=Мои Велты/док.vv\""},
        {L("VV.Files", "/x", "say \"hi\";now"),
         "ConnectionClassId=VV.Files;BaseAddress=/x;\"LocalPath=say \"\"hi\"\";now\""},
        {L("", "", ""), ""},
        {L("", "", "tab\there"), "\"LocalPath=tab\there\""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.location.ToString(), c.text);
        // FromString must give back every field exactly.
        const TDocumentLocation back = TDocumentLocation::FromString(c.text);
        EXPECT_EQ(back.ConnectionClassId, c.location.ConnectionClassId) << c.text.toStdString();
        EXPECT_EQ(back.BaseAddress, c.location.BaseAddress) << c.text.toStdString();
        EXPECT_EQ(back.LocalPath, c.location.LocalPath) << c.text.toStdString();
    }
}

TEST(DocumentLocation, ReadingTheTextForm)
{
    // Names ignore case, blanks around items and separators are skipped, the first item
    // of a name wins, an unquoted value ends at its first blank, unknown items are
    // ignored and a missing item gives an empty field.
    TDocumentLocation l = TDocumentLocation::FromString(
        "  localpath=first ; CONNECTIONCLASSID=VV.Files;LocalPath=second;Other=1");
    EXPECT_EQ(l.ConnectionClassId, "VV.Files");
    EXPECT_EQ(l.LocalPath, "first");
    EXPECT_EQ(l.BaseAddress, "");

    // An unquoted value stops at its first blank, while an '=' after the first one belongs to the
    // value.
    l = TDocumentLocation::FromString("LocalPath=two words;BaseAddress=b=c");
    EXPECT_EQ(l.LocalPath, "two");
    EXPECT_EQ(l.BaseAddress, "b=c");

    // An item without '=' is skipped and doesn't count as the first LocalPath.
    l = TDocumentLocation::FromString("LocalPath;LocalPath=x");
    EXPECT_EQ(l.LocalPath, "x");

    // A quote that never closes runs to the end of the text.
    l = TDocumentLocation::FromString("\"LocalPath=unterminated");
    EXPECT_EQ(l.LocalPath, "unterminated");

    // Only separators, lone quotes, equal signs, or a name without a value all give an empty
    // location.
    for (const char *garbage : {";;;", "\"", "=", "==;=", "\"\"\"\"", "LocalPath"}) {
        l = TDocumentLocation::FromString(QString::fromUtf8(garbage));
        EXPECT_TRUE(l.IsEmpty()) << garbage;
    }
}
