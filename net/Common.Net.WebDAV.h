#pragma once

// WebDAV listing: PROPFIND of a collection and its multi-status answer as a list of
// entries (URL, decoded name, modification date, size, status, collection flag).

#include "Common.Net.WinInet.h"
#include "Common.SysUtils.h"
#include "Common.XMLUtils.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <vector>

// The namespace table of every query on an answer.
inline const QString DavNamespaces = QStringLiteral("xmlns:d=\"DAV:\"");

class TPropFindEntry
{
public:
    // One entry from one "response" element; raises EXMLNodeNotFound without "href".
    explicit TPropFindEntry(TXMLNode responseXML);

    // The last segment of the URL, decoded; a name, never a path (it may hold "/" or "..").
    const QString &EntryName() const { return FEntryName; }
    // The href exactly as the server sent it.
    const QString &Url() const { return FUrl; }
    // getlastmodified in ISO 8601 (zone not applied) or RFC 1123 (UTC); null when absent
    // or unreadable.
    const QDateTime &ChangeDate() const { return FChangeDate; }
    int64_t ContentSize() const { return FContentSize; }
    const QString &Status() const { return FStatus; }
    bool IsContainer() const { return FIsContainer; }
    TXMLNode XML() const { return FXML; }

private:
    QDateTime FChangeDate;
    QString FUrl;
    int64_t FContentSize = 0;
    QString FStatus;
    QString FEntryName;
    bool FIsContainer = false;
    TXMLNode FXML;
};

class TPropFind
{
public:
    // The entries of an answer already parsed (its document element); the caller keeps
    // the document alive.
    explicit TPropFind(TXMLNode response);
    // The same, keeping the document alive as long as this object.
    explicit TPropFind(TXMLDocumentPtr document);

    TXMLNode XML() const { return FXML; }
    const std::vector<std::unique_ptr<TPropFindEntry>> &Entries() const { return FEntries; }
    int EntryCount() const { return static_cast<int>(FEntries.size()); }

private:
    TXMLDocumentPtr FDocument;
    std::vector<std::unique_ptr<TPropFindEntry>> FEntries;
    TXMLNode FXML;
};

// The largest answer a listing reads; a longer one is refused as the XML layer's error.
inline constexpr int64_t MaxPropFindAnswerSize = 64 * 1024 * 1024;

// The listing of url (the collection and its direct members: "Depth: 1"), read with a
// web client at its defaults.
TSharedPtr<TPropFind> PropFind(const QString &url);
// The same through a client the caller has set up (credentials, headers, base URL).
TSharedPtr<TPropFind> PropFind(TWinInetWebClient &client, const QString &url);

// A getlastmodified text: ISO 8601 (as the ISO reader reads it) or the RFC 1123 form
// "Mon, 12 Jan 2015 10:20:30 GMT" (in UTC); a null date-time for anything else.
QDateTime ReadDavDate(const QString &text);
