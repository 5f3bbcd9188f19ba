#pragma once

// Named mutexes between processes: an advisory lock (flock) on the file
// <name>.lock in $XDG_RUNTIME_DIR or, when that is unset, in the user's own folder
// $XDG_CACHE_HOME/quorix-locks (mode 0700; a folder of another owner or open to others
// is refused). The lock file is never opened through a link.
// A mutex "exists" exactly while some open file holds the lock, so a program that
// ends or crashes releases it.

#include <QString>

// The lock file that stands for the mutex name ("/" and "\" in the name become "_").
QString PlatformNamedMutexPath(const QString &name);

// True while another holder (another process, or another TNamedMutexHolder) has the
// lock. The probe never keeps the lock and never creates the lock file.
bool PlatformNamedMutexExists(const QString &name);

// Holds the named mutex while alive (the running client's side of the probe).
class TNamedMutexHolder
{
public:
    // Creates the lock file when needed and takes the lock without waiting;
    // Held() tells whether that succeeded (false when someone else holds it).
    explicit TNamedMutexHolder(const QString &name);
    ~TNamedMutexHolder();
    TNamedMutexHolder(const TNamedMutexHolder &) = delete;
    TNamedMutexHolder &operator=(const TNamedMutexHolder &) = delete;

    bool Held() const { return FHandle >= 0; }
    const QString &Path() const { return FPath; }

private:
    QString FPath;
    int FHandle = -1;
};
