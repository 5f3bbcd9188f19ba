// The read-only WebDAV document storage: URL resolution and comparison, kinds from the
// document property, listings and documents from a scripted server and from Apache
// mod_dav, the read-only refusals and the temporary copy of an external document.

#include "HttpServers.h"
#include "Raised.h"
#include "Sandbox.h"
#include "VeltaDavTree.h"

#include "Common.Net.WebDAV.h"
#include "Common.Streams.h"
#include "DesktopOpen.h"
#include "Vv_Storage.Registration.h"
#include "Vv_VeltaStorage.WebDAV.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

using namespace VvWebDAV;

namespace {

// What a listing shows of one item.
struct TSeen
{
    QString kind; // "folder", "external" or the document kind's name
    QString url; // percent-encoding decoded: servers differ in how they spell it

    bool operator==(const TSeen &) const = default;
};

void PrintTo(const TSeen &s, std::ostream *os)
{
    *os << s.kind.toStdString() << " " << s.url.toStdString();
}

QString KindOf(const TInterfacePtr<IVeltaStorageEntry> &item)
{
    if (Supports<IVeltaStorageFolder>(item))
        return QStringLiteral("folder");
    if (const auto doc = Supports<IVeltaStorageDocument>(item))
        return DocTypeToStr(doc->GetProperties().DocType);
    if (Supports<IVeltaStorageExternalDocument>(item))
        return QStringLiteral("external");
    return QStringLiteral("?");
}

QString UrlOf(const TInterfacePtr<IVeltaStorageEntry> &item)
{
    return dynamic_cast<TEntry &>(*item).Url();
}

// The items of a listing by name, in the server's order.
QList<std::pair<QString, TSeen>> Listing(const TVeltaStorageEntries &items)
{
    QList<std::pair<QString, TSeen>> result;
    for (const auto &item : items)
        result.append({item->GetDescription(),
                       {KindOf(item), QUrl::fromPercentEncoding(UrlOf(item).toUtf8())}});
    return result;
}

QMap<QString, TSeen> ListingMap(const TVeltaStorageEntries &items)
{
    QMap<QString, TSeen> result;
    for (const auto &[name, seen] : Listing(items))
        result.insert(name, seen);
    return result;
}

TInterfacePtr<IVeltaStorageEntry> ItemNamed(const TVeltaStorageEntries &items, const QString &name)
{
    for (const auto &item : items) {
        if (item->GetDescription() == name)
            return item;
    }
    ADD_FAILURE() << "no item " << name.toStdString();
    return {};
}

// A multi-status answer: each response an href, a collection flag and optionally a kind.
struct TDavItem
{
    TDavItem(const QByteArray &h, bool c = false, const QByteArray &k = QByteArray())
        : href(h), collection(c), kind(k)
    { }
    QByteArray href;
    bool collection;
    QByteArray kind; // null: no kind property
};

QByteArray DavAnswer(const QList<TDavItem> &items)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\" "
                     "xmlns:V=\""
        + VornoVeltaNamespace.toUtf8() + "\">";
    for (const TDavItem &item : items) {
        xml += "<D:response><D:href>" + item.href + "</D:href><D:propstat><D:prop>";
        xml += item.collection ? "<D:resourcetype><D:collection/></D:resourcetype>"
                               : "<D:resourcetype/><D:getcontentlength>7</D:getcontentlength>";
        if (!item.kind.isNull())
            xml += "<V:VeltaDocType>" + item.kind + "</V:VeltaDocType>";
        xml += "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
    }
    return xml + "</D:multistatus>";
}

// A scripted WebDAV server: PROPFIND of a path gets its answer, GET the file's bytes.
class TScriptedDav
{
public:
    TScriptedDav(QMap<QByteArray, QByteArray> listings, QMap<QByteArray, QByteArray> files = {})
        : FServer([listings, files](const TRecordedRequest &r, TScriptedConnection &c) {
              const QList<QByteArray> line = r.RequestLine().split(' ');
              const QByteArray path = line.value(1);
              if (line.value(0) == "PROPFIND" && listings.contains(path))
                  c.Answer(207, "Multi-Status", listings.value(path),
                           {"Content-Type: application/xml; charset=utf-8"});
              else if (line.value(0) == "GET" && files.contains(path))
                  c.Answer(200, "OK", files.value(path));
              else
                  c.Answer(404, "Not Found", "missing");
          })
    { }
    int Port() const { return FServer.Port(); }
    TScriptedHttpServer &Server() { return FServer; }

private:
    TScriptedHttpServer FServer;
};

class WebDAVStorage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Made only now, so that a server the fixture holds keeps its files outside: the
        // sandbox is private to its owner, which a server running as "nobody" is not.
        FSandboxHolder = std::make_unique<TSandbox>();
        // Loopback requests must not go to a proxy of the machine.
        for (const char *name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            Sandbox().SetEnv(name, QString());
        FPreviousHook = SetOpenDocumentHook([this](const QString &fileName) {
            FOpened.append(fileName);
            return true;
        });
        TVeltaStorageFactory::UnregisterAll();
        TConnectionsFactory::UnregisterAll();
        RegisterConnectionClasses();
        TWebDAVReadOnlyVeltaStorage::StaticClass().RegisterSelf();
    }
    void TearDown() override
    {
        SetOpenDocumentHook(FPreviousHook);
        TVeltaStorageFactory::UnregisterAll();
        TConnectionsFactory::UnregisterAll();
        RegisterConnectionClasses();
        FSandboxHolder.reset();
    }

    TSandbox &Sandbox() { return *FSandboxHolder; }

    // A storage over a WebDAV connection to address (owned by the test).
    TFlexibleOwner<TVeltaStorage> Open(const QString &address)
    {
        auto connection = std::make_unique<TWebDAVConnection>();
        connection->SetAddress(address);
        connection->SetCaption(QStringLiteral("test"));
        FConnections.push_back(std::move(connection));
        return TVeltaStorageFactory::CreateStorage(FConnections.back().get());
    }
    TWebDAVConnection &LastConnection() { return *FConnections.back(); }

    std::unique_ptr<TSandbox> FSandboxHolder;
    QStringList FOpened;
    TOpenDocumentHook FPreviousHook;
    std::vector<std::unique_ptr<TWebDAVConnection>> FConnections;
};

QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool IsWritable(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & 0222) != 0;
}

} // namespace

// --- without a server -------------------------------------------------------------------

TEST_F(WebDAVStorage, ResolveUrlJoinsRelativeHrefsToTheServerOfTheAddress)
{
    const struct
    {
        const char16_t *address;
        const char16_t *href;
        const char16_t *url;
    } cases[] = {
        {u"http://srv/dav/", u"/dav/Sub/", u"http://srv/dav/Sub/"},
        {u"http://srv/dav/", u"dav/a.xml", u"http://srv/dav/a.xml"},
        {u"http://user:pw@Srv:8080/dav/", u"/dav/a.xml", u"http://srv:8080/dav/a.xml"},
        {u"srv/dav/", u"/x", u"http://srv/x"},
        {u"https://srv/dav/", u"/dav/x", u"https://srv/dav/x"},
        {u"http://srv/dav/", u"http://other/x.xml", u"http://other/x.xml"},
        {u"http://srv/dav/", u"HTTP://other/x", u"HTTP://other/x"},
        {u"http://srv/dav/", u"https://other/x", u"https://other/x"},
        // An "@" of a path must not turn into a user part.
        {u"http://srv/dav/", u"/dav/a@b.pdf", u"http://srv/dav/a%40b.pdf"},
    };
    for (const auto &c : cases) {
        const QString address = QString::fromUtf16(c.address);
        SCOPED_TRACE(address.toStdString() + " " + QString::fromUtf16(c.href).toStdString());
        const auto storage = Open(address);
        EXPECT_EQ(static_cast<TWebDAVReadOnlyVeltaStorage &>(*storage).ResolveUrl(
                      QString::fromUtf16(c.href)),
                  QString::fromUtf16(c.url));
    }
}

TEST_F(WebDAVStorage, UrlsNameTheSameResourceAsUrlsNotAsText)
{
    const struct
    {
        const char16_t *a;
        const char16_t *b;
        bool same;
    } cases[] = {
        {u"http://srv/dav/", u"http://srv/dav", true},
        {u"http://Srv/dav/", u"http://srv/dav/", true},
        {u"HTTP://srv/dav/", u"http://srv/dav/", true},
        {u"http://srv:80/dav/", u"http://srv/dav/", true},
        {u"https://srv:443/d", u"https://srv/d", true},
        {u"http://u:p@srv/dav/", u"http://srv/dav/", true},
        {u"http://srv/%D0%9F%D0%B0%D0%BF%D0%BA%D0%B0/", u"http://srv/Папка", true},
        {u"http://srv/a%20b/", u"http://srv/a b/", true},
        {u"http://srv/dav/", u"http://srv/dav/Sub/", false},
        {u"http://srv/Dav/", u"http://srv/dav/", false},
        {u"http://srv:8080/dav/", u"http://srv/dav/", false},
        {u"https://srv/dav/", u"http://srv/dav/", false},
        {u"http://srv/dav//", u"http://srv/dav/", false},
        {u"http://other/dav/", u"http://srv/dav/", false},
        {u"http://srv:x/", u"http://srv/", false},
        {u"http://srv/%zz/", u"http://srv/%zz", true},
    };
    for (const auto &c : cases) {
        const QString a = QString::fromUtf16(c.a);
        const QString b = QString::fromUtf16(c.b);
        EXPECT_EQ(TWebDAVReadOnlyVeltaStorage::SameResource(a, b), c.same)
            << a.toStdString() << " vs " << b.toStdString();
        EXPECT_EQ(TWebDAVReadOnlyVeltaStorage::SameResource(b, a), c.same);
    }
}

TEST_F(WebDAVStorage, TheRootIsTheAddressAndNothingCanBeChanged)
{
    const auto storage = Open(QStringLiteral("http://user:pw@srv/dav/"));
    auto &webdav = static_cast<TWebDAVReadOnlyVeltaStorage &>(*storage);
    EXPECT_EQ(&storage->ClassType(), &TWebDAVReadOnlyVeltaStorage::StaticClass());
    EXPECT_TRUE(storage->IsReadOnly());
    EXPECT_EQ(storage->RootImageIndex(), 18);
    EXPECT_EQ(storage->RootLargeImageIndex(), 15);
    EXPECT_EQ(storage->RootTileImageIndex(), 2);
    EXPECT_EQ(storage->GetImageIndex(3), -1);
    EXPECT_EQ(storage->GetImageIndex(-1), -1);

    const TInterfacePtr<IVeltaStorageFolder> root = webdav.GetRoot();
    EXPECT_EQ(UrlOf(root), QStringLiteral("http://user:pw@srv/dav/"));
    EXPECT_TRUE(root->GetDescription().isEmpty());
    EXPECT_FALSE(root->GetDateChange().isValid());
    EXPECT_TRUE(root->GetHasSubItems());
    EXPECT_TRUE(root->GetProperies().ObjName.isEmpty());

    const QString readOnly = QStringLiteral("Документ \"\" доступен только для чтения");
    TBytesStream data;
    EXPECT_EQ(MessageOf<EVeltaStorageError>([&] { root->SetDescription(u"x"_qs); }), readOnly);
    EXPECT_EQ(MessageOf<EVeltaStorageError>([&] { root->Delete(); }), readOnly);
    EXPECT_EQ(MessageOf<EVeltaStorageError>([&] { root->MoveTo(root); }), readOnly);
    EXPECT_EQ(MessageOf<EVeltaStorageError>([&] { root->SetProperties({}); }), readOnly);
    EXPECT_EQ(MessageOf<EVeltaStorageError>([&] { storage->CreateFolder(u"x"_qs); }), readOnly);
    EXPECT_EQ(MessageOf<EVeltaStorageError>(
                  [&] { storage->CreateDocument(u"x"_qs, TVvDocCommonProperties(), data); }),
              readOnly);
    EXPECT_EQ(
        MessageOf<EVeltaStorageError>([&] { storage->CreateExternalDocument(u"x"_qs, data); }),
        readOnly);
    EXPECT_EQ(MessageOf<EAssertionFailed>([&] { storage->FindEntry(u"x"_qs); }),
              QStringLiteral("TFolder.FindEntry не реализовано "
                             "(Modules\\VornoVelta\\Common\\Vv_VeltaStorage.WebDAV, line 229)"));
}

TEST_F(WebDAVStorage, TheDocumentSiteConnectionGetsTheDocumentSiteStorage)
{
    TVornoSiteVeltaStorage::TConnection site;
    site.SetAddress(QStringLiteral("http://docs.vorno.example/"));
    const auto storage = TVeltaStorageFactory::CreateStorage(&site);
    EXPECT_EQ(&storage->ClassType(), &TVornoSiteVeltaStorage::StaticClass());
    EXPECT_EQ(storage->Connection(), &site);

    // Without the generic storage registered, a plain WebDAV connection has none.
    TVeltaStorageFactory::UnregisterAll();
    RegisterConnectionClasses();
    TWebDAVConnection plain;
    EXPECT_THROW(TVeltaStorageFactory::CreateStorage(&plain), TVeltaStorageFactory::Exception);
    EXPECT_EQ(&TVeltaStorageFactory::CreateStorage(&site)->ClassType(),
              &TVornoSiteVeltaStorage::StaticClass());
}

TEST_F(WebDAVStorage, TheKindPropertyMakesADocumentOnlyForAKnownKind)
{
    const struct
    {
        QByteArray property;
        bool present;
        TVeltaDocumentType kind;
    } cases[] = {
        {"<V:VeltaDocType>0</V:VeltaDocType>", true, sdtVelta},
        {"<V:VeltaDocType>9</V:VeltaDocType>", true, sdtProjectVelta},
        {"<V:VeltaDocType>3</V:VeltaDocType>", true, sdtCennik},
        {"<V:VeltaDocType>12</V:VeltaDocType>", false, sdtVelta},
        {"<V:VeltaDocType>-1</V:VeltaDocType>", false, sdtVelta},
        {"<V:VeltaDocType>abc</V:VeltaDocType>", false, sdtVelta},
        {"<V:VeltaDocType/>", false, sdtVelta},
        {"", false, sdtVelta},
        {"<O:VeltaDocType xmlns:O=\"http://other.example/vornovelta\">0</O:VeltaDocType>", false,
         sdtVelta},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.property.toStdString());
        const TXMLDocumentPtr doc = LoadXMLFromBytes(
            "<D:multistatus xmlns:D=\"DAV:\" xmlns:V=\"" + VornoVeltaNamespace.toUtf8()
            + "\"><D:response><D:href>/d/a.xml</D:href><D:propstat><D:prop>" + c.property
            + "</D:prop></D:propstat></D:response></D:multistatus>");
        const TPropFind answer(doc->DocumentElement());
        const TNullable<TVeltaDocumentType> kind = TDocument::GetDocType(*answer.Entries()[0]);
        EXPECT_EQ(kind.HasValue(), c.present);
        EXPECT_EQ(kind.ValueOrDefault(sdtVelta), c.kind);
    }

    // A collection is never a document.
    const TXMLDocumentPtr doc = LoadXMLFromBytes(
        "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/d/</D:href><D:propstat><D:prop>"
        "<D:resourcetype><D:collection/></D:resourcetype></D:prop></D:propstat></D:response>"
        "</D:multistatus>");
    const TPropFind answer(doc->DocumentElement());
    const auto storage = Open(QStringLiteral("http://srv/d/"));
    EXPECT_EQ(MessageOf<EAssertionFailed>([&] {
                  TInterfacePtr<IVeltaStorageDocument>(TFlexibleInterfacedObject::Create<TDocument>(
                      static_cast<TWebDAVReadOnlyVeltaStorage *>(storage.get()),
                      *answer.Entries()[0], sdtVelta));
              }),
              QStringLiteral("Assertion failure "
                             "(Modules\\VornoVelta\\Common\\Vv_VeltaStorage.WebDAV, line 287)"));
}

// --- a scripted server ------------------------------------------------------------------

TEST_F(WebDAVStorage, ListingLeavesOutTheFolderItselfWhateverTheFormOfTheAddress)
{
    TScriptedDav dav({
        {"/dav/",
         DavAnswer(
             {{"/dav/", true}, {"/dav/Sub/", true}, {"/dav/a.xml", false, "0"}, {"/dav/b.pdf"}})},
        {"/dav", DavAnswer({{"/dav/", true}, {"/dav/Sub/", true}})},
        {"/dav/Sub/", DavAnswer({{"/dav/Sub/", true}, {"/dav/Sub/c.xml", false, "9"}})},
    });
    const QString port = QString::number(dav.Port());
    for (const QString &address : {u"http://127.0.0.1:%1/dav/"_qs.arg(port),
                                   u"http://user:pw@127.0.0.1:%1/dav/"_qs.arg(port),
                                   u"http://LocalHost:%1/dav/"_qs.arg(port)}) {
        SCOPED_TRACE(address.toStdString());
        const QString server = address.contains(u"LocalHost") ? u"http://localhost:"_qs + port
                                                              : u"http://127.0.0.1:"_qs + port;
        const auto storage = Open(address);
        const TVeltaStorageEntries items = storage->LoadChildItems();
        const QList<std::pair<QString, TSeen>> expected = {
            {u"Sub"_qs, {u"folder"_qs, server + u"/dav/Sub/"_qs}},
            {u"a.xml"_qs, {u"sdtVelta"_qs, server + u"/dav/a.xml"_qs}},
            {u"b.pdf"_qs, {u"external"_qs, server + u"/dav/b.pdf"_qs}},
        };
        EXPECT_EQ(Listing(items), expected);

        // The subfolder's own listing recognises the subfolder.
        const auto sub = Supports<IVeltaStorageFolder>(items[0]);
        const QList<std::pair<QString, TSeen>> inner = {
            {u"c.xml"_qs, {u"sdtProjectVelta"_qs, server + u"/dav/Sub/c.xml"_qs}}};
        EXPECT_EQ(Listing(sub->LoadChildItems()), inner);
        EXPECT_EQ(dynamic_cast<TEntry &>(*items[1]).ContentSize(), 7);
        EXPECT_TRUE(dynamic_cast<TEntry &>(*items[0]).ContentSize().IsNull());
    }
    // An address without the trailing "/" still knows its folder in the answer.
    EXPECT_EQ(Listing(Open(u"http://127.0.0.1:%1/dav"_qs.arg(port))->LoadChildItems()).size(), 1);
}

TEST_F(WebDAVStorage, CredentialsGoOnlyToTheConnectionsServer)
{
    // One server under two names: its listing names one file by a path and another by
    // an absolute URL with the other name; every file wants a password.
    std::atomic<int> port = 0;
    TScriptedHttpServer server([&port](const TRecordedRequest &r, TScriptedConnection &c) {
        if (r.RequestLine().startsWith("PROPFIND")) {
            const QByteArray other = "http://localhost:" + QByteArray::number(port.load());
            c.Answer(207, "Multi-Status",
                     DavAnswer({{"/dav/", true}, {"/dav/own.pdf"}, {other + "/dav/other.pdf"}}));
        } else if (r.Header("Authorization").isNull()) {
            c.Answer(401, "Unauthorized", "who?", {"WWW-Authenticate: Basic realm=\"dav\""});
        } else {
            c.Answer(200, "OK", "content");
        }
    });
    port = server.Port();
    const auto storage = Open(u"http://user:pw@127.0.0.1:%1/dav/"_qs.arg(server.Port()));
    const TVeltaStorageEntries items = storage->LoadChildItems();
    ASSERT_EQ(items.size(), 2);

    TBytesStream own;
    Supports<IVeltaStorageExternalDocument>(items[0])->ReadData(own);
    EXPECT_EQ(own.Bytes(), "content");
    TBytesStream other;
    try {
        Supports<IVeltaStorageExternalDocument>(items[1])->ReadData(other);
        ADD_FAILURE() << "the other server got the password";
    } catch (const EHttpStatusException &e) {
        EXPECT_EQ(e.StatusCode(), 401);
    }
    int otherRequests = 0;
    for (const TRecordedRequest &r : server.Requests()) {
        if (r.RequestLine().contains("/dav/other.pdf")) {
            ++otherRequests;
            EXPECT_TRUE(r.Header("Authorization").isNull()) << r.head.toStdString();
        }
    }
    EXPECT_GE(otherRequests, 1);
}

TEST_F(WebDAVStorage, EditKeepsHostileNamesInTheTemporaryFolder)
{
    const QByteArray longName(300, 'n');
    TScriptedDav dav({{"/dav/",
                       DavAnswer({{"/dav/", true},
                                  {"/dav/..%2F..%2Fescape.txt"},
                                  {"/dav/%2E%2E"},
                                  {"/dav/a%5Cb.txt"},
                                  {"/dav/" + longName + ".txt"},
                                  {"/dav/%0Aline.txt"}})}},
                     {{"/dav/..%2F..%2Fescape.txt", "escape"},
                      {"/dav/%2E%2E", "dots"},
                      {"/dav/a%5Cb.txt", "backslash"},
                      {"/dav/" + longName + ".txt", "long"},
                      {"/dav/%0Aline.txt", "line"}});
    const auto storage = Open(u"http://127.0.0.1:%1/dav/"_qs.arg(dav.Port()));
    const TVeltaStorageEntries items = storage->LoadChildItems();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0]->GetDescription(), u"../../escape.txt"_qs);

    const QString temp = Sandbox().TempDir();
    const struct
    {
        const char *fileName;
        QByteArray content;
    } expected[] = {
        {".._.._escape.txt", "escape"}, {"document", "dots"},  {"a_b.txt", "backslash"},
        {"document.txt", "long"},       {"_line.txt", "line"},
    };
    for (int i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(expected[i].fileName);
        Supports<IVeltaStorageExternalDocument>(items[i])->Edit();
        const QString path = temp + u'/' + QLatin1String(expected[i].fileName);
        ASSERT_EQ(FOpened.size(), i + 1);
        EXPECT_EQ(FOpened.last(), path);
        EXPECT_EQ(ReadFile(path), expected[i].content);
        EXPECT_FALSE(IsWritable(path));
    }
    EXPECT_EQ(QDir(temp).entryList(QDir::Files | QDir::Hidden).size(), 5);
    EXPECT_FALSE(QFileInfo::exists(Sandbox().Root() + u"/../escape.txt"_qs));
    EXPECT_FALSE(QFileInfo::exists(Sandbox().Root() + u"/escape.txt"_qs));
}

TEST_F(WebDAVStorage, EditNeverWritesThroughALinkNorLeavesAHalfCopy)
{
    TScriptedDav dav({{"/dav/", DavAnswer({{"/dav/", true}, {"/dav/b.pdf"}, {"/dav/gone.pdf"}})}},
                     {{"/dav/b.pdf", "new"}});
    const auto storage = Open(u"http://127.0.0.1:%1/dav/"_qs.arg(dav.Port()));
    const TVeltaStorageEntries items = storage->LoadChildItems();
    ASSERT_EQ(items.size(), 2);

    // Someone put a link where the copy goes: it stays a link and its target untouched.
    const QString target = Sandbox().WriteFile(u"outside.pdf"_qs, "mine");
    const QString link = Sandbox().TempDir() + u"/b.pdf"_qs;
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_THROW(Supports<IVeltaStorageExternalDocument>(items[0])->Edit(), EOSError);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(ReadFile(target), "mine");
    EXPECT_TRUE(FOpened.isEmpty());

    // A download that fails leaves nothing behind and opens nothing.
    EXPECT_THROW(Supports<IVeltaStorageExternalDocument>(items[1])->Edit(), EHttpStatusException);
    EXPECT_FALSE(QFileInfo::exists(Sandbox().TempDir() + u"/gone.pdf"_qs));
    EXPECT_TRUE(FOpened.isEmpty());
}

// --- Apache mod_dav ---------------------------------------------------------------------

class WebDAVStorageOnApache : public WebDAVStorage
{
protected:
    void SetUp() override
    {
        WebDAVStorage::SetUp();
        FStarted = StartWithVeltaTree(FApache, VornoVeltaNamespace);
    }

    TApacheServer FApache;
    bool FStarted = false;
};

TEST_F(WebDAVStorageOnApache, FoldersDocumentsOfEachKindAndExternalFiles)
{
    ASSERT_TRUE(FStarted);
    const QString base = FApache.BaseUrl();
    const auto storage = Open(base);
    const TVeltaStorageEntries items = storage->LoadChildItems();
    const QMap<QString, TSeen> expected = {
        {u"Папка"_qs, {u"folder"_qs, base + u"Папка/"_qs}},
        {u"Проект.xml"_qs, {u"sdtProjectVelta"_qs, base + u"Проект.xml"_qs}},
        {u"b.pdf"_qs, {u"external"_qs, base + u"b.pdf"_qs}},
        {u"k12.xml"_qs, {u"external"_qs, base + u"k12.xml"_qs}},
        {u"km1.xml"_qs, {u"external"_qs, base + u"km1.xml"_qs}},
        {u"kabc.xml"_qs, {u"external"_qs, base + u"kabc.xml"_qs}},
        {u"100% готово.txt"_qs, {u"external"_qs, base + u"100% готово.txt"_qs}},
        {u"a@b.txt"_qs, {u"external"_qs, base + u"a@b.txt"_qs}},
        {u"private"_qs, {u"folder"_qs, base + u"private/"_qs}},
    };
    EXPECT_EQ(ListingMap(items), expected);

    // Names with "%", blanks, Cyrillic letters and "@" are read back exactly.
    for (const QString &name : {u"100% готово.txt"_qs, u"a@b.txt"_qs, u"Проект.xml"_qs}) {
        SCOPED_TRACE(name.toStdString());
        TBytesStream data;
        const auto item = ItemNamed(items, name);
        if (const auto doc = Supports<IVeltaStorageDocument>(item))
            doc->ReadData(data);
        else
            Supports<IVeltaStorageExternalDocument>(item)->ReadData(data);
        for (const TVeltaTreeFile &file : VeltaTreeFiles()) {
            if (file.Path == name) {
                EXPECT_EQ(data.Bytes(), file.Content);
            }
        }
        EXPECT_EQ(dynamic_cast<TEntry &>(*item).GetDateChange(), VeltaTreeStamp());
    }

    // The folder lists its document and not itself.
    const auto folder = Supports<IVeltaStorageFolder>(ItemNamed(items, u"Папка"_qs));
    const QMap<QString, TSeen> inner = {
        {u"Смета 1.xml"_qs, {u"sdtVelta"_qs, base + u"Папка/Смета 1.xml"_qs}}};
    EXPECT_EQ(ListingMap(folder->LoadChildItems()), inner);
}

TEST_F(WebDAVStorageOnApache, UpperCaseHostAndCredentialsInTheAddressListNoFolderInsideItself)
{
    ASSERT_TRUE(FStarted);
    const QString port = QString::number(FApache.Port());
    for (const QString &address :
         {u"http://LOCALHOST:%1/"_qs.arg(port), u"http://user:secret@127.0.0.1:%1/"_qs.arg(port),
          u"http://127.0.0.1:%1"_qs.arg(port)}) {
        SCOPED_TRACE(address.toStdString());
        const auto storage = Open(address);
        const TVeltaStorageEntries items = storage->LoadChildItems();
        EXPECT_EQ(items.size(), 9);
        const auto folder = Supports<IVeltaStorageFolder>(ItemNamed(items, u"Папка"_qs));
        ASSERT_TRUE(folder);
        const TVeltaStorageEntries inner = folder->LoadChildItems();
        ASSERT_EQ(inner.size(), 1);
        EXPECT_EQ(inner[0]->GetDescription(), u"Смета 1.xml"_qs);
        // No secrets in item URLs.
        EXPECT_FALSE(UrlOf(inner[0]).contains(u"secret"));
    }
}

TEST_F(WebDAVStorageOnApache, APasswordServerIsListedAndReadWithTheConnectionsCredentials)
{
    ASSERT_TRUE(FStarted);
    const QString port = QString::number(FApache.Port());
    for (bool inAddress : {true, false}) {
        SCOPED_TRACE(inAddress ? "credentials in the address" : "credentials given to Connect");
        const auto storage =
            Open(inAddress ? u"http://user:secret@127.0.0.1:%1/private/"_qs.arg(port)
                           : u"http://127.0.0.1:%1/private/"_qs.arg(port));
        if (!inAddress)
            LastConnection().Connect(u"user"_qs, u"secret"_qs);
        const TVeltaStorageEntries items = storage->LoadChildItems();
        ASSERT_EQ(items.size(), 2);
        const auto open = Supports<IVeltaStorageExternalDocument>(ItemNamed(items, u"open.txt"_qs));
        TBytesStream text;
        open->ReadData(text);
        EXPECT_EQ(text.Bytes(), "private text");

        const auto sub = Supports<IVeltaStorageFolder>(ItemNamed(items, u"sub"_qs));
        const TVeltaStorageEntries deep = sub->LoadChildItems();
        ASSERT_EQ(deep.size(), 1);
        const auto doc = Supports<IVeltaStorageDocument>(deep[0]);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->GetProperties().DocType, sdtCennik);
        TBytesStream data;
        const auto opened = doc->OpenAndLockData(data);
        EXPECT_EQ(data.Bytes(), "<deep/>");
        EXPECT_TRUE(opened->GetReadOnly());
        EXPECT_TRUE(opened->GetReadOnlyOpenPromt().isEmpty());
        EXPECT_EQ(opened->GetDocument(), doc);
    }

    // Without credentials the server refuses.
    try {
        Open(u"http://127.0.0.1:%1/private/"_qs.arg(port))->LoadChildItems();
        ADD_FAILURE() << "listed without a password";
    } catch (const EHttpStatusException &e) {
        EXPECT_EQ(e.StatusCode(), 401);
    }
}

TEST_F(WebDAVStorageOnApache, DeletedAndForbiddenDocuments)
{
    ASSERT_TRUE(FStarted);
    const auto storage = Open(FApache.BaseUrl());
    const TVeltaStorageEntries items = storage->LoadChildItems();
    const auto project = Supports<IVeltaStorageDocument>(ItemNamed(items, u"Проект.xml"_qs));
    const auto folder = Supports<IVeltaStorageFolder>(ItemNamed(items, u"Папка"_qs));
    const auto estimate = Supports<IVeltaStorageDocument>(folder->LoadChildItems().value(0));
    ASSERT_TRUE(project && estimate);

    ASSERT_TRUE(QFile::remove(FApache.DocumentRoot() + u"/Проект.xml"_qs));
    TBytesStream data;
    try {
        project->OpenAndLockData(data);
        ADD_FAILURE() << "opened a deleted document";
    } catch (const EVeltaStorageError &e) {
        EXPECT_EQ(e.Message(), u"Элемент \"Проект.xml\" не найден"_qs);
        const auto *inner = dynamic_cast<const EHttpStatusException *>(e.InnerExceptionObject());
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->StatusCode(), 404);
    }
    // Reading is not opening: the HTTP error itself.
    try {
        project->ReadData(data);
        ADD_FAILURE() << "read a deleted document";
    } catch (const EHttpStatusException &e) {
        EXPECT_EQ(e.StatusCode(), 404);
    }

    // The server may not read this one: its 403 passes unchanged.
    ASSERT_EQ(
        ::chmod(QFile::encodeName(FApache.DocumentRoot() + u"/Папка/Смета 1.xml"_qs).constData(),
                0),
        0);
    try {
        estimate->OpenAndLockData(data);
        ADD_FAILURE() << "opened a forbidden document";
    } catch (const EHttpStatusException &e) {
        EXPECT_EQ(e.StatusCode(), 403);
    }
}

TEST_F(WebDAVStorageOnApache, EditTwiceReplacesTheReadOnlyCopy)
{
    ASSERT_TRUE(FStarted);
    const auto storage = Open(FApache.BaseUrl());
    const auto pdf =
        Supports<IVeltaStorageExternalDocument>(ItemNamed(storage->LoadChildItems(), u"b.pdf"_qs));
    ASSERT_TRUE(pdf);
    const QString copy = Sandbox().TempDir() + u"/b.pdf"_qs;

    pdf->Edit();
    EXPECT_EQ(ReadFile(copy), "%PDF-1.4 external");
    EXPECT_FALSE(IsWritable(copy));

    FApache.WriteFile(u"b.pdf"_qs, "%PDF-1.4 second version");
    pdf->Edit();
    EXPECT_EQ(ReadFile(copy), "%PDF-1.4 second version");
    EXPECT_FALSE(IsWritable(copy));
    EXPECT_EQ(FOpened, QStringList({copy, copy}));
}
