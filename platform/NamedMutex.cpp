#include "NamedMutex.h"

#include "Folders.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Without a runtime folder the locks live in a folder of the user's own below the
// cache folder: a name in a shared folder (the temporary one) could be made first by
// another user, as a link that makes us create its target, or as a lock held to stop
// every update.
QString PrivateLockFolder()
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !cache.startsWith(u'/'))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/quorix-locks/");
}

QString LockFolder()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        return PrivateLockFolder();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

// Whether folder (its last part not followed) is a folder of this user that nobody
// else may enter; false with errno set otherwise.
bool IsPrivateFolder(const QByteArray &folder)
{
    struct stat st;
    if (::lstat(folder.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        errno = EPERM;
        return false;
    }
    return true;
}

// Makes the private lock folder when it is missing; false (errno set) when it is not
// the user's own with mode 0700.
bool PreparePrivateFolder()
{
    if (!qEnvironmentVariable("XDG_RUNTIME_DIR").isEmpty())
        return true;
    QByteArray folder = QFile::encodeName(PrivateLockFolder());
    folder.chop(1);
    QDir().mkpath(QFile::decodeName(folder.left(folder.lastIndexOf('/'))));
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return IsPrivateFolder(folder);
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
    const int fd = OpenNoInterrupt(QFile::encodeName(PlatformNamedMutexPath(name)),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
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
    if (!PreparePrivateFolder())
        return;
    const QByteArray path = QFile::encodeName(FPath);
    // Never through a link (whose target we would create), never a pipe or device.
    int fd = OpenNoInterrupt(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
    // A lock file that cannot be written still locks: flock needs no write access, where
    // giving up would take a free lock for a held one.
    if (fd < 0 && errno == EACCES)
        fd = OpenNoInterrupt(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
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
