#include "Common.Net.WebDAV.h"

#include <QRegularExpression>

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

namespace {

// The memory stream an answer is read into, refusing to grow past the limit.
class TBoundedMemoryStream : public TMemoryStream
{
public:
    int64_t Write(const void *buffer, int64_t count) override
    {
        if (Position() + count > MaxPropFindAnswerSize)
            throw EXMLParserError(
                QStringLiteral("Ответ сервера длиннее %1 байт").arg(MaxPropFindAnswerSize),
                XML_ERR_NO_MEMORY);
        return TMemoryStream::Write(buffer, count);
    }
};

QDateTime ReadRfc1123(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^\\s*(?:[A-Za-z]{3},\\s*)?(\\d{1,2})\\s+([A-Za-z]{3})\\s+(\\d{4})\\s+(\\d{"
                       "2}):(\\d{2}):(\\d{2})"
                       "\\s+(?:GMT|UTC|\\+0000)\\s*$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return QDateTime();
    static const QStringList months = {u"jan"_qs, u"feb"_qs, u"mar"_qs, u"apr"_qs,
                                       u"may"_qs, u"jun"_qs, u"jul"_qs, u"aug"_qs,
                                       u"sep"_qs, u"oct"_qs, u"nov"_qs, u"dec"_qs};
    const int month = static_cast<int>(months.indexOf(m.captured(2).toLower())) + 1;
    const QDate date(m.captured(3).toInt(), month, m.captured(1).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (month < 1 || !date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

} // namespace

QDateTime ReadDavDate(const QString &text)
{
    const QDateTime rfc = ReadRfc1123(text);
    if (rfc.isValid())
        return rfc;
    // A server's text is not ours to fail a listing on: what the ISO reader refuses
    // (durations, components out of range) is simply no date.
    try {
        return ISO8601ToDateTimeDef(text, QDateTime());
    } catch (const Exception &) {
        return QDateTime();
    }
}

// The entry queries, compiled once and evaluated in one XPath context per answer (a
// context per query would cost more than the answer's parsing).
class TPropFindQueries
{
public:
    explicit TPropFindQueries(xmlDocPtr doc) : FContext(xmlXPathNewContext(doc))
    {
        if (!FContext || xmlXPathRegisterNs(FContext, BAD_CAST "d", BAD_CAST "DAV:") != 0)
            throw EXPathError(QStringLiteral("Недостаточно памяти"));
        for (int i = 0; i < QueryCount; ++i) {
            FCompiled[i] = xmlXPathCompile(BAD_CAST Texts[i]);
            if (!FCompiled[i])
                throw EXPathError(
                    QStringLiteral("Ошибка в XPath запросе \"%1\"").arg(QLatin1String(Texts[i])));
        }
    }
    ~TPropFindQueries()
    {
        for (xmlXPathCompExprPtr c : FCompiled)
            xmlXPathFreeCompExpr(c);
        xmlXPathFreeContext(FContext);
    }
    TPropFindQueries(const TPropFindQueries &) = delete;
    TPropFindQueries &operator=(const TPropFindQueries &) = delete;

    enum TQuery { qHref, qLastModified, qContentLength, qStatus, qCollection, QueryCount };
    static constexpr const char *Texts[QueryCount] = {
        "d:href", "d:propstat/d:prop/d:getlastmodified", "d:propstat/d:prop/d:getcontentlength",
        "d:propstat/d:status", "d:propstat/d:prop/d:resourcetype/d:collection"};

    // The first node the query finds below node, in document order; null when none.
    TXMLNode First(TXMLNode node, TQuery query)
    {
        FContext->node = node;
        xmlXPathObjectPtr result = xmlXPathCompiledEval(FCompiled[query], FContext);
        TXMLNode first = nullptr;
        if (result && result->type == XPATH_NODESET && result->nodesetval
            && result->nodesetval->nodeNr > 0) {
            xmlXPathNodeSetSort(result->nodesetval);
            first = result->nodesetval->nodeTab[0];
        }
        xmlXPathFreeObject(result);
        return first;
    }
    TXMLNode Required(TXMLNode node, TQuery query)
    {
        if (TXMLNode found = First(node, query))
            return found;
        throw EXMLNodeNotFound(QStringLiteral("Не найден узел по XPath запросу \"%1\"")
                                   .arg(QLatin1String(Texts[query])));
    }

private:
    xmlXPathContextPtr FContext;
    xmlXPathCompExprPtr FCompiled[QueryCount] = {};
};

TPropFindEntry::TPropFindEntry(TXMLNode responseXML) : FXML(responseXML)
{
    TPropFindQueries queries(responseXML->doc);
    Read(queries);
}

TPropFindEntry::TPropFindEntry(TXMLNode responseXML, TPropFindQueries &queries) : FXML(responseXML)
{
    Read(queries);
}

void TPropFindEntry::Read(TPropFindQueries &queries)
{
    using Q = TPropFindQueries;
    FUrl = GetNodeText(queries.Required(FXML, Q::qHref));
    if (TXMLNode n = queries.First(FXML, Q::qLastModified))
        FChangeDate = ReadDavDate(GetNodeText(n));
    if (TXMLNode n = queries.First(FXML, Q::qContentLength)) {
        bool ok = false;
        const qint64 size = GetNodeText(n).trimmed().toLongLong(&ok);
        FContentSize = ok ? size : 0;
    }
    if (TXMLNode n = queries.First(FXML, Q::qStatus))
        FStatus = GetNodeText(n);
    FIsContainer = queries.First(FXML, Q::qCollection) != nullptr;
    QString u = FUrl;
    if (u.endsWith(u'/'))
        u.chop(1);
    FEntryName = UriDecode(ExtractUriFileName(u));
}

TPropFind::TPropFind(TXMLNode response) : FXML(response)
{
    if (!response)
        return;
    TPropFindQueries queries(response->doc);
    for (TXMLNode node : TXMLNodeListEnumerable(
             SelectNodes(response, QStringLiteral("//d:response"), DavNamespaces)))
        FEntries.push_back(std::unique_ptr<TPropFindEntry>(new TPropFindEntry(node, queries)));
}

TPropFind::TPropFind(TXMLDocumentPtr document) : TPropFind(document->DocumentElement())
{
    FDocument = std::move(document);
}

TSharedPtr<TPropFind> PropFind(const QString &url)
{
    TWinInetWebClient client;
    return PropFind(client, url);
}

TSharedPtr<TPropFind> PropFind(TWinInetWebClient &client, const QString &url)
{
    // Without a depth a server lists at its own default: some refuse (infinite depth
    // on a collection), some list the collection alone, some every descendant.
    client.Headers()[QStringLiteral("Depth")] = QStringLiteral("1");
    TBoundedMemoryStream answer;
    client.SendRequest(url, QStringLiteral("PROPFIND"), nullptr, &answer);
    answer.SetPosition(0);
    TXMLDocumentPtr document = LoadUntrustedXMLFromStream(answer);
    if (!document->DocumentElement())
        throw EXMLParserError(QStringLiteral("Ответ сервера пуст"));
    return TSharedPtr<TPropFind>(new TPropFind(std::move(document)));
}
