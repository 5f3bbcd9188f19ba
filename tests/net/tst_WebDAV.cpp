// PROPFIND: answers read from text, hostile answers from a scripted server, and real
// listings from Apache mod_dav and nginx's dav-ext module.

#include "Common.Net.WebDAV.h"
#include "HttpServers.h"
#include "NetTestSupport.h"

#include <QFile>
#include <QMap>
#include <QSet>

#include <gtest/gtest.h>

#include <utime.h>

namespace {

QByteArray Multistatus(const QByteArray &responses)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">"
        + responses + "</D:multistatus>";
}

QByteArray Response(const QByteArray &href, const QByteArray &props,
                    const QByteArray &status = "HTTP/1.1 200 OK")
{
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props
        + "</D:prop><D:status>" + status + "</D:status></D:propstat></D:response>";
}

TPropFind ParseAnswer(const QByteArray &xml, TXMLDocumentPtr &keep)
{
    keep = LoadXMLFromBytes(xml);
    return TPropFind(keep->DocumentElement());
}

} // namespace

TEST(PropFindAnswer, EntriesInDocumentOrder)
{
    const QByteArray xml =
        Multistatus(Response("/dav/", "<D:resourcetype><D:collection/></D:resourcetype>")
                    + Response("/dav/%D0%9F%D0%B0%D0%BF%D0%BA%D0%B0/",
                               "<D:resourcetype><D:collection/></D:resourcetype>"
                               "<D:getlastmodified>2015-01-12T10:20:30</D:getlastmodified>")
                    + Response("/dav/a%20b.xml",
                               "<D:resourcetype/><D:getcontentlength>12345678901"
                               "</D:getcontentlength>"));
    TXMLDocumentPtr doc;
    const TPropFind list = ParseAnswer(xml, doc);
    ASSERT_EQ(list.EntryCount(), 3);
    EXPECT_EQ(list.XML(), doc->DocumentElement());
    const auto &e = list.Entries();
    EXPECT_EQ(e[0]->Url(), u"/dav/"_qs);
    EXPECT_EQ(e[0]->EntryName(), u"dav"_qs);
    EXPECT_TRUE(e[0]->IsContainer());
    EXPECT_EQ(e[1]->EntryName(), u"Папка"_qs);
    EXPECT_TRUE(e[1]->IsContainer());
    EXPECT_EQ(e[1]->ChangeDate(), QDateTime(QDate(2015, 1, 12), QTime(10, 20, 30)));
    EXPECT_EQ(e[1]->Status(), u"HTTP/1.1 200 OK"_qs);
    EXPECT_EQ(e[2]->EntryName(), u"a b.xml"_qs);
    EXPECT_FALSE(e[2]->IsContainer());
    EXPECT_EQ(e[2]->ContentSize(), 12345678901LL);
    EXPECT_FALSE(e[2]->ChangeDate().isValid());
    EXPECT_TRUE(NodeNameEquals(e[2]->XML(), "D:response"));
}

TEST(PropFindAnswer, Dates)
{
    struct Case
    {
        QString text;
        QDateTime value;
    };
    const QDateTime local(QDate(2015, 1, 12), QTime(10, 20, 30));
    const QDateTime utc(QDate(2015, 1, 12), QTime(10, 20, 30), Qt::UTC);
    const Case cases[] = {
        {u"2015-01-12T10:20:30"_qs, local},
        {u"2015-01-12T10:20:30+03:00"_qs, local}, // the zone is read, not applied
        {u"2015-01-12T10:20:30Z"_qs, QDateTime()},
        {u"Mon, 12 Jan 2015 10:20:30 GMT"_qs, utc},
        {u"12 Jan 2015 10:20:30 GMT"_qs, utc},
        {u"Mon, 31 Feb 2015 10:20:30 GMT"_qs, QDateTime()},
        {u"Mon, 12 Foo 2015 10:20:30 GMT"_qs, QDateTime()},
        {u"Mon, 12 Jan 2015 10:20:30 PST"_qs, QDateTime()},
        {u"P1D"_qs, QDateTime()},
        {u"2015-13-45T10:20:30"_qs, QDateTime()},
        {u"yesterday"_qs, QDateTime()},
        {QString(), QDateTime()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QDateTime read = ReadDavDate(c.text);
        EXPECT_EQ(read, c.value);
        if (c.value.isValid()) {
            EXPECT_EQ(read.timeSpec(), c.value.timeSpec());
        }
        TXMLDocumentPtr doc;
        const TPropFind list = ParseAnswer(
            Multistatus(
                Response("/f", "<D:getlastmodified>" + c.text.toUtf8() + "</D:getlastmodified>")),
            doc);
        EXPECT_EQ(list.Entries().front()->ChangeDate(), c.value);
    }
}

TEST(PropFindAnswer, PropertiesAndTheirAbsence)
{
    const QByteArray xml = Multistatus(
        // Two propstat blocks: the first status, each property from where it is.
        "<D:response><D:href>/two</D:href>"
        "<D:propstat><D:prop><D:getcontentlength>7</D:getcontentlength></D:prop>"
        "<D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
        "<D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>"
        "<D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>"
        + Response("/", "<D:getcontentlength>abc</D:getcontentlength>")
        // Properties outside the DAV: namespace are not the ones asked for.
        + "<D:response xmlns:x=\"urn:other\"><D:href>/other</D:href><D:propstat><D:prop>"
          "<x:getcontentlength>9</x:getcontentlength><getlastmodified>2015-01-12T10:20:30"
          "</getlastmodified><x:resourcetype><x:collection/></x:resourcetype></D:prop>"
          "</D:propstat></D:response>"
        // A name that decodes to "/" and "..": still one entry's name.
        + Response("/dav/a%2F..%2Fb", "") + Response("/dav/..", ""));
    TXMLDocumentPtr doc;
    const TPropFind list = ParseAnswer(xml, doc);
    ASSERT_EQ(list.EntryCount(), 5);
    const auto &e = list.Entries();
    EXPECT_EQ(e[0]->Status(), u"HTTP/1.1 200 OK"_qs);
    EXPECT_EQ(e[0]->ContentSize(), 7);
    EXPECT_TRUE(e[0]->IsContainer());
    EXPECT_EQ(e[1]->EntryName(), QString());
    EXPECT_EQ(e[1]->ContentSize(), 0);
    EXPECT_EQ(e[2]->ContentSize(), 0);
    EXPECT_FALSE(e[2]->ChangeDate().isValid());
    EXPECT_FALSE(e[2]->IsContainer());
    EXPECT_EQ(e[2]->Status(), QString());
    EXPECT_EQ(e[3]->EntryName(), u"a/../b"_qs);
    EXPECT_EQ(e[4]->EntryName(), u".."_qs);
}

TEST(PropFindAnswer, ResponseWithoutHrefFailsTheListing)
{
    const QByteArray xml =
        Multistatus(Response("/ok", "") + "<D:response><D:propstat/></D:response>");
    TXMLDocumentPtr doc = LoadXMLFromBytes(xml);
    try {
        TPropFind list(doc->DocumentElement());
        FAIL() << "accepted";
    } catch (const EXMLNodeNotFound &e) {
        EXPECT_EQ(e.Message(), u"Не найден узел по XPath запросу \"d:href\""_qs);
    }
}

class PropFindServer : public ::testing::Test
{
protected:
    TProxyEnvironment FProxyEnvironment;
};

TEST_F(PropFindServer, SendsDepthOneAndReadsTheAnswer)
{
    TScriptedHttpServer server([](const TRecordedRequest &, TScriptedConnection &c) {
        c.Answer(207, "Multi-Status", Multistatus(Response("/d/", "") + Response("/d/f", "")),
                 {"Content-Type: application/xml"});
    });
    auto list = PropFind(server.Url(u"/d/"_qs));
    ASSERT_EQ(list->EntryCount(), 2);
    EXPECT_EQ(list->Entries()[1]->EntryName(), u"f"_qs);
    const TRecordedRequest r = server.Requests().first();
    EXPECT_EQ(r.RequestLine(), QByteArray("PROPFIND /d/ HTTP/1.1"));
    EXPECT_EQ(
        r.HeaderLines(),
        (QList<QByteArray> {"Host: 127.0.0.1:" + QByteArray::number(server.Port()), "Depth: 1"}));
}

TEST_F(PropFindServer, HostileAnswersGiveTheXMLError)
{
    QByteArray deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<D:a>";
    struct Case
    {
        const char *name;
        QByteArray body;
        QString messagePart;
    };
    const Case cases[] = {
        {"not xml", "<html><body>Сервис недоступен", QString()},
        {"empty", QByteArray(), QString()},
        {"entity",
         "<?xml version=\"1.0\"?><!DOCTYPE D:multistatus [<!ENTITY e \"xxxxxxxx\">]>"
         "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>&e;</D:href>"
         "</D:response></D:multistatus>",
         u"\"e\""_qs},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
         "<m>&e;</m>",
         u"\"e\""_qs},
        {"parameter entity", "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY % p \"x\">]><m/>",
         u"\"p\""_qs},
        {"deep", Multistatus(deep), QString()},
        {"huge", Multistatus(QByteArray(MaxPropFindAnswerSize, ' ')), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TScriptedHttpServer server([&](const TRecordedRequest &, TScriptedConnection &conn) {
            conn.Answer(207, "Multi-Status", c.body);
        });
        try {
            PropFind(server.Url(u"/d/"_qs));
            ADD_FAILURE() << "accepted";
        } catch (const EXMLParserError &e) {
            EXPECT_FALSE(e.Message().isEmpty());
            if (!c.messagePart.isEmpty()) {
                EXPECT_TRUE(e.Message().contains(c.messagePart)) << e.Message().toStdString();
            }
        }
    }
}

TEST_F(PropFindServer, StatusErrorsPassThrough)
{
    TScriptedHttpServer server(
        [](const TRecordedRequest &, TScriptedConnection &c) { c.Answer(403, "Forbidden", "no"); });
    try {
        PropFind(server.Url(u"/d/"_qs));
        FAIL() << "accepted";
    } catch (const EHttpStatusException &e) {
        EXPECT_EQ(e.StatusCode(), 403);
    }
}

// The same small tree on Apache mod_dav and on nginx's dav-ext module.
class PropFindListing : public PropFindServer
{
protected:
    struct TItem
    {
        QString path; // below the tree; folders end with "/"
        QByteArray content;
    };
    static QList<TItem> Tree()
    {
        return {{u"tree/Папка/"_qs, {}},
                {u"tree/Папка/вложенный.txt"_qs, "inner"},
                {u"tree/Папка/Под/"_qs, {}},
                {u"tree/Папка/Под/глубже.txt"_qs, "deeper"},
                {u"tree/a b.txt"_qs, "abc"},
                {u"tree/100%.txt"_qs, "12345"},
                {u"tree/Смета №1.xml"_qs, QByteArray(70000, 'x')}};
    }
    static QDateTime Stamp() { return QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC); }

    static void Fill(TWebServer &server)
    {
        QStringList paths;
        for (const TItem &item : Tree())
            paths << (item.path.endsWith(u'/') ? server.MakeDir(item.path)
                                               : server.WriteFile(item.path, item.content));
        paths << server.DocumentRoot() + u"/tree"_qs;
        // Children first: writing into a folder changes its own time.
        const utimbuf times {Stamp().toSecsSinceEpoch(), Stamp().toSecsSinceEpoch()};
        std::sort(paths.begin(), paths.end(),
                  [](const QString &a, const QString &b) { return a.count(u'/') > b.count(u'/'); });
        for (const QString &path : paths)
            ::utime(QFile::encodeName(path).constData(), &times);
        ASSERT_TRUE(server.Start()) << server.ErrorLog().toStdString();
    }

    struct TSeen
    {
        bool folder;
        qint64 size;
        QDateTime date;
        bool operator==(const TSeen &) const = default;
        friend void PrintTo(const TSeen &s, std::ostream *os)
        {
            *os << (s.folder ? "folder " : "file ") << s.size << ' '
                << s.date.toString(Qt::ISODate).toStdString();
        }
    };
    // name -> what the listing says about it
    static QMap<QString, TSeen> Listing(const TWebServer &server, const QString &folder)
    {
        QMap<QString, TSeen> seen;
        auto list = PropFind(server.BaseUrl() + folder);
        for (const auto &entry : list->Entries()) {
            EXPECT_FALSE(seen.contains(entry->EntryName())) << entry->EntryName().toStdString();
            seen[entry->EntryName()] = {entry->IsContainer(), entry->ContentSize(),
                                        entry->ChangeDate()};
        }
        return seen;
    }
};

TEST_F(PropFindListing, BothServersGiveTheSameEntries)
{
    TApacheServer apache;
    TNginxServer nginx;
    Fill(apache);
    Fill(nginx);
    const QMap<QString, TSeen> expectedTop = {
        {u"tree"_qs, {true, 0, Stamp()}},
        {u"Папка"_qs, {true, 0, Stamp()}},
        {u"a b.txt"_qs, {false, 3, Stamp()}},
        {u"100%.txt"_qs, {false, 5, Stamp()}},
        {u"Смета №1.xml"_qs, {false, 70000, Stamp()}},
    };
    const QMap<QString, TSeen> expectedInner = {
        {u"Папка"_qs, {true, 0, Stamp()}},
        {u"вложенный.txt"_qs, {false, 5, Stamp()}},
        {u"Под"_qs, {true, 0, Stamp()}},
    };
    for (TWebServer *server :
         {static_cast<TWebServer *>(&apache), static_cast<TWebServer *>(&nginx)}) {
        SCOPED_TRACE(server->BaseUrl().toStdString());
        EXPECT_EQ(Listing(*server, u"tree/"_qs), expectedTop);
        EXPECT_EQ(Listing(*server, u"tree/%D0%9F%D0%B0%D0%BF%D0%BA%D0%B0/"_qs), expectedInner);
    }
}

TEST_F(PropFindListing, WithoutDepthApacheRefusesTheCollection)
{
    // Why the listing sends "Depth: 1": Apache's default forbids infinite depth.
    TApacheServer apache;
    Fill(apache);
    TWinInetWebClient client;
    client.SetShouldCheckStatusCode(false);
    TBytesStream answer;
    client.SendRequest(apache.BaseUrl() + u"tree/"_qs, u"PROPFIND"_qs, nullptr, &answer);
    EXPECT_EQ(client.ResponseStatusCode(), 403);
}

TEST_F(PropFindListing, ProtectedFolderAndDeadProperties)
{
    TApacheServer apache;
    apache.WriteFile(u"private/doc.xml"_qs, "<doc/>");
    ASSERT_TRUE(apache.Start()) << apache.ErrorLog().toStdString();
    // A dead property set by PROPPATCH comes back in the listing.
    const QByteArray patch = "<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\" "
                             "xmlns:v=\"urn:test\"><D:set><D:prop><v:kind>9</v:kind></D:prop>"
                             "</D:set></D:propertyupdate>";
    EXPECT_EQ(
        apache.Request("PROPPATCH", u"private/doc.xml"_qs, patch, {}, u"user"_qs, u"secret"_qs),
        207);

    EXPECT_THROW(PropFind(apache.BaseUrl() + u"private/"_qs), EHttpStatusException);
    TWinInetWebClient client;
    client.SetLogin(u"user"_qs);
    client.SetPassword(u"secret"_qs);
    auto list = PropFind(client, apache.BaseUrl() + u"private/"_qs);
    ASSERT_EQ(list->EntryCount(), 2);
    const TPropFindEntry &doc = *list->Entries()[1];
    EXPECT_EQ(doc.EntryName(), u"doc.xml"_qs);
    EXPECT_EQ(GetNodeText(SelectNode(doc.XML(), u"d:propstat/d:prop/v:kind"_qs,
                                     DavNamespaces + u" xmlns:v=\"urn:test\""_qs)),
              u"9"_qs);
}
