#include "Vv_VeltaStorage.WebDAV.h"

#include "Common.Net.WebDAV.h"
#include "Common.Net.WinInet.h"
#include "Common.Net.h"
#include "Common.Streams.h"
#include "Common.SysUtils.h"
#include "Common.XMLUtils.h"
#include "DesktopOpen.h"
#include "Vv.DocSite.h"
#include "Vv_Storage.ConnectionPool.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace VvWebDAV;

VV_IMPLEMENT_CONNECTION_CLASS(TWebDAVConnection)
VV_IMPLEMENT_CONNECTION_CLASS(TVornoSiteVeltaConnection)
VV_IMPLEMENT_STORAGE_CLASS(TWebDAVReadOnlyVeltaStorage)
VV_IMPLEMENT_STORAGE_CLASS(TVornoSiteVeltaStorage)

namespace {

const QString UnitPath = QStringLiteral("Modules\\VornoVelta\\Common\\Vv_VeltaStorage.WebDAV");
constexpr int FindEntryLine = 229;
constexpr int DocumentIsNoCollectionLine = 287;

// The parts of an address; one that cannot be split (a port that is no number) has none.
TUri ParsedAddress(const QString &address)
{
    try {
        return TUri(address);
    } catch (const Exception &) {
        return TUri();
    }
}

int DefaultPort(const QString &protocol)
{
    return protocol == u"https" ? 443 : 80;
}

// Scheme, host and port of a URL, the scheme's port when it names none.
QString OriginOf(const TUri &uri)
{
    const QString protocol = uri.ProtocolOrDefault(QStringLiteral("http"));
    return protocol + QStringLiteral("://") + uri.Host() + u':'
        + QString::number(uri.PortOrDefault(DefaultPort(protocol)));
}

// The same for a URL text; empty for one that cannot be split.
QString Origin(const QString &url)
{
    try {
        return OriginOf(TUri(url));
    } catch (const Exception &) {
        return QString();
    }
}

// A stream over a file handle that this code opened itself.
class THandleStream : public TStream
{
public:
    explicit THandleStream(int handle) : FHandle(handle) { }
    int64_t Read(void *buffer, int64_t count) override
    {
        const ssize_t n = ::read(FHandle, buffer, size_t(count));
        if (n < 0)
            RaiseLastOSError();
        return n;
    }
    int64_t Write(const void *buffer, int64_t count) override
    {
        const char *p = static_cast<const char *>(buffer);
        int64_t done = 0;
        while (done < count) {
            const ssize_t n = ::write(FHandle, p + done, size_t(count - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                RaiseLastOSError();
            done += n;
        }
        return done;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
            : origin == TSeekOrigin::soCurrent                ? SEEK_CUR
                                                              : SEEK_END;
        const off_t result = ::lseek(FHandle, offset, whence);
        if (result < 0)
            RaiseLastOSError();
        return result;
    }

private:
    int FHandle;
};

// The longest file name this file system keeps, in bytes.
constexpr int MaxFileNameBytes = 255;

// The server's name for a file as a name of one file in one folder: separators and
// control characters become "_"; a name of dots only, an empty one or one too long for
// the file system gives "document" (with the original extension when that is usable).
QString SafeFileName(const QString &name)
{
    QString result = name;
    for (QChar &c : result) {
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'_';
    }
    const bool onlyDots = !result.isEmpty()
        && std::all_of(result.cbegin(), result.cend(), [](QChar c) { return c == u'.'; });
    if (!result.isEmpty() && !onlyDots && result.toUtf8().size() <= MaxFileNameBytes)
        return result;
    const QString stem = QStringLiteral("document");
    const int dot = result.lastIndexOf(u'.');
    const QString extension = dot > 0 ? result.mid(dot) : QString();
    if (extension.size() > 1 && extension.toUtf8().size() <= 32)
        return stem + extension;
    return stem;
}

// Removes a copy left by an earlier Edit. Only a regular file is removed: anything else
// under that name (a link, a folder) is left alone and the edit refused, so nothing is
// ever written through a link.
void RemovePreviousCopy(const QString &fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) {
        if (errno == ENOENT)
            return;
        RaiseLastOSError();
    }
    if (!S_ISREG(st.st_mode)) {
        throw EOSError(
            EEXIST,
            QStringLiteral("Cannot replace \"%1\". It is not a regular file").arg(fileName));
    }
    if (::unlink(path.constData()) != 0) {
        const int err = errno;
        throw EOSError(
            err,
            QStringLiteral("Cannot delete file \"%1\". %2").arg(fileName, SysErrorMessage(err)));
    }
}

} // namespace

// --- TWebDAVConnection ------------------------------------------------------------------

TWebDAVConnection::~TWebDAVConnection()
{
    Disconnect();
}

QString TWebDAVConnection::StaticClassID()
{
    return QStringLiteral("VV.WebDAV.ReadOnly");
}

void TWebDAVConnection::Connect(const QString &login, const QString &password)
{
    FLogin = login;
    FPassword = password;
    FConnected = true;
}

void TWebDAVConnection::Disconnect()
{
    FLogin.clear();
    FPassword.clear();
    FConnected = false;
}

QString TWebDAVConnection::Login() const
{
    return FLogin.isEmpty() ? ParsedAddress(FAddress).UserName() : FLogin;
}

QString TWebDAVConnection::Password() const
{
    return FLogin.isEmpty() ? ParsedAddress(FAddress).Password() : FPassword;
}

// --- TVornoSiteVeltaConnection ----------------------------------------------------------

QString TVornoSiteVeltaConnection::StaticClassID()
{
    return QStringLiteral("VV.VornoSite.VeltaDocs");
}

// --- TEntry -----------------------------------------------------------------------------

TEntry::TEntry(TWebDAVReadOnlyVeltaStorage *AStorage, const TPropFindEntry &APropFindEntry)
    : FDescription(APropFindEntry.EntryName()),
      FUrl(AStorage->ResolveUrl(APropFindEntry.Url())),
      FStorage(AStorage),
      FDateCreate(APropFindEntry.ChangeDate()),
      FDateChange(APropFindEntry.ChangeDate())
{
    if (SelectNode(APropFindEntry.XML(), QStringLiteral("d:propstat/d:prop/d:getcontentlength"),
                   DavNamespaces))
        FContentSize = APropFindEntry.ContentSize();
}

TEntry::TEntry(TWebDAVReadOnlyVeltaStorage *AStorage, const QString &AUrl)
    : FUrl(AUrl), FStorage(AStorage)
{ }

void TEntry::SetDescription(const QString &)
{
    throw EVeltaStorageError::ItemIsReadOnly(FDescription);
}

void TEntry::Delete()
{
    throw EVeltaStorageError::ItemIsReadOnly(FDescription);
}

void TEntry::MoveTo(const TInterfacePtr<IVeltaStorageFolder> &)
{
    throw EVeltaStorageError::ItemIsReadOnly(FDescription);
}

// --- TFolder ----------------------------------------------------------------------------

void TFolder::SetProperties(const TFolderProperties &)
{
    throw EVeltaStorageError::ItemIsReadOnly(FDescription);
}

TInterfacePtr<IVeltaStorageFolder> TFolder::CreateFolder(const QString &)
{
    throw EVeltaStorageError::ItemIsReadOnly(FDescription);
}

TInterfacePtr<IVeltaStorageDocument>
TFolder::CreateDocument(const QString &, const TVvDocCommonProperties &, TStream &)
{
    throw EVeltaStorageError::ItemIsReadOnly(FDescription);
}

TInterfacePtr<IVeltaStorageExternalDocument> TFolder::CreateExternalDocument(const QString &,
                                                                             TStream &)
{
    throw EVeltaStorageError::ItemIsReadOnly(FDescription);
}

TVeltaStorageEntries TFolder::LoadChildItems()
{
    TWinInetWebClient client;
    FStorage->SetUpClient(client, FUrl);
    const TSharedPtr<TPropFind> answer = PropFind(client, FUrl);

    TVeltaStorageEntries result;
    result.reserve(answer->EntryCount());
    for (const auto &entry : answer->Entries()) {
        // The answer names the folder itself too, not always in the form of its URL.
        if (TWebDAVReadOnlyVeltaStorage::SameResource(FStorage->ResolveUrl(entry->Url()), FUrl))
            continue;
        if (entry->IsContainer()) {
            result.append(TInterfacePtr<IVeltaStorageEntry>(Create<TFolder>(FStorage, *entry)));
            continue;
        }
        const TNullable<TVeltaDocumentType> kind = TDocument::GetDocType(*entry);
        if (kind.HasValue()) {
            result.append(TInterfacePtr<IVeltaStorageEntry>(
                Create<TDocument>(FStorage, *entry, kind.ValueOrDefault())));
        } else {
            result.append(
                TInterfacePtr<IVeltaStorageEntry>(Create<TExternalDocument>(FStorage, *entry)));
        }
    }
    return result;
}

TInterfacePtr<IVeltaStorageEntry> TFolder::FindEntry(const QString &)
{
    AssertionFailure(QStringLiteral("TFolder.FindEntry не реализовано"), UnitPath, FindEntryLine);
}

// --- TDocument --------------------------------------------------------------------------

TDocument::TDocument(TWebDAVReadOnlyVeltaStorage *AStorage, const TPropFindEntry &APropFindEntry,
                     TVeltaDocumentType ADocType)
    : TEntry(AStorage, APropFindEntry), FDocType(ADocType)
{
    Assert(!APropFindEntry.IsContainer(), QString(), UnitPath, DocumentIsNoCollectionLine);
}

TNullable<TVeltaDocumentType> TDocument::GetDocType(const TPropFindEntry &APropFindEntry)
{
    const TXMLNode node =
        SelectNode(APropFindEntry.XML(), QStringLiteral("d:propstat/d:prop/velta:VeltaDocType"),
                   QStringLiteral("xmlns:d=\"DAV:\" xmlns:velta=\"%1\"").arg(VornoVeltaNamespace));
    int value = -1;
    if (!TryStrToInt(GetNodeText(node), value))
        value = -1;
    return TEnum::FromInteger<TVeltaDocumentType>(value);
}

TVvDocCommonProperties TDocument::GetProperties()
{
    return TVvDocCommonProperties::Create(FDocType);
}

TInterfacePtr<IVeltaStorageOpenedDocument> TDocument::OpenAndLockData(TStream &AData)
{
    try {
        ReadData(AData);
    } catch (const EHttpStatusException &e) {
        if (e.StatusCode() == 404)
            throw EVeltaStorageError::ItemNotFound(FDescription);
        throw;
    }
    return TInterfacePtr<IVeltaStorageOpenedDocument>(Create<TVeltaStorageReadOnlyOpenedDocument>(
        TInterfacePtr<IVeltaStorageDocument>(this), QString()));
}

void TDocument::ReadData(TStream &AData)
{
    TWinInetWebClient client;
    FStorage->SetUpClient(client, FUrl);
    client.DownloadData(FUrl, AData);
}

// --- TExternalDocument ------------------------------------------------------------------

void TExternalDocument::ReadData(TStream &AData)
{
    TWinInetWebClient client;
    FStorage->SetUpClient(client, FUrl);
    client.DownloadData(FUrl, AData);
}

QString TExternalDocument::EditFileName() const
{
    return GetTempFolder() + SafeFileName(FDescription);
}

void TExternalDocument::Edit()
{
    const QString fileName = EditFileName();
    RemovePreviousCopy(fileName);

    // Created exclusively and never through a link: the name was just made free, and
    // whatever appears there meanwhile is not ours to write into.
    const QByteArray path = QFile::encodeName(fileName);
    const int handle =
        ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (handle < 0) {
        const int err = errno;
        throw EFCreateError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, SysErrorMessage(err)));
    }
    try {
        THandleStream stream(handle);
        ReadData(stream);
        struct stat st;
        if (::fstat(handle, &st) != 0 || ::fchmod(handle, st.st_mode & 07555) != 0)
            RaiseLastOSError();
    } catch (...) {
        ::close(handle);
        ::unlink(path.constData());
        throw;
    }
    ::close(handle);

    // The desktop's answer does not matter: the copy is there for the user either way.
    PlatformOpenDocument(fileName);
}

// --- TWebDAVReadOnlyVeltaStorage --------------------------------------------------------

TWebDAVReadOnlyVeltaStorage::TWebDAVReadOnlyVeltaStorage(::TConnection *AConnection)
    : TWebDAVReadOnlyVeltaStorage(AConnection, StaticClass())
{ }

TWebDAVReadOnlyVeltaStorage::TWebDAVReadOnlyVeltaStorage(::TConnection *AConnection,
                                                         const TVeltaStorageClass &AClass)
    : TVeltaStorageOf(AConnection, AClass), FRoot(Create<TFolder>(this, AConnection->Address()))
{ }

int TWebDAVReadOnlyVeltaStorage::GetImageIndex(int AKind) const
{
    switch (AKind) {
    case 0:
        return 18;
    case 1:
        return 15;
    case 2:
        return 2;
    default:
        return -1;
    }
}

QString TWebDAVReadOnlyVeltaStorage::ResolveUrl(const QString &AHref) const
{
    if (AHref.startsWith(u"http://", Qt::CaseInsensitive)
        || AHref.startsWith(u"https://", Qt::CaseInsensitive))
        return AHref;
    const TUri address(Connection()->Address());
    QString server =
        address.ProtocolOrDefault(QStringLiteral("http")) + QStringLiteral("://") + address.Host();
    if (address.Port() != 0)
        server += u':' + QString::number(address.Port());
    // An "@" in a path is the same as "%40", but a URI splitter takes the text before it
    // for a user name: "/dav/a@b.pdf" would send its request to a host "b.pdf".
    QString href = AHref;
    href.replace(u'@', QStringLiteral("%40"));
    return JoinPath(server, href, u'/');
}

QString TWebDAVReadOnlyVeltaStorage::ResourceKey(const QString &AUrl)
{
    // Scheme, host, port and decoded path, one trailing "/" dropped; no user part.
    const TUri uri(AUrl);
    QString path = uri.PathAndQuery();
    try {
        path = UriDecode(path);
    } catch (const EConvertError &) {
        // A stray "%" is compared as it stands.
    }
    if (path.endsWith(u'/'))
        path.chop(1);
    return OriginOf(uri) + u'/' + path;
}

bool TWebDAVReadOnlyVeltaStorage::SameResource(const QString &AUrl1, const QString &AUrl2)
{
    try {
        return ResourceKey(AUrl1) == ResourceKey(AUrl2);
    } catch (const Exception &) {
        // A URL that cannot be split names nothing another URL could.
        return false;
    }
}

void TWebDAVReadOnlyVeltaStorage::SetUpClient(TWinInetWebClient &AClient, const QString &AUrl) const
{
    // A server may name items on another server (an absolute href); the password of
    // this connection is not that server's business.
    if (Origin(AUrl) != Origin(Connection()->Address()))
        return;
    AClient.SetLogin(Connection()->Login());
    AClient.SetPassword(Connection()->Password());
}

// --- TVornoSiteVeltaStorage -------------------------------------------------------------

TVornoSiteVeltaStorage::TVornoSiteVeltaStorage(::TConnection *AConnection)
    : TWebDAVReadOnlyVeltaStorage(AConnection, StaticClass())
{ }

::TConnection *TVornoSiteVeltaStorage::AddConnectionToPool(TConnectionsPool &pool)
{
    std::unique_ptr<::TConnection> connection(TConnection::StaticClass().Create());
    connection->SetCaption(DocSiteHost);
    return pool.AddConnection(std::move(connection));
}

void RegisterVeltaStorageWebDAVClasses()
{
    if (!TVeltaStorageFactory::IsRegistered(TVornoSiteVeltaStorage::StaticClass()))
        TVeltaStorageFactory::Register(TVornoSiteVeltaStorage::StaticClass());
    else
        TConnectionsFactory::RegisterConnectionClass(TVornoSiteVeltaConnection::StaticClass());
}
