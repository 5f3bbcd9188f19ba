#include "NamedMutex.h"

#include "Folders.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString LockFolder()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        folder = PlatformTempFolder();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

int OpenNoInterrupt(const QByteArray &path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int FlockNoInterrupt(int fd, int operation)
{
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

} // namespace

QString PlatformNamedMutexPath(const QString &name)
{
    QString fileName = name;
    fileName.replace(u'/', u'_');
    fileName.replace(u'\\', u'_');
    return LockFolder() + fileName + QStringLiteral(".lock");
}

bool PlatformNamedMutexExists(const QString &name)
{
    // An unnamed mutex is never shared with anyone.
    if (name.isEmpty())
        return false;
    // Read-only is enough for flock, and a lock file made by another user can still
    // be probed. No file means nobody has ever held the lock.
    const int fd = OpenNoInterrupt(QFile::encodeName(PlatformNamedMutexPath(name)), O_RDONLY);
    if (fd < 0)
        return false;
    bool heldElsewhere = false;
    if (FlockNoInterrupt(fd, LOCK_EX | LOCK_NB) == 0)
        FlockNoInterrupt(fd, LOCK_UN);
    else
        heldElsewhere = (errno == EWOULDBLOCK);
    ::close(fd);
    return heldElsewhere;
}

TNamedMutexHolder::TNamedMutexHolder(const QString &name) : FPath(PlatformNamedMutexPath(name))
{
    if (name.isEmpty())
        return;
    const QByteArray path = QFile::encodeName(FPath);
    int fd = OpenNoInterrupt(path, O_RDWR | O_CREAT, 0644);
    // A lock file another user made (in a shared temporary folder) cannot be written,
    // but flock needs no write access: read-only still locks it, where giving up would
    // take a free lock for a held one.
    if (fd < 0 && errno == EACCES)
        fd = OpenNoInterrupt(path, O_RDONLY);
    if (fd < 0)
        return;
    if (FlockNoInterrupt(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    FHandle = fd;
}

TNamedMutexHolder::~TNamedMutexHolder()
{
    // The file stays: removing it could let a second holder lock a new file while a
    // prober still looks at the old one.
    if (FHandle >= 0) {
        FlockNoInterrupt(FHandle, LOCK_UN);
        ::close(FHandle);
    }
}
