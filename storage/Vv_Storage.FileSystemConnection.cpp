#include "Vv_Storage.FileSystemConnection.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

VV_IMPLEMENT_CONNECTION_CLASS(TCustomFileSystemConnection)
VV_IMPLEMENT_CONNECTION_CLASS(TFileSystemConnection)

namespace {

// Creates folder with every missing parent, one level at a time, so that a failure is
// reported with the system's own reason for the level that failed.
void ForceFolder(const QString &folder)
{
    if (folder.isEmpty())
        RaiseLastOSError(ENOENT);
    if (QFileInfo(folder).isDir())
        return;
    qsizetype pos = 0;
    while (pos < folder.size()) {
        qsizetype next = folder.indexOf(u'/', pos + 1);
        if (next < 0)
            next = folder.size();
        const QString level = folder.left(next);
        pos = next;
        if (level.isEmpty() || level.endsWith(u'/') || QFileInfo(level).isDir())
            continue;
        if (::mkdir(QFile::encodeName(level).constData(), 0777) != 0) {
            const int code = errno;
            if (code != EEXIST)
                RaiseLastOSError(code);
            if (!QFileInfo(level).isDir())
                RaiseLastOSError(ENOTDIR);
        }
    }
}

// The path with every run of separators made one and exactly one at the end.
QString FolderKey(const QString &path)
{
    QString key;
    key.reserve(path.size() + 1);
    for (QChar c : path) {
        if (c == u'/' && key.endsWith(u'/'))
            continue;
        key += c;
    }
    if (!key.endsWith(u'/'))
        key += u'/';
    return key;
}

} // namespace

bool TCustomFileSystemConnection::StaticSameAddress(const QString &a, const QString &b)
{
    return FolderKey(a) == FolderKey(b);
}

TCustomFileSystemConnection::~TCustomFileSystemConnection()
{
    Disconnect();
}

void TCustomFileSystemConnection::Connect(const QString &, const QString &)
{
    ForceFolder(GetAddress());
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
