#include "Vv_VeltaStorage.WebDAV.h"

#include "Vv.DocSite.h"
#include "Vv_Storage.ConnectionPool.h"

VV_IMPLEMENT_CONNECTION_CLASS(TWebDAVConnection)
VV_IMPLEMENT_CONNECTION_CLASS(TVornoSiteVeltaConnection)

// --- TWebDAVConnection ------------------------------------------------------------------

TWebDAVConnection::~TWebDAVConnection()
{
    Disconnect();
}

QString TWebDAVConnection::StaticClassID()
{
    return QStringLiteral("VV.WebDAV.ReadOnly");
}

void TWebDAVConnection::Connect(const QString &, const QString &)
{
    FConnected = true;
}

void TWebDAVConnection::Disconnect()
{
    FConnected = false;
}

// --- TVornoSiteVeltaConnection ----------------------------------------------------------

QString TVornoSiteVeltaConnection::StaticClassID()
{
    return QStringLiteral("VV.VornoSite.VeltaDocs");
}

// --- TVornoSiteVeltaStorage -------------------------------------------------------------

::TConnection *TVornoSiteVeltaStorage::AddConnectionToPool(TConnectionsPool &pool)
{
    std::unique_ptr<::TConnection> connection(TConnection::StaticClass().Create());
    connection->SetCaption(DocSiteHost);
    return pool.AddConnection(std::move(connection));
}

void RegisterVeltaStorageWebDAVClasses()
{
    TConnectionsFactory::RegisterConnectionClass(TVornoSiteVeltaConnection::StaticClass());
}
