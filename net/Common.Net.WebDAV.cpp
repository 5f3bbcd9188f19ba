#include "Common.Net.WebDAV.h"

#include <QRegularExpression>

#include <libxml/tree.h>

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

namespace {

// Whether node is the element name of the DAV: namespace (whatever its prefix), as the
// XPath name test "d:name" with d bound to "DAV:" selects it.
bool IsDav(xmlNodePtr node, const char *name)
{
    return node->type == XML_ELEMENT_NODE && node->ns
        && xmlStrEqual(node->ns->href, BAD_CAST "DAV:") && xmlStrEqual(node->name, BAD_CAST name);
}

} // namespace

TPropFindEntry::TPropFindEntry(TXMLNode responseXML) : FXML(responseXML)
{
    // The properties wanted lie at known depths below the response: one walk over its
    // children finds, in document order, what the paths d:href,
    // d:propstat/d:prop/d:getlastmodified, d:propstat/d:prop/d:getcontentlength,
    // d:propstat/d:status and d:propstat/d:prop/d:resourcetype/d:collection select
    // first. (An XPath evaluation for each cost more than the parsing of the answer.)
    TXMLNode href = nullptr;
    TXMLNode lastModified = nullptr;
    TXMLNode contentLength = nullptr;
    TXMLNode status = nullptr;
    for (xmlNodePtr child = FXML->children; child; child = child->next) {
        if (IsDav(child, "href")) {
            if (!href)
                href = child;
            continue;
        }
        if (!IsDav(child, "propstat"))
            continue;
        for (xmlNodePtr part = child->children; part; part = part->next) {
            if (IsDav(part, "status")) {
                if (!status)
                    status = part;
                continue;
            }
            if (!IsDav(part, "prop"))
                continue;
            for (xmlNodePtr prop = part->children; prop; prop = prop->next) {
                if (IsDav(prop, "getlastmodified")) {
                    if (!lastModified)
                        lastModified = prop;
                } else if (IsDav(prop, "getcontentlength")) {
                    if (!contentLength)
                        contentLength = prop;
                } else if (!FIsContainer && IsDav(prop, "resourcetype")) {
                    for (xmlNodePtr kind = prop->children; kind; kind = kind->next)
                        if (IsDav(kind, "collection"))
                            FIsContainer = true;
                }
            }
        }
    }
    if (!href)
        throw EXMLNodeNotFound(QStringLiteral("Не найден узел по XPath запросу \"d:href\""));
    FUrl = GetNodeText(href);
    if (lastModified)
        FChangeDate = ReadDavDate(GetNodeText(lastModified));
    if (contentLength) {
        bool ok = false;
        const qint64 size = GetNodeText(contentLength).trimmed().toLongLong(&ok);
        FContentSize = ok ? size : 0;
    }
    if (status)
        FStatus = GetNodeText(status);
    QString u = FUrl;
    if (u.endsWith(u'/'))
        u.chop(1);
    FEntryName = UriDecode(ExtractUriFileName(u));
}

TPropFind::TPropFind(TXMLNode response) : FXML(response)
{
    if (!response)
        return;
    // Every d:response element of the document, in document order (what "//d:response"
    // selects), found by one walk over its elements.
    xmlNodePtr root = response->doc ? xmlDocGetRootElement(response->doc) : nullptr;
    for (xmlNodePtr node = root; node;) {
        if (IsDav(node, "response"))
            FEntries.push_back(std::make_unique<TPropFindEntry>(node));
        xmlNodePtr next = node->children;
        while (next && next->type != XML_ELEMENT_NODE)
            next = next->next;
        if (next) {
            node = next;
            continue;
        }
        // No element below: the next element after node, or after one of its parents.
        for (; node && node != root; node = node->parent) {
            for (next = node->next; next && next->type != XML_ELEMENT_NODE; next = next->next) { }
            if (next)
                break;
        }
        node = node && node != root ? next : nullptr;
    }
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
