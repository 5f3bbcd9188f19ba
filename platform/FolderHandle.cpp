/*
 * Walks from a root folder down to a target folder one part at a time with openat, refusing links
 * unless a caller-supplied rule accepts them. It keeps the final descriptor so that later
 * removals, copies and renames are resolved relative to it rather than by full path. Open must
 * succeed before the other methods are used; they all work through FHandle. Close is also run by
 * the destructor and at the start of each Open, and it drops FHandle together with FPath.
 * CopyFileFrom writes a temporary file, gives it the source's owner, mode and times, flushes it
 * and renames it over the target; MoveFileFrom tries a plain rename first and falls back to that
 * copy across file systems.
 */
#include "FolderHandle.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Native(const QString &path)
{
    // Uses Qt's locale file name encoding, the counterpart of the QFile::decodeName used for link
    // targets in Open.
    return QFile::encodeName(path);
}

QString WithoutTrailingSlash(QString path)
{
    // Keeps a lone "/" so that a root never becomes empty; for example, "/a/b//" becomes "/a/b"
    // and "/" stays "/".
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

int OpenFolderAt(int at, const QByteArray &name, bool follow)
{
    int fd;
    do {
        // Retried on EINTR. Without follow, a link as the last part fails with ELOOP or ENOTDIR,
        // and a part that is not a folder fails with ENOTDIR; those are the two errors Open
        // inspects.
        fd = ::openat(at, name.constData(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

TPlatformFolder::~TPlatformFolder()
{
    Close();
}

void TPlatformFolder::Close()
{
    if (FHandle >= 0) {
        // errno is saved around close so that Close never changes the errno a caller is about to
        // read after a failure.
        const int saved = errno;
        ::close(FHandle);
        errno = saved;
    }
    FHandle = -1;
    FPath.clear();
}

bool TPlatformFolder::Open(const QString &Root, const QString &Folder, const TLinkRule &FollowLink)
{
    // The earlier handle is released first, so a failed Open leaves the object closed rather than
    // still on the previous folder.
    Close();
    const QString root = WithoutTrailingSlash(Root);
    const QString folder = WithoutTrailingSlash(Folder);
    // Folder must equal Root or lie below it on a part boundary. With Root "/data", "/data/x"
    // passes and "/database" fails; with Root "/", the prefix is just "/".
    if (root.isEmpty() || !root.startsWith(u'/')
        || (folder != root && !folder.startsWith(root == u"/" ? root : root + u'/'))) {
        errno = EINVAL;
        return false;
    }
    // Only Root is opened by its path, and only Root may follow links; everything below it is
    // resolved from this descriptor.
    int fd = OpenFolderAt(AT_FDCWD, Native(root), true);
    if (fd < 0)
        return false;
    // For example, root "/data" and folder "/data/a//b" give ["a", "b"]; a folder equal to root
    // gives no parts, so the root descriptor itself is kept.
    const QStringList parts = folder.mid(root.size()).split(u'/', Qt::SkipEmptyParts);
    // Tracks the full name of each part for the link rule; starting empty under "/" avoids a
    // leading "//".
    QString path = root == u"/" ? QString() : root;
    for (const QString &part : parts) {
        path += u'/' + part;
        // "." and ".." would let the walk leave the checked chain, so they fail with EINVAL.
        if (part == u"." || part == u"..") {
            ::close(fd);
            errno = EINVAL;
            return false;
        }
        const QByteArray name = Native(part);
        int next = OpenFolderAt(fd, name, false);
        // ELOOP or ENOTDIR only hints at a link; the fstatat below confirms it, and a part that is
        // not a link gets its original error back.
        if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            // A link: entered only when the rule accepts it, as it stands now.
            const int error = errno;
            struct stat st;
            bool follow = false;
            // With no rule, or when the entry is not a link, follow stays false.
            if (FollowLink && ::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISLNK(st.st_mode)) {
                // readlinkat does not add a NUL, so the returned length bounds the target; -1 or
                // an empty target leaves follow false.
                std::vector<char> target(PATH_MAX + 1);
                const ssize_t length =
                    ::readlinkat(fd, name.constData(), target.data(), target.size() - 1);
                // The rule sees the link's full path, its owner uid and its target as read now.
                // Once the rule accepts it, the part is reopened with following allowed, so the
                // target must still be a folder.
                follow = length > 0
                    && FollowLink(path, st.st_uid,
                                  QFile::decodeName(QByteArray(target.data(), length)));
            }
            if (follow)
                next = OpenFolderAt(fd, name, true);
            else
                errno = error;
        }
        // errno is captured before the parent is closed; the parent is closed whether or not the
        // step worked.
        const int error = errno;
        ::close(fd);
        if (next < 0) {
            errno = error;
            return false;
        }
        fd = next;
    }
    // Only a fully walked chain is stored; FPath keeps the trimmed Folder text, not the targets of
    // any links followed.
    FHandle = fd;
    FPath = folder;
    return true;
}

TPathKind TPlatformFolder::Kind(const QString &Name, TFileIdentity *Identity) const
{
    struct stat st;
    // AT_SYMLINK_NOFOLLOW makes a link report as Link. A closed folder or a missing name gives
    // None and leaves Identity untouched.
    if (FHandle < 0 || ::fstatat(FHandle, Native(Name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return TPathKind::None;
    if (Identity) {
        Identity->Device = st.st_dev;
        Identity->Inode = st.st_ino;
        Identity->Valid = true;
    }
    // Pipes, sockets and devices fall through to Other.
    if (S_ISREG(st.st_mode))
        return TPathKind::File;
    if (S_ISDIR(st.st_mode))
        return TPathKind::Folder;
    if (S_ISLNK(st.st_mode))
        return TPathKind::Link;
    return TPathKind::Other;
}

bool TPlatformFolder::RemoveFile(const QString &Name)
{
    // Flag 0 removes non-folders only, and a link is removed itself; a name already gone counts as
    // success, so repeating a removal is harmless.
    if (::unlinkat(FHandle, Native(Name).constData(), 0) == 0)
        return true;
    return errno == ENOENT;
}

bool TPlatformFolder::RemoveEmptyFolder(const QString &Name)
{
    // AT_REMOVEDIR fails on a folder that still has entries, returning false with errno set; a
    // missing folder counts as removed.
    if (::unlinkat(FHandle, Native(Name).constData(), AT_REMOVEDIR) == 0)
        return true;
    return errno == ENOENT;
}

bool TPlatformFolder::CopyFileFrom(const TPlatformFolder &From, const QString &FromName,
                                   const QString &Name, const QString &Temporary)
{
    // O_NOFOLLOW refuses a source that is a link, and O_NONBLOCK keeps a FIFO from blocking the
    // open; the fstat check then rejects anything that is not a regular file.
    const int in = ::openat(From.FHandle, Native(FromName).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st;
    const bool stated = ::fstat(in, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        // A source that is not a regular file is reported as EINVAL; a failed fstat keeps its own
        // errno.
        const int error = stated ? EINVAL : errno;
        ::close(in);
        errno = error;
        return false;
    }
    const QByteArray temporary = Native(Temporary);
    // A copy left by an earlier attempt that died is not this one's.
    ::unlinkat(FHandle, temporary.constData(), 0);
    // O_EXCL with O_NOFOLLOW makes sure a new file is created, never an existing file or a link
    // under that name; 0600 keeps it private until fchmod.
    const int out = ::openat(FHandle, temporary.constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        errno = error;
        return false;
    }
    // error holds 0 or the errno of the first failed step; each later step is skipped once it is
    // set, and the temporary file is then unlinked.
    int error = PlatformCopyContent(in, out) ? 0 : errno;
    // The owner first: a change of owner may clear the set-user-ID bits the mode restores.
    // Only root may give a file away; a refusal keeps the copier's own.
    if (!error && ::fchown(out, st.st_uid, st.st_gid) != 0)
        (void)::fchown(out, uid_t(-1), st.st_gid);
    // The mask keeps the permission bits plus the set-ID and sticky bits. Unlike a refused fchown,
    // a failed fchmod ends the copy.
    if (!error && ::fchmod(out, st.st_mode & 07777) != 0)
        error = errno;
    if (!error) {
        // The source's access and modification times are given to the copy, so the replacement
        // keeps them.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
        // A copy of the original is flushed before it takes the original's place.
        if (::fdatasync(out) != 0)
            error = errno;
        else
            PlatformReportFileOperation(TFileOperation::SyncFile, QString(),
                                        PlatformHandleIdentity(out));
    }
    // The identity is taken while the descriptor is still open and is reported with the rename,
    // naming the copy that now sits at Name.
    const TFileIdentity copy = PlatformHandleIdentity(out);
    ::close(in);
    // A close error counts, since some file systems report delayed write errors only at close.
    if (::close(out) != 0 && !error)
        error = errno;
    // renameat replaces an existing Name in one step, so readers see either the old file or the
    // whole copy.
    if (!error
        && ::renameat(FHandle, temporary.constData(), FHandle, Native(Name).constData()) != 0)
        error = errno;
    if (!error)
        PlatformReportFileOperation(TFileOperation::Rename, FPath + u'/' + Name, copy);
    if (error) {
        ::unlinkat(FHandle, temporary.constData(), 0);
        errno = error;
        return false;
    }
    return true;
}

bool TPlatformFolder::MoveFileFrom(TPlatformFolder &From, const QString &FromName,
                                   const QString &Name, const QString &Temporary)
{
    const QByteArray from = Native(FromName);
    // On one file system the rename moves the file in a single step, and no copy is needed.
    if (::renameat(From.FHandle, from.constData(), FHandle, Native(Name).constData()) == 0)
        return true;
    // Only EXDEV (different file systems) falls back to copying; any other error is returned as it
    // is.
    if (errno != EXDEV)
        return false;
    // Sync flushes this folder's entries so the renamed copy is on disk before the source is
    // deleted; when Sync fails, the source is kept.
    if (!CopyFileFrom(From, FromName, Name, Temporary) || !Sync())
        return false;
    // If deleting the source fails, both files exist and false is returned.
    return ::unlinkat(From.FHandle, from.constData(), 0) == 0;
}

bool TPlatformFolder::Sync()
{
    // fsync on the folder descriptor writes its entries to disk, including the renames and
    // removals done through it.
    if (::fsync(FHandle) != 0)
        return false;
    PlatformReportFileOperation(TFileOperation::SyncFolder, FPath, TFileIdentity());
    return true;
}
