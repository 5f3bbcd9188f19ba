/*
 * Splits a URI text into protocol, user name, password, host, port, path and a map of query
 * parameters, builds the text back from those parts, and percent-encodes and decodes text. Parse
 * works left to right, cutting each recognised part off the front of a working copy, so each later
 * step only sees what the earlier ones left. Build writes from the stored parts, while
 * PathAndQuery takes its query from the saved source text, so the two can differ once the setters
 * or the map have changed the parts.
 */
#include "Common.Net.h"

#include "Common.StringList.h"
#include "Common.XMLUtils.h" // TryStrToInt

TUri::TUri(const QString &uri)
{
    Parse(uri);
}

void TUri::Parse(const QString &uri)
{
    // Every part is reset first, so a second parse keeps nothing of the previous text even when it
    // returns early.
    FProtocol.clear();
    FHost.clear();
    FUserName.clear();
    FPassword.clear();
    FPath.clear();
    FPort = 0;
    FParams.clear();
    FSourceUri = uri;

    QString r = uri;
    const qsizetype schemeEnd = r.indexOf(QStringLiteral("://"));
    if (schemeEnd >= 0) {
        FProtocol = r.left(schemeEnd).toLower();
        r.remove(0, schemeEnd + 3);
    }
    if (r.isEmpty())
        return;

    // The first "@" anywhere ends the user part, even one that stands in the path.
    const qsizetype at = r.indexOf(u'@');
    if (at >= 0) {
        const QString user = r.left(at);
        r.remove(0, at + 1);
        const qsizetype colon = user.indexOf(u':');
        if (colon >= 0) {
            FUserName = user.left(colon);
            FPassword = user.mid(colon + 1);
        } else {
            FUserName = user;
        }
    }

    qsizetype delim = 0;
    while (delim < r.size() && r.at(delim) != u':' && r.at(delim) != u'/')
        ++delim;
    FHost = r.left(delim).toLower();
    const bool portFollows = delim < r.size() && r.at(delim) == u':';
    // Drops the host and the delimiter after it; std::min keeps the count inside the text when the
    // host runs to the end. The slash after the host is removed here, so the path is stored
    // without a leading slash.
    r.remove(0, std::min(delim + 1, r.size()));
    if (r.isEmpty())
        return;

    if (portFollows) {
        const qsizetype slash = r.indexOf(u'/');
        const QString portText = slash >= 0 ? r.left(slash) : r;
        int port = 0;
        if (!TryStrToInt(portText, port))
            throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(portText));
        FPort = port;
        // Removes the port and the slash after it, or the whole rest when no slash follows.
        r.remove(0, slash >= 0 ? slash + 1 : r.size());
    }

    const qsizetype question = r.indexOf(u'?');
    if (question >= 0) {
        TStringList elements;
        elements.SetDelimiter(u'&');
        elements.SetDelimitedText(r.mid(question + 1));
        for (int i = 0; i < elements.Count(); ++i) {
            const QString &element = elements[i];
            const qsizetype eq = element.indexOf(u'=');
            // An element without "=" gets an empty name.
            const QString name = eq >= 0 ? element.left(eq) : QString();
            // The value of the first element of that name, letter case ignored.
            const QString value = elements.Values(name);
            // FParams compares names exactly, so a name given twice, or two elements without "=",
            // raise EListError.
            if (!FParams.emplace(name, value).second)
                throw EListError(QStringLiteral("Duplicates not allowed"));
        }
        // The query is cut off only after the map is built, leaving the path.
        r.truncate(question);
    }
    FPath = r;
}

QString TUri::Build() const
{
    // A user part is written whenever a user name is set, with its colon even when the password is
    // empty.
    const QString user =
        FUserName.isEmpty() ? QString() : QStringLiteral("%1:%2@").arg(FUserName, FPassword);
    QString hostPart = FHost;
    if (FPort != 0)
        hostPart += QStringLiteral(":%1").arg(FPort);
    QString result =
        FProtocol.toLower() + QStringLiteral("://") + user + JoinPath(hostPart, FPath, u'/');
    if (!FParams.empty()) {
        QString query;
        for (const auto &[name, value] : FParams)
            query += u'&' + UriEncode(name) + u'=' + UriEncode(value);
        // Every pair was prefixed with '&'; the first is turned into '?'. Pairs come out in the
        // map's key order, not in parsed order.
        query[0] = u'?';
        result += query;
    }
    return result;
}

QString TUri::ParamByName(const QString &paramName, bool caseSensitive) const
{
    // A linear scan, because the map's own ordering cannot match names ignoring case.
    for (const auto &[name, value] : FParams) {
        if (caseSensitive ? name == paramName : SameText(name, paramName))
            return value;
    }
    return QString();
}

QString TUri::PathAndQuery() const
{
    const qsizetype question = FSourceUri.indexOf(u'?');
    // The query part is the raw text of the source, not encoded again.
    return question >= 0 ? FPath + FSourceUri.mid(question) : FPath;
}

QString UriEncode(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    QString result;
    result.reserve(text.size() * 3);
    // Works on UTF-8 bytes: "é" (bytes C3 A9) becomes "%C3%A9" and a space becomes "%20".
    for (const char ch : text.toUtf8()) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            result += QLatin1Char(ch);
        } else {
            result += u'%';
            result += QLatin1Char(hex[c >> 4]);
            result += QLatin1Char(hex[c & 0xF]);
        }
    }
    return result;
}

namespace {

// The value of a hexadecimal digit of either case, -1 for any other character.
int HexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

} // namespace

QString UriDecode(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c != u'%') {
            // A surrogate pair travels as one character.
            qsizetype n = 1;
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                n = 2;
            bytes += QStringView(text).mid(i, n).toUtf8();
            i += n;
            continue;
        }
        // Up to two characters after '%', fewer at the end of the text.
        const QString digits = text.mid(i + 1, 2);
        const int high = digits.isEmpty() ? -1 : HexValue(digits.at(0));
        // -2 marks a lone digit at the end of the text, which still decodes: a final "%4" gives
        // byte 0x04.
        const int low = digits.size() < 2 ? -2 : HexValue(digits.at(1));
        // Raises for a '%' at the end of the text, or one followed by a non-digit.
        if (high < 0 || low == -1)
            throw EConvertError(QStringLiteral("'$%1' is not a valid integer value").arg(digits));
        // "%41" gives 4 * 16 + 1 = 65, the byte of 'A'.
        bytes += static_cast<char>(low == -2 ? high : high * 16 + low);
        i += 1 + digits.size();
    }
    // The bytes are decoded together, so "%C3%A9" forms one character.
    return QString::fromUtf8(bytes);
}

QString ExtractUriFileName(const QString &path)
{
    // lastIndexOf gives -1 when absent, so with neither separator mid(0) returns the whole text.
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(slash + 1);
}
