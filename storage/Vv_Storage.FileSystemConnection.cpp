#include "Vv_Storage.FileSystemConnection.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

VV_IMPLEMENT_CONNECTION_CLASS(TCustomFileSystemConnection)
VV_IMPLEMENT_CONNECTION_CLASS(TFileSystemConnection)

TCustomFileSystemConnection::~TCustomFileSystemConnection()
{
    Disconnect();
}

void TCustomFileSystemConnection::Connect(const QString &, const QString &)
{
    const QString folder = GetAddress();
    if (!QFileInfo(folder).isDir()) {
        // QDir::mkpath reports no reason; an empty path or a file in the way is
        // reported as such, everything else with the system's own error.
        errno = 0;
        if (folder.isEmpty() || !QDir().mkpath(folder)) {
            const int code = folder.isEmpty() ? ENOENT : (errno != 0 ? errno : EEXIST);
            RaiseLastOSError(code);
        }
    }
    FConnected = true;
}

void TCustomFileSystemConnection::Disconnect()
{
    FConnected = false;
}

QString TFileSystemConnection::StaticClassID()
{
    return QStringLiteral("VV.Files");
}

bool TFileSystemConnection::CanUseRecycleBin() const
{
    return GetUsages().testFlag(TStorageKind::Velta);
}

void RegisterFileSystemConnectionClasses()
{
    TConnectionsFactory::RegisterConnectionClass(TFileSystemConnection::StaticClass());
}
