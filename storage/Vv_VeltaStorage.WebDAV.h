#pragma once

// Connections to WebDAV servers and to the maker's public document site, and the
// read-only document storage over them: folders are listed with PROPFIND, documents
// fetched with GET, and every change is refused.
//
// A resource is a folder when the server marks it as a collection, a document of the
// client's own kinds when it carries the "VeltaDocType" property in the maker's
// namespace, and an external document otherwise.

#include "Common.Nullable.h"
#include "Vv_Storage.Types.h"
#include "Vv_VeltaStorage.Types.h"

#include <QDateTime>

class TConnectionsPool;
class TPropFindEntry;
class TWinInetWebClient;

// The maker's schema namespace, in which documents carry their kind.
inline const QString VornoVeltaNamespace =
    QStringLiteral("http://schemas.vorno.example/vornovelta");

// A WebDAV server by its base URL. Not registered: it is the base of the document-site
// connection and the connection type the WebDAV storage works with.
class TWebDAVConnection : public TServerConnection
{
    Q_OBJECT
    VV_DECLARE_CONNECTION_CLASS(TWebDAVConnection)

public:
    TWebDAVConnection() = default;
    ~TWebDAVConnection() override;

    static QString StaticClassID();
    static TStorageKinds StaticSupportedKinds() { return TStorageKind::Velta; }

    bool GetConnected() const override { return FConnected; }
    QString GetAddress() const override { return FAddress; }
    void SetAddress(const QString &value) override { FAddress = value; }
    // Only a flag: nothing is sent to the server until a request needs it. A login
    // given here is kept (in memory only, never stored) for the storage's requests.
    void Connect(const QString &login, const QString &password) override;
    // Forgets the login given to Connect.
    void Disconnect() override;

    // The credentials of every request to the server: those given to Connect, else the
    // user part of the address.
    QString Login() const;
    QString Password() const;

private:
    QString FAddress;
    bool FConnected = false;
    QString FLogin;
    QString FPassword;
};

// The maker's public document site, registered as "VV.VornoSite.VeltaDocs". Its display
// name is "Данные с " and the site's domain, the host name of DocSiteHost less its first
// label; class information must be literal text, so the tests hold the two together.
class TVornoSiteVeltaConnection : public TWebDAVConnection
{
    Q_OBJECT
    Q_CLASSINFO("DisplayName", "Данные с vorno.example")
    VV_DECLARE_CONNECTION_CLASS(TVornoSiteVeltaConnection)

public:
    TVornoSiteVeltaConnection() = default;

    static QString StaticClassID();
};

class TWebDAVReadOnlyVeltaStorage;

namespace VvWebDAV {

// Any item of the storage. Items hold a plain reference to their storage.
class TEntry : public TFlexibleInterfacedObject, public virtual IVeltaStorageEntry
{
public:
    // An item of a listing: its name, dates, size and absolute URL (without user part).
    TEntry(TWebDAVReadOnlyVeltaStorage *AStorage, const TPropFindEntry &APropFindEntry);
    // An item known only by its URL (the root folder).
    TEntry(TWebDAVReadOnlyVeltaStorage *AStorage, const QString &AUrl);

    QString GetDescription() override { return FDescription; }
    QString GetTitle() override { return FDescription; }
    QDateTime GetDateCreate() override { return FDateCreate; }
    QDateTime GetDateChange() override { return FDateChange; }
    // The three changes of an item are refused: "Документ "%s" доступен только для чтения".
    void SetDescription(const QString &ADescription) override;
    void Delete() override;
    void MoveTo(const TInterfacePtr<IVeltaStorageFolder> &ATarget) override;

    TWebDAVReadOnlyVeltaStorage *Storage() const { return FStorage; }
    const QString &Description() const { return FDescription; }
    const QString &Url() const { return FUrl; }
    // The size the server gave, if it gave one.
    const TNullable<qint64> &ContentSize() const { return FContentSize; }

protected:
    QString FDescription;
    QString FUrl;
    TWebDAVReadOnlyVeltaStorage *FStorage;
    QDateTime FDateCreate;
    QDateTime FDateChange;
    TNullable<qint64> FContentSize;
};

class TFolder : public TEntry, public IVeltaStorageFolder
{
public:
    using TEntry::TEntry;

    // Always true: the server is not asked.
    bool GetHasSubItems() override { return true; }
    TFolderProperties GetProperies() override { return {}; }
    void SetProperties(const TFolderProperties &Value) override;
    TInterfacePtr<IVeltaStorageFolder> CreateFolder(const QString &ADescription) override;
    TInterfacePtr<IVeltaStorageDocument> CreateDocument(const QString &ADescription,
                                                        const TVvDocCommonProperties &AProperties,
                                                        TStream &AData) override;
    TInterfacePtr<IVeltaStorageExternalDocument> CreateExternalDocument(const QString &ADescription,
                                                                        TStream &AData) override;
    // The items of the server's answer in its order, the folder itself left out.
    TVeltaStorageEntries LoadChildItems() override;
    // Not available: an assertion failure "TFolder.FindEntry не реализовано".
    TInterfacePtr<IVeltaStorageEntry> FindEntry(const QString &AShortPath) override;
};

class TDocument : public TEntry, public IVeltaStorageDocument
{
public:
    // A collection is not a document (a programming error).
    TDocument(TWebDAVReadOnlyVeltaStorage *AStorage, const TPropFindEntry &APropFindEntry,
              TVeltaDocumentType ADocType);

    // The kind the entry's "VeltaDocType" property names; absent without one or for a
    // value that is no kind.
    static TNullable<TVeltaDocumentType> GetDocType(const TPropFindEntry &APropFindEntry);

    // Only the kind is known.
    TVvDocCommonProperties GetProperties() override;
    TVvDocCommonProperties Properties() { return GetProperties(); }
    // The content; a document the server no longer has is ItemNotFound with the HTTP
    // error inside. Nothing is locked on the server.
    TInterfacePtr<IVeltaStorageOpenedDocument> OpenAndLockData(TStream &AData) override;
    void ReadData(TStream &AData) override;

private:
    TVeltaDocumentType FDocType;
};

class TExternalDocument : public TEntry, public IVeltaStorageExternalDocument
{
public:
    using TEntry::TEntry;

    void ReadData(TStream &AData) override;
    // Downloads a read-only copy into the temporary folder and asks the desktop to open
    // it; nothing waits for the application.
    void Edit() override;
    // Where Edit puts the copy: directly in the temporary folder, under the item's name
    // unless that cannot be a file name there.
    QString EditFileName() const;
};

} // namespace VvWebDAV

// The read-only storage over any WebDAV connection.
class TWebDAVReadOnlyVeltaStorage : public TVeltaStorageOf<TWebDAVConnection>
{
    VV_DECLARE_STORAGE_CLASS(TWebDAVReadOnlyVeltaStorage)

public:
    explicit TWebDAVReadOnlyVeltaStorage(::TConnection *AConnection);

    TInterfacePtr<IVeltaStorageFolder> GetRoot() override { return FRoot; }
    bool IsReadOnly() const override { return true; }
    int GetImageIndex(int AKind) const override;

    // An href of a listing as an absolute URL: an absolute href as it is, otherwise
    // joined to the scheme, host and port of the connection's address (never its user
    // part or path).
    QString ResolveUrl(const QString &AHref) const;
    // Whether two URLs name the same resource: scheme and host in any letter case, a
    // default port given or not, percent-encoding decoded, one trailing "/" and the
    // user part ignored.
    static bool SameResource(const QString &AUrl1, const QString &AUrl2);
    // The text two URLs share exactly when they name the same resource in that sense;
    // raises for a URL that cannot be split (a port that is no number).
    static QString ResourceKey(const QString &AUrl);
    // Sets up a web client for one request of this storage to AUrl: the connection's
    // credentials go with it when AUrl lies on the connection's server (same scheme,
    // host and port), and only then.
    void SetUpClient(TWinInetWebClient &AClient, const QString &AUrl) const;

protected:
    TWebDAVReadOnlyVeltaStorage(::TConnection *AConnection, const TVeltaStorageClass &AClass);

private:
    TInterfacePtr<IVeltaStorageFolder> FRoot;
};

// The document storage of the maker's public document site.
class TVornoSiteVeltaStorage : public TWebDAVReadOnlyVeltaStorage
{
    VV_DECLARE_STORAGE_CLASS(TVornoSiteVeltaStorage)

public:
    using TConnection = TVornoSiteVeltaConnection;

    explicit TVornoSiteVeltaStorage(::TConnection *AConnection);

    static const TConnectionClass &StaticConnectionClass() { return TConnection::StaticClass(); }

    // Appends a new document-site connection, captioned with the site's host name, to
    // the pool, which owns it from then on. Does not look for one already there.
    static ::TConnection *AddConnectionToPool(TConnectionsPool &pool);
};

// Registers the document-site storage and with it the document-site connection class
// (registered after the folder class). Registering again changes nothing.
void RegisterVeltaStorageWebDAVClasses();
