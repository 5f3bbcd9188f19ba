/*
 * Wraps POSIX calls on paths encoded with QFile::encodeName: open handles whose failures leave
 * errno set, read-only memory maps read through granularity-aligned views, file identities by
 * device and inode, access checks, and a recursive move that merges one folder tree into another.
 * Successful renames and syncs are passed to an optional process-wide observer, so their order can
 * be checked. TFileMapping only records a handle and a size checked against the file; each
 * TMappedView maps its own range with mmap when it is constructed and unmaps it when destroyed, so
 * the TPlatformFile must be open while views are made. PlatformMergeMove reads each folder's names
 * before moving anything, renames files, and when rename answers EXDEV copies them beside the
 * destination and renames the copy over it.
 */
#include "FileOperations.h"

#include "Common.Exceptions.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Views may start only at multiples of this. mmap requires offsets that are multiples of the page
// size, which 65536 is for 4096-byte pages.
constexpr quint32 AllocationGranularity = 65536;

// Converts to the local 8-bit file-name encoding that the system calls take.
QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

// Only device and inode are kept. Valid marks an identity taken from a successful stat, so a
// default identity compares unequal to everything, itself included.
TFileIdentity IdentityOf(const struct stat &st)
{
    TFileIdentity id;
    id.Device = st.st_dev;
    id.Inode = st.st_ino;
    id.Valid = true;
    return id;
}

// Loops because write may accept fewer bytes than asked, and each call asks for at most 1 GiB (1u
// << 30): 3 GiB fully accepted takes three writes. Interrupted calls are retried. A write
// answering 0 would loop for ever, so it fails with EIO instead.
bool WriteAllTo(int fd, const void *data, quint64 count)
{
    auto *in = static_cast<const char *>(data);
    while (count > 0) {
        const ssize_t n = ::write(fd, in, static_cast<size_t>(qMin<quint64>(count, 1u << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        in += n;
        count -= static_cast<quint64>(n);
    }
    return true;
}

// Formats one entry of TMergeMoveResult::Failed: the path below the source folder, then the text
// SysErrorMessage gives for error.
QString Reason(const QString &relPath, int error)
{
    return QStringLiteral("%1: %2").arg(relPath, SysErrorMessage(error));
}

// Puts a copy of source (a regular file or a symbolic link on another device) at
// dest: the copy is made under a temporary name beside dest and renamed over it, so
// dest never holds a partial file. Answers 0 or the errno of the failure.
int CopyAcrossDevices(const QByteArray &source, const QByteArray &dest, const struct stat &st)
{
    // slash is -1 when dest has no '/', so left(0) is empty and the temporary name sits in the
    // current folder. For dest "a/b", slash is 1 and the template is "a/.moving-b.XXXXXX".
    const int slash = dest.lastIndexOf('/');
    QByteArray tmpl = dest.left(slash + 1) + ".moving-" + dest.mid(slash + 1) + ".XXXXXX";
    if (S_ISLNK(st.st_mode)) {
        // A link's st_size is the length of its target; PATH_MAX is used when it is 0. The extra
        // byte leaves room for the terminator, which readlink does not write.
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t len = ::readlink(source.constData(), target.data(), target.size() - 1);
        if (len < 0)
            return errno;
        target[static_cast<size_t>(len)] = '\0';
        // mkstemp has no symbolic-link sibling: take a unique name, then free it.
        const int probe = ::mkstemp(tmpl.data());
        if (probe < 0)
            return errno;
        ::close(probe);
        ::unlink(tmpl.constData());
        if (::symlink(target.data(), tmpl.constData()) != 0)
            return errno;
    } else if (S_ISREG(st.st_mode)) {
        const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return errno;
        const int out = ::mkstemp(tmpl.data());
        if (out < 0) {
            const int err = errno;
            ::close(in);
            return err;
        }
        // PlatformCopyContent reads from in's current position, which open left at 0, to the end
        // of the file.
        int err = PlatformCopyContent(in, out) ? 0 : errno;
        // The owner first: a change of owner may clear the set-user-ID bits the mode
        // restores. Only root may give a file away; a refusal keeps the mover's own.
        if (!err && ::fchown(out, st.st_uid, st.st_gid) != 0
            && ::fchown(out, uid_t(-1), st.st_gid) != 0) {
            // Not a group of this user either: the copy keeps the mover's.
        }
        // 07777 keeps the permission bits together with the set-user-ID, set-group-ID and sticky
        // bits, and drops the file-type bits.
        if (!err && ::fchmod(out, st.st_mode & 07777) != 0)
            err = errno;
        // Times are set after the content is written, because writing changes the modification
        // time; a failure here is ignored.
        if (!err) {
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::futimens(out, times);
        }
        ::close(in);
        // close can report a write error that was deferred, so its failure counts unless an
        // earlier error is already kept.
        if (::close(out) != 0 && !err)
            err = errno;
        // On any failure the temporary copy is removed and dest is left untouched.
        if (err) {
            ::unlink(tmpl.constData());
            return err;
        }
    } else {
        // Sockets, pipes and devices are not copied: the entry fails with EXDEV, the error the
        // rename met.
        return EXDEV;
    }
    // rename replaces dest in one step, so dest holds either its old content or the complete copy.
    if (::rename(tmpl.constData(), dest.constData()) != 0) {
        const int err = errno;
        ::unlink(tmpl.constData());
        return err;
    }
    return 0;
}

// Moves source's entries into dest recursively. relPath is the path below the top source folder,
// used in messages, and is empty at the top. Each failure is appended to result and the loop goes
// on with the next entry.
void MergeFolder(const QByteArray &source, const QByteArray &dest, const QString &relPath,
                 const std::function<bool(const TFileIdentity &)> &leaveAlone,
                 TMergeMoveResult &result)
{
    // The names are read first: the folder changes while its entries are moved.
    std::vector<QByteArray> names;
    DIR *dir = ::opendir(source.constData());
    if (!dir) {
        result.Failed << Reason(relPath, errno);
        return;
    }
    while (dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);

    struct stat destSt;
    if (::stat(dest.constData(), &destSt) != 0) {
        // A missing dest folder is created with mode 0775, narrowed by the umask. If stat fails
        // for another reason, the mkdir fails, or a non-folder is at dest, the whole folder fails
        // and its entries stay where they are.
        if (errno != ENOENT || ::mkdir(dest.constData(), 0775) != 0) {
            result.Failed << Reason(relPath, errno);
            return;
        }
    } else if (!S_ISDIR(destSt.st_mode)) {
        result.Failed << Reason(relPath, ENOTDIR);
        return;
    }

    for (const QByteArray &name : names) {
        const QByteArray from = source + '/' + name;
        const QByteArray to = dest + '/' + name;
        const QString rel =
            relPath.isEmpty() ? QFile::decodeName(name) : relPath + u'/' + QFile::decodeName(name);
        struct stat st;
        // lstat, so a symbolic link is moved as a link and never followed into another tree.
        if (::lstat(from.constData(), &st) != 0) {
            result.Failed << Reason(rel, errno);
            continue;
        }
        // leaveAlone is never asked about folders. rmdir only succeeds on an empty folder, and its
        // failure is not reported.
        if (S_ISDIR(st.st_mode)) {
            MergeFolder(from, to, rel, leaveAlone, result);
            ::rmdir(from.constData()); // stays when something could not be moved
            continue;
        }
        // leaveAlone is given the identity lstat found, which for a symbolic link is the link
        // itself.
        if (leaveAlone && leaveAlone(IdentityOf(st))) {
            result.Skipped << rel;
            continue;
        }
        struct stat toSt;
        // A folder at the destination name would make rename fail, so the entry is reported as
        // EISDIR; a file or link at to is replaced by the rename.
        if (::lstat(to.constData(), &toSt) == 0 && S_ISDIR(toSt.st_mode)) {
            result.Failed << Reason(rel, EISDIR);
            continue;
        }
        if (::rename(from.constData(), to.constData()) == 0) {
            ++result.MovedFiles;
            continue;
        }
        int err = errno;
        // EXDEV means the two paths are on different file systems: the entry is copied, then the
        // source name is removed. If that unlink fails, the copy stays at to and the entry is
        // still reported as failed.
        if (err == EXDEV) {
            err = CopyAcrossDevices(from, to, st);
            if (!err && ::unlink(from.constData()) != 0)
                err = errno;
            if (!err) {
                ++result.MovedFiles;
                continue;
            }
        }
        result.Failed << Reason(rel, err);
    }
}

// A lone "/" is kept so that the root stays a path; "a//" loses one slash per turn and becomes
// "a".
QByteArray WithoutTrailingSlashes(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

} // namespace

quint32 PlatformAllocationGranularity()
{
    return AllocationGranularity;
}

namespace {

// Process-wide observer, empty until one is set; the function-local static is built on first use.
TFileOperationObserver &Observer()
{
    static TFileOperationObserver observer;
    return observer;
}

// Identity of the path itself, a final symbolic link not followed, so a renamed link is reported
// as the link; invalid when lstat fails.
TFileIdentity LinkIdentity(const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return {};
    return IdentityOf(st);
}

} // namespace

void PlatformSetFileOperationObserver(TFileOperationObserver observer)
{
    Observer() = std::move(observer);
}

// The observer is called at once, in the thread that did the operation, and only when one is set.
void PlatformReportFileOperation(TFileOperation operation, const QString &path,
                                 const TFileIdentity &file)
{
    if (Observer())
        Observer()(operation, path, file);
}

bool PlatformWriteAll(int handle, const void *data, quint64 count)
{
    return WriteAllTo(handle, data, count);
}

// Reads 1 MiB blocks until read answers 0, writing each block in full before the next read. Both
// handles are used from their current positions. An interrupted read is retried.
bool PlatformCopyContent(int from, int to)
{
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!WriteAllTo(to, buffer.data(), static_cast<quint64>(n)))
            return false;
    }
}

// A negative handle answers an invalid identity without a system call.
TFileIdentity PlatformHandleIdentity(int handle)
{
    struct stat st;
    if (handle < 0 || ::fstat(handle, &st) != 0)
        return {};
    return IdentityOf(st);
}

// An empty path answers an invalid identity before stat is called. stat follows symbolic links,
// unlike LinkIdentity.
TFileIdentity PlatformFileIdentity(const QString &path)
{
    struct stat st;
    if (path.isEmpty() || ::stat(Native(path).constData(), &st) != 0)
        return {};
    return IdentityOf(st);
}

// TPlatformFile

TPlatformFile::~TPlatformFile()
{
    // Close keeps errno, so destroying a file after a failed call leaves that call's error in
    // place.
    Close();
}

bool TPlatformFile::OpenRead(const QString &path)
{
    // Any handle already held is closed first, so reopening the same object never leaks a
    // descriptor.
    Close();
    // Non-blocking, as a named pipe would otherwise wait for a writer for ever; the flag
    // means nothing for regular files.
    const int fd =
        ::open(Native(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    // The descriptor is closed on these failures, and errno is set again afterwards because close
    // could overwrite it.
    if (err) {
        ::close(fd);
        errno = err;
        return false;
    }
    FHandle = fd;
    return true;
}

bool TPlatformFile::OpenWrite(const QString &path)
{
    Close();
    // Without O_TRUNC an existing file keeps its bytes. The mode 0664 applies only to a file
    // created here, narrowed by the umask.
    const int fd =
        ::open(Native(path).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0664);
    if (fd < 0)
        return false;
    FHandle = fd;
    return true;
}

bool TPlatformFile::CreateNew(const QString &path)
{
    Close();
    // O_EXCL together with O_CREAT fails on any existing name, a dangling symbolic link included.
    const int fd = ::open(Native(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    FHandle = fd;
    return true;
}

void TPlatformFile::Close()
{
    if (FHandle >= 0) {
        // errno is saved around close, so a caller that reads errno after a failed operation
        // followed by Close still sees the first error.
        const int saved = errno;
        ::close(FHandle);
        errno = saved;
        FHandle = -1;
    }
}

TFileIdentity TPlatformFile::Identity() const
{
    struct stat st;
    if (FHandle < 0 || ::fstat(FHandle, &st) != 0)
        return {};
    return IdentityOf(st);
}

bool TPlatformFile::Size(quint64 &size) const
{
    struct stat st;
    if (FHandle < 0) {
        errno = EBADF;
        return false;
    }
    if (::fstat(FHandle, &st) != 0)
        return false;
    size = static_cast<quint64>(st.st_size);
    return true;
}

bool TPlatformFile::Truncate(quint64 size)
{
    // No open check is made here: with FHandle at -1, ftruncate fails with EBADF.
    return ::ftruncate(FHandle, static_cast<off_t>(size)) == 0;
}

bool TPlatformFile::WriteAll(const void *data, quint64 count)
{
    return WriteAllTo(FHandle, data, count);
}

bool TPlatformFile::Sync()
{
    // Only a successful flush is reported, with the file's identity and no path.
    if (::fdatasync(FHandle) != 0)
        return false;
    PlatformReportFileOperation(TFileOperation::SyncFile, QString(), Identity());
    return true;
}

bool TPlatformFile::Seek(quint64 position)
{
    // Succeeds only when lseek lands exactly on position.
    return ::lseek(FHandle, off_t(position), SEEK_SET) == off_t(position);
}

qint64 TPlatformFile::ReadAt(void *data, quint64 count, quint64 offset) const
{
    for (;;) {
        // pread leaves the file position untouched, so reads at different offsets need no Seek.
        // Only EINTR is retried; a short read is answered as it is.
        const ssize_t n = ::pread(FHandle, data, size_t(count), off_t(offset));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

qint64 TPlatformFile::CopyRangeFrom(const TPlatformFile &source, quint64 offset, quint64 count)
{
    quint64 copied = 0;
    while (copied < count) {
        // in and out are separate variables because copy_file_range advances the offsets it is
        // given. Both start at offset + copied, so each call resumes where the last stopped: for
        // count 10 MiB, if the first call copies 4 MiB, the next asks for 6 MiB starting at offset
        // + 4 MiB.
        off_t in = off_t(offset + copied);
        off_t out = in;
        const ssize_t n =
            ::copy_file_range(source.Handle(), &in, FHandle, &out, size_t(count - copied), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // What was copied of the range stays; the caller copies the range again.
            return -1;
        }
        // 0 means source ended before offset + count, and the shorter total is answered.
        if (n == 0)
            break;
        copied += quint64(n);
    }
    return qint64(copied);
}

bool PlatformCannotCopyRange(int error)
{
    return error == ENOSYS || error == EXDEV || error == EOPNOTSUPP || error == EINVAL
        || error == EBADF || error == ETXTBSY;
}

// TFileMapping

bool TFileMapping::Create(const TPlatformFile &file, quint64 maximumSize)
{
    // Nothing is mapped here; only the handle and the size are kept. maximumSize must lie between
    // 1 and the file's current size: for a 100-byte file, 0 or 101 gives EINVAL, and 100 is
    // accepted.
    struct stat st;
    if (!file.IsOpen()) {
        errno = EBADF;
        return false;
    }
    if (::fstat(file.Handle(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        errno = ENODEV;
        return false;
    }
    if (maximumSize == 0 || maximumSize > static_cast<quint64>(st.st_size)) {
        errno = EINVAL;
        return false;
    }
    FHandle = file.Handle();
    FSize = maximumSize;
    return true;
}

// TMappedView

TMappedView::TMappedView(const TFileMapping &mapping, quint64 offset, quint64 length)
{
    if (!mapping.IsValid()) {
        errno = EBADF;
        return;
    }
    // With a mapping size of 200000, offset 131072 allows a length of up to 68928, while offset
    // 100000 fails because it is no multiple of 65536.
    if (length == 0 || offset % AllocationGranularity != 0 || offset > mapping.Size()
        || length > mapping.Size() - offset) {
        errno = EINVAL;
        return;
    }
    // A file cut short since it was mapped would fault when the missing part is read:
    // such a view is refused instead.
    struct stat st;
    if (::fstat(mapping.Handle(), &st) != 0)
        return;
    if (static_cast<quint64>(st.st_size) < offset + length) {
        errno = EIO;
        return;
    }
    // MAP_POPULATE asks the kernel to read the range in at once. On any failure FData stays null,
    // so IsValid is false and errno holds the reason.
    void *p = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED | MAP_POPULATE,
                     mapping.Handle(), static_cast<off_t>(offset));
    if (p == MAP_FAILED)
        return;
    FData = static_cast<const uchar *>(p);
    FLength = length;
}

// errno is kept as in Close, so releasing a view after a failure leaves that error in place.
TMappedView::~TMappedView()
{
    if (FData) {
        const int saved = errno;
        ::munmap(const_cast<uchar *>(FData), static_cast<size_t>(FLength));
        errno = saved;
    }
}

bool PlatformDeleteFileIfSame(const QString &path, const TFileIdentity &identity)
{
    // An invalid identity never matches, so nothing is deleted. The comparison follows symbolic
    // links, while unlink removes the name itself.
    if (!identity.Valid || PlatformFileIdentity(path) != identity)
        return false;
    return ::unlink(Native(path).constData()) == 0;
}

TPathKind PlatformPathKind(const QString &path)
{
    struct stat st;
    // lstat is used, so a symbolic link answers Link even when it points at a folder; sockets,
    // pipes and devices answer Other.
    if (::lstat(Native(path).constData(), &st) != 0)
        return TPathKind::None;
    if (S_ISREG(st.st_mode))
        return TPathKind::File;
    if (S_ISDIR(st.st_mode))
        return TPathKind::Folder;
    if (S_ISLNK(st.st_mode))
        return TPathKind::Link;
    return TPathKind::Other;
}

int PlatformFolderWriteError(const QString &folder)
{
    // The effective user's rights, as the kernel checks them when the run writes.
    if (::faccessat(AT_FDCWD, Native(folder).constData(), W_OK | X_OK, AT_EACCESS) == 0)
        return 0;
    return errno;
}

int PlatformFileReadError(const QString &path)
{
    if (::faccessat(AT_FDCWD, Native(path).constData(), R_OK, AT_EACCESS) == 0)
        return 0;
    return errno;
}

QString PlatformReadLink(const QString &path)
{
    std::vector<char> target(PATH_MAX + 1);
    // readlink writes no terminator, so the length it answers builds the QByteArray. A failure
    // (-1) or 0 answers an empty string, and a target longer than PATH_MAX is cut short.
    const ssize_t length = ::readlink(Native(path).constData(), target.data(), target.size() - 1);
    return length > 0 ? QFile::decodeName(QByteArray(target.data(), length)) : QString();
}

uint PlatformEffectiveUser()
{
    return ::geteuid();
}

bool PlatformPathOwner(const QString &path, uint &owner)
{
    struct stat st;
    if (::lstat(Native(path).constData(), &st) != 0)
        return false;
    owner = st.st_uid;
    return true;
}

namespace {

// The length of the valid UTF-8 sequence at bytes[i], or 0.
int Utf8SequenceAt(const QByteArray &bytes, qsizetype i)
{
    // Lead bytes of the form 110xxxxx, 1110xxxx and 11110xxx give lengths 2, 3 and 4; stray
    // continuation bytes and bytes from 0xF8 up answer 0.
    const uchar lead = uchar(bytes[i]);
    int length = 0;
    uint min = 0;
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + length > bytes.size())
        return 0;
    // The bits kept from the lead byte are 0x7F >> length: 5, 4 and 3 bits for lengths 2, 3 and 4.
    uint code = lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const uchar c = uchar(bytes[i + k]);
        if ((c & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (c & 0x3F);
    }
    // Rejects overlong forms, code points above U+10FFFF and surrogates. For example, C0 80
    // decodes to 0, which is below the minimum of 0x80 for two bytes, so the answer is 0; E2 82 AC
    // decodes to 0x20AC and the answer is 3.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

bool PlatformListFolder(const QString &folder, TFolderListing &listing)
{
    listing.Items.clear();
    DIR *dir = ::opendir(Native(folder).constData());
    if (!dir)
        return false;
    // readdir answers null both at the end and on an error, so errno is cleared before each call
    // and read after the loop to tell the two apart.
    errno = 0;
    while (dirent *e = ::readdir(dir)) {
        const QByteArray raw(e->d_name);
        if (raw == "." || raw == "..")
            continue;
        TFolderListing::TItem item;
        QByteArray valid;
        for (qsizetype i = 0; i < raw.size();) {
            const int length = Utf8SequenceAt(raw, i);
            if (length > 0) {
                valid += raw.mid(i, length);
                i += length;
            } else {
                item.ValidName = false;
                // Each bad byte becomes two uppercase hex digits: a lone trailing 0xE9 becomes
                // "\xE9", and 0x05 becomes "\x05" through rightJustified.
                valid += QByteArray("\\x")
                    + QByteArray::number(uchar(raw[i]), 16).toUpper().rightJustified(2, '0');
                ++i;
            }
        }
        item.Name = QString::fromUtf8(valid);
        listing.Items.append(item);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    // errno is set again after closedir, so the caller sees readdir's error.
    errno = error;
    return error == 0;
}

bool PlatformLinkFile(const QString &existing, const QString &newPath)
{
    // With flags 0, linkat links a symbolic link itself rather than its target.
    return ::linkat(AT_FDCWD, Native(existing).constData(), AT_FDCWD, Native(newPath).constData(),
                    0)
        == 0;
}

bool PlatformReplaceFile(const QString &source, const QString &dest)
{
    const QByteArray from = Native(source);
    // The identity is taken before the rename, while source still names the file, and only when an
    // observer is set; only a successful rename is reported.
    const TFileIdentity moved = Observer() ? LinkIdentity(from) : TFileIdentity();
    if (::rename(from.constData(), Native(dest).constData()) != 0)
        return false;
    PlatformReportFileOperation(TFileOperation::Rename, dest, moved);
    return true;
}

bool PlatformSyncFolder(const QString &folder)
{
    // fsync on the folder's own descriptor flushes its entries, and errno is kept across close.
    // Only success is reported, with the folder's path and an invalid identity.
    const int fd = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (ok)
        PlatformReportFileOperation(TFileOperation::SyncFolder, folder, TFileIdentity());
    return ok;
}

bool PlatformRenameFileNoReplace(const QString &source, const QString &dest)
{
    const QByteArray from = Native(source);
    const QByteArray to = Native(dest);
    const TFileIdentity moved = Observer() ? LinkIdentity(from) : TFileIdentity();
    // With RENAME_NOREPLACE, the kernel refuses an existing dest with EEXIST in the same step as
    // the rename.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        PlatformReportFileOperation(TFileOperation::Rename, dest, moved);
        return true;
    }
    // File systems (and kernels) without the flag: a second name for the file, which
    // the system refuses when dest exists, then the first name removed.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    // If the old name cannot be removed, the new one is removed again so that the file keeps a
    // single name, and unlink's errno is answered.
    if (::unlink(from.constData()) != 0) {
        const int err = errno;
        ::unlink(to.constData());
        errno = err;
        return false;
    }
    return true;
}

uint PlatformUmask()
{
    // Read without changing it where the kernel tells it; umask() alone cannot only read.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The line holds octal digits after the six characters of "Umask:": "Umask:\t0022"
                // answers 022, which is 18.
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mask & 0777;
            }
        }
    }
    // umask sets a new mask and answers the old one in the same call, so the old mask is put back
    // right away.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask & 0777;
}

namespace {

// Sets the owner and group of path where this process may: root any, the owner a group
// of its own; a refusal leaves them as they are.
void TakeOwnerAndGroup(const QByteArray &path, uid_t owner, gid_t group)
{
    // The first call sets owner and group together; uid_t(-1) in the second leaves the owner as it
    // is and changes only the group.
    if (::fchownat(AT_FDCWD, path.constData(), owner, group, AT_SYMLINK_NOFOLLOW) == 0)
        return;
    if (::fchownat(AT_FDCWD, path.constData(), uid_t(-1), group, AT_SYMLINK_NOFOLLOW) != 0)
        return; // not a group of this user: the file keeps the creator's
}

} // namespace

void PlatformSetInstalledFileAccess(const QString &fileName, const QString &packageFile,
                                    const QString &original)
{
    const QByteArray path = Native(fileName);
    struct stat package;
    // RaiseLastOSError is raised only when the package file cannot be read or the mode cannot be
    // set; a refused change of owner never raises.
    if (::stat(Native(packageFile).constData(), &package) != 0)
        RaiseLastOSError();
    struct stat previous;
    mode_t mode = 0;
    // Example: original 0640 and package 0755. The read bits 0440, shifted right by 2, give 0110;
    // ANDed with the package's execute bits 0111 this stays 0110, so the mode is 0750.
    if (!original.isEmpty() && ::lstat(Native(original).constData(), &previous) == 0
        && S_ISREG(previous.st_mode)) {
        // Execute only for the classes that may read the file: a package's script runs
        // for whoever could run the original, and no one else.
        mode = (previous.st_mode & 0777)
            | ((package.st_mode & 0111) & ((previous.st_mode & 0444) >> 2));
        TakeOwnerAndGroup(path, previous.st_uid, previous.st_gid);
    } else {
        // A new file: package 0755 gives 0755 under umask 022, and 0700 under umask 077.
        mode = package.st_mode & 0777 & ~mode_t(PlatformUmask());
    }
    // Every local user runs the client's files: none of them may change them.
    mode &= ~mode_t(S_IWOTH);
    // With flags 0, fchmodat follows a symbolic link at fileName, while the ownership change above
    // does not.
    if (::fchmodat(AT_FDCWD, path.constData(), mode, 0) != 0)
        RaiseLastOSError();
}

bool PlatformCopyFileAttributes(const QString &from, const QString &to)
{
    struct stat st;
    // A refused change of owner or group does not fail the call; only the mode and the times
    // decide the answer, and the times are set on a link itself, not on its target.
    if (::lstat(Native(from).constData(), &st) != 0)
        return false;
    const QByteArray path = Native(to);
    // The owner first: a change of owner may clear the set-user-ID bits the mode restores.
    TakeOwnerAndGroup(path, st.st_uid, st.st_gid);
    if (::fchmodat(AT_FDCWD, path.constData(), st.st_mode & 07777, 0) != 0)
        return false;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return ::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool PlatformForceFolders(const QString &folder)
{
    const QByteArray path = WithoutTrailingSlashes(Native(folder));
    struct stat st;
    if (::stat(path.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    if (errno != ENOENT)
        return false;
    // Recurses on the part before the last slash, so parents are made first: for "a/b/c" with only
    // "a" present, "a/b" is created and then "a/b/c". A leading slash gives slash 0 and ends the
    // recursion at the root.
    const int slash = path.lastIndexOf('/');
    if (slash > 0 && !PlatformForceFolders(QFile::decodeName(path.left(slash))))
        return false;
    // Another process may make it meanwhile; that one counts as well.
    if (::mkdir(path.constData(), 0775) != 0 && errno != EEXIST)
        return false;
    // A second stat is needed because an EEXIST from mkdir may have found a non-folder there.
    if (::stat(path.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

TMergeMoveResult PlatformMergeMove(const QString &sourceFolder, const QString &destFolder,
                                   const std::function<bool(const TFileIdentity &)> &leaveAlone)
{
    TMergeMoveResult result;
    const QByteArray source = WithoutTrailingSlashes(Native(sourceFolder));
    struct stat st;
    // An empty result, with nothing moved and nothing failed, is answered when the source path is
    // empty or names no folder.
    if (source.isEmpty() || ::stat(source.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return result;
    const QByteArray dest = WithoutTrailingSlashes(Native(destFolder));
    // A destination inside the source would receive its own content for ever.
    if (dest == source || dest.startsWith(source + '/')) {
        result.Failed << Reason(QString(), EINVAL);
        return result;
    }
    MergeFolder(source, dest, QString(), leaveAlone, result);
    return result;
}
