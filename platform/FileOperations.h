#pragma once

// File operations the wizard needs from the operating system: plain file handles
// with the system's error codes, read-only file mappings viewed block by block,
// access for everyone, the identity of a file (to tell whether a path still names
// the file we opened), and the shell's "move" of a whole folder into another one.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include <sys/types.h>

// The unit in which views of a file mapping start (a multiple of the page size).
quint32 PlatformAllocationGranularity();

// Which file a path or a handle denotes: device and inode.
struct TFileIdentity
{
    dev_t Device = 0;
    ino_t Inode = 0;
    bool Valid = false;

    bool operator==(const TFileIdentity &other) const
    {
        return Valid && other.Valid && Device == other.Device && Inode == other.Inode;
    }
    bool operator!=(const TFileIdentity &other) const { return !(*this == other); }
};

// The identity of the file path names (symbolic links followed); invalid when the
// path names nothing.
TFileIdentity PlatformFileIdentity(const QString &path);
// The identity of an open file.
TFileIdentity PlatformHandleIdentity(int handle);
// Writes all count bytes to the open file handle; false with errno set.
bool PlatformWriteAll(int handle, const void *data, quint64 count);
// Copies what is left to read of the open file from into the open file to; false with
// errno set.
bool PlatformCopyContent(int from, int to);

// The operations that decide what survives a power loss, as they happen: a file's
// content flushed (by its identity), a folder's entries flushed (by its path), a file
// renamed (its identity, and the path it takes). Tests check their order through an
// observer; nothing is reported while none is set.
enum class TFileOperation { SyncFile, SyncFolder, Rename };
using TFileOperationObserver =
    std::function<void(TFileOperation Operation, const QString &Path, const TFileIdentity &File)>;
void PlatformSetFileOperationObserver(TFileOperationObserver observer);
void PlatformReportFileOperation(TFileOperation operation, const QString &path,
                                 const TFileIdentity &file);

// An open file. Every failing operation answers false and leaves errno set, so the
// caller can report the system's text for it.
class TPlatformFile
{
public:
    TPlatformFile() = default;
    ~TPlatformFile();
    TPlatformFile(const TPlatformFile &) = delete;
    TPlatformFile &operator=(const TPlatformFile &) = delete;

    // Opens an existing file for reading (a folder is refused with EISDIR, a symbolic
    // link with ELOOP). Never waits: a named pipe without a writer opens at once (and
    // reads nothing).
    bool OpenRead(const QString &path);
    // Opens path for writing, creating it when it does not exist; the content is
    // kept until Truncate. A symbolic link at path is refused (ELOOP), so nothing is
    // ever written through a link to a place outside the folder meant.
    bool OpenWrite(const QString &path);
    // Creates path for writing, readable and writable by its owner alone until its mode
    // is set; refused (EEXIST) when anything is there already, even a symbolic link, so
    // an existing file is never written over.
    bool CreateNew(const QString &path);
    void Close();

    bool IsOpen() const { return FHandle >= 0; }
    int Handle() const { return FHandle; }
    TFileIdentity Identity() const;

    // The file's size; false when the system cannot tell.
    bool Size(quint64 &size) const;
    bool Truncate(quint64 size);
    // Writes all count bytes at the current position.
    bool WriteAll(const void *data, quint64 count);
    // Waits until the file's content is on the disk (its size included).
    bool Sync();
    // Moves the position for the next WriteAll.
    bool Seek(quint64 position);
    // Reads up to count bytes at offset (never moving the position): the bytes read, 0 at
    // the end, -1 with errno set.
    qint64 ReadAt(void *data, quint64 count, quint64 offset) const;
    // Copies up to count bytes at offset of source to the same offset of this file inside
    // the kernel, without passing them through this process. Answers the bytes copied
    // (fewer, or 0, at the end of source), or -1 with errno set; see
    // PlatformCannotCopyRange for the errors that mean "not for these files".
    qint64 CopyRangeFrom(const TPlatformFile &source, quint64 offset, quint64 count);

private:
    int FHandle = -1;
};

// Whether error, from CopyRangeFrom, means that the system cannot copy between these two
// files inside the kernel (another kind of file system, an old kernel, not regular
// files), so that the bytes must be copied through the process instead.
bool PlatformCannotCopyRange(int error);

// A read-only mapping of an open file, viewed through TMappedView.
class TFileMapping
{
public:
    // Answers false (errno set) when the file cannot be mapped: not a regular file,
    // or an empty one (EINVAL, as the system refuses to map nothing).
    bool Create(const TPlatformFile &file, quint64 maximumSize);
    bool IsValid() const { return FHandle >= 0; }
    int Handle() const { return FHandle; }
    quint64 Size() const { return FSize; }

private:
    int FHandle = -1;
    quint64 FSize = 0;
};

// One read-only view of a mapping; released when the object goes.
class TMappedView
{
public:
    // offset must be a multiple of the allocation granularity; offset + length must
    // lie within the mapping and within the file as it is now (EIO when the file was
    // cut short meanwhile). IsValid() is false (errno set) when the view failed.
    TMappedView(const TFileMapping &mapping, quint64 offset, quint64 length);
    ~TMappedView();
    TMappedView(const TMappedView &) = delete;
    TMappedView &operator=(const TMappedView &) = delete;

    bool IsValid() const { return FData != nullptr; }
    const uchar *Data() const { return FData; }
    quint64 Length() const { return FLength; }

private:
    const uchar *FData = nullptr;
    quint64 FLength = 0;
};

// Deletes the file path only while it still names the file identity denotes, so a
// file put in its place by someone else survives. True when the file was deleted.
bool PlatformDeleteFileIfSame(const QString &path, const TFileIdentity &identity);

// Renames the file source to dest unless something (a file, a folder, a link) is at
// dest already: that is never replaced, the answer is false with errno EEXIST. False
// (errno set) also when the system cannot rename, for example across file systems (EXDEV).
bool PlatformRenameFileNoReplace(const QString &source, const QString &dest);

// What a path names, its last part not followed when it is a symbolic link.
enum class TPathKind { None, File, Folder, Link, Other };
TPathKind PlatformPathKind(const QString &path);

// Whether this process may write into folder (add, rename and remove names there), or
// read the file at path: 0, or the error an attempt would meet (EACCES, EROFS...).
int PlatformFolderWriteError(const QString &folder);
int PlatformFileReadError(const QString &path);

// What the symbolic link path points to, as it is written; empty when path is no link.
QString PlatformReadLink(const QString &path);

// The user this process acts as.
uint PlatformEffectiveUser();

// The owner of what path names (a symbolic link itself, not followed); false when the
// path names nothing.
bool PlatformPathOwner(const QString &path, uint &owner);

// The names in a folder, in the order the file system lists them ("." and ".." left
// out). A name that is not valid UTF-8 keeps its valid parts and shows every other byte
// as "\xNN"; such a name names nothing on the disk.
struct TFolderListing
{
    struct TItem
    {
        QString Name;
        bool ValidName = true;
    };
    QList<TItem> Items;
};
// False (errno set) when the folder cannot be read.
bool PlatformListFolder(const QString &folder, TFolderListing &listing);

// Gives the file existing a second name newPath on the same file system (a hard link);
// never replaces anything at newPath (EEXIST). A symbolic link at existing is linked
// itself, never followed. False with errno set otherwise (EXDEV across file systems,
// EPERM where the system refuses links).
bool PlatformLinkFile(const QString &existing, const QString &newPath);

// Renames source to dest in one step, replacing the file at dest. False with errno set.
bool PlatformReplaceFile(const QString &source, const QString &dest);

// Waits until the entries of a folder (names created, renamed or removed in it) are on
// the disk.
bool PlatformSyncFolder(const QString &folder);

// The process's file mode creation mask.
uint PlatformUmask();

// Gives fileName, a new file about to be installed, the access an administrator expects;
// never writable by every user. In place of an original (a regular file at original;
// links not followed), the original's permission bits, with the package file's execute
// bits added for the classes that may read it, and, where this process may set them, its
// owner and group. A file added (original empty or naming no file) takes the package
// file's permission bits under the umask. Raises EOSError when the mode cannot be set.
void PlatformSetInstalledFileAccess(const QString &fileName, const QString &packageFile,
                                    const QString &original);

// Gives the copy to the mode, owner, group and times of the file from (links not
// followed): a copy made across file systems as the original itself was. The owner and
// group are set only where this process may; false (errno set) when the mode or times
// cannot be.
bool PlatformCopyFileAttributes(const QString &from, const QString &to);

// Creates folder with its missing parents, never writable by every user whatever the
// umask. True when it is a folder now (errno set otherwise).
bool PlatformForceFolders(const QString &folder);

// What a folder move did.
struct TMergeMoveResult
{
    int MovedFiles = 0;
    // Paths (below the source folder) left where they were, each with the reason.
    QStringList Failed;
    // Paths left alone on the caller's request.
    QStringList Skipped;
};

// Moves everything inside sourceFolder into destFolder without asking: a file
// replaces the file of the same name, a folder is merged into the existing one and
// removed once empty. Files are renamed; across devices they are copied beside their
// destination and renamed over it, then deleted, so a destination file is either
// the old or the complete new one. Nothing happens when sourceFolder does not exist.
// leaveAlone, when given, names files that must stay where they are (a file still
// being written, for instance). Single failures do not stop the move.
TMergeMoveResult
PlatformMergeMove(const QString &sourceFolder, const QString &destFolder,
                  const std::function<bool(const TFileIdentity &)> &leaveAlone = {});
