#pragma once

// Connections to WebDAV servers and to the maker's public document site.

#include "Vv_Storage.Types.h"

class TConnectionsPool;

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
    // Only a flag: nothing is sent to the server until a request needs it.
    void Connect(const QString &login, const QString &password) override;
    void Disconnect() override;

private:
    QString FAddress;
    bool FConnected = false;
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

// The document storage of the maker's public document site.
class TVornoSiteVeltaStorage
{
public:
    using TConnection = TVornoSiteVeltaConnection;

    // Appends a new document-site connection, captioned with the site's host name, to
    // the pool, which owns it from then on. Does not look for one already there.
    static ::TConnection *AddConnectionToPool(TConnectionsPool &pool);
};

// Registers the document-site connection class (registered after the folder class).
void RegisterVeltaStorageWebDAVClasses();
