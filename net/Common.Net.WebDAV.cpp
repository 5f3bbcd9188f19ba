#include "Common.Net.WebDAV.h"

#include <QRegularExpression>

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

TPropFindEntry::TPropFindEntry(TXMLNode responseXML) : FXML(responseXML)
{
    FUrl = GetNodeText(SelectNodeRequired(responseXML, QStringLiteral("d:href"), DavNamespaces));
    if (TXMLNode n = SelectNode(responseXML, QStringLiteral("d:propstat/d:prop/d:getlastmodified"),
                                DavNamespaces))
        FChangeDate = ReadDavDate(GetNodeText(n));
    if (TXMLNode n = SelectNode(responseXML, QStringLiteral("d:propstat/d:prop/d:getcontentlength"),
                                DavNamespaces)) {
        bool ok = false;
        const qint64 size = GetNodeText(n).trimmed().toLongLong(&ok);
        FContentSize = ok ? size : 0;
    }
    if (TXMLNode n = SelectNode(responseXML, QStringLiteral("d:propstat/d:status"), DavNamespaces))
        FStatus = GetNodeText(n);
    FIsContainer =
        SelectNode(responseXML, QStringLiteral("d:propstat/d:prop/d:resourcetype/d:collection"),
                   DavNamespaces)
        != nullptr;
    QString u = FUrl;
    if (u.endsWith(u'/'))
        u.chop(1);
    FEntryName = UriDecode(ExtractUriFileName(u));
}

TPropFind::TPropFind(TXMLNode response) : FXML(response)
{
    for (TXMLNode node : TXMLNodeListEnumerable(
             SelectNodes(response, QStringLiteral("//d:response"), DavNamespaces)))
        FEntries.push_back(std::make_unique<TPropFindEntry>(node));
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
