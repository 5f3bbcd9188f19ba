/*
 * Keeps a line-based journal of an update run's file operations on disk, so that a run cut short
 * by a crash or power loss can be found and checked later. Begin creates the journal for one token
 * exclusively, writes a header line with the token and the client and backup folders, and holds an
 * exclusive lock on it. Add queues record lines in FPending, and Commit writes and syncs them.
 * FindInterrupted lists leftover journals; OpenInterrupted locks and reads one, ParseJournal turns
 * its bytes into records, and JournalPathsTrusted checks each record's paths against the given
 * places. Remove deletes a journal, SetAside renames a refused one, and Abandon only closes the
 * handle.
 */
#include "UpdateJournal.h"

#include "Common.SysUtils.h"
#include "FileOperations.h"
#include "Folders.h"
#include "ShellLink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray Header = "QXJOURNAL 2";
// A run's temporary names start with this prefix, the run's token and "-", which lets one run's
// temporaries be told apart from another run's.
const QString TemporaryPrefix = QStringLiteral(".qx-");
const QString JournalPrefix = QStringLiteral("update-");
const QString JournalSuffix = QStringLiteral(".journal");
const QString SetAsideSuffix = QStringLiteral(".refused");
// Backup folders sit exactly one level below a client folder followed by this name.
const QString BackupRootName = QStringLiteral("ZudozevAzidud/");

// Percent-encodes every byte except unreserved characters, "/" and " ". Tabs and newlines inside a
// path therefore cannot split fields or lines: "a\tb" becomes "a%09b".
QByteArray Field(const QString &text)
{
    return QUrl::toPercentEncoding(text, "/ ");
}

// A field's text; false when its bytes are not UTF-8.
bool Unfield(const QByteArray &field, QString &text)
{
    // The decoder is stateless, so hasError reflects only this one field.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = decoder(QByteArray::fromPercentEncoding(field));
    return !decoder.hasError();
}

// Joins fields with tabs and ends the line with a newline. The tab test looks at the line built so
// far, so it relies on the first field being non-empty, which holds for every tag and for the
// header.
QByteArray Line(std::initializer_list<QByteArray> fields)
{
    QByteArray line;
    for (const QByteArray &f : fields) {
        if (!line.isEmpty())
            line += '\t';
        line += f;
    }
    return line + '\n';
}

// Each line is a one-letter tag followed by fields. The field counts here must match the KindOf
// table, or ParseJournal rejects the journal.
QByteArray RecordLine(const TJournalRecord &r)
{
    switch (r.Kind) {
    case TJournalKind::Folder:
        return Line({"M", Field(r.Path)});
    case TJournalKind::Replace:
        return Line(
            {"R", Field(r.Path), Field(r.Temporary), Field(r.Backup), Field(r.BackupTemporary)});
    case TJournalKind::Identity:
        // Device and inode are written as unsigned decimal numbers, and ParseJournal reads them
        // back with toULongLong.
        return Line({"I", Field(r.Path), QByteArray::number(quint64(r.File.Device)),
                     QByteArray::number(quint64(r.File.Inode))});
    case TJournalKind::Done:
        return Line({"D", Field(r.Path)});
    case TJournalKind::Settings:
        // BackupTemporary is not written; ParseJournal rebuilds it from the token and Backup.
        // Existed is written as "1" or "0", the only values the parser accepts.
        return Line({"C", Field(r.Path), Field(r.Backup), r.Existed ? "1" : "0"});
    case TJournalKind::ShortCut:
        return Line({"S", Field(r.Path)});
    case TJournalKind::Link:
        return Line({"L", Field(r.Path), Field(r.Temporary)});
    }
    return QByteArray();
}

// The kind of a record line and the number of its fields.
bool KindOf(const QByteArray &tag, TJournalKind &kind, int &fields)
{
    // Fields counts the tag as well: "R" is the tag plus four paths, which makes 5.
    static const struct
    {
        const char *Tag;
        TJournalKind Kind;
        int Fields;
    } kinds[] = {{"M", TJournalKind::Folder, 2},   {"R", TJournalKind::Replace, 5},
                 {"I", TJournalKind::Identity, 4}, {"D", TJournalKind::Done, 2},
                 {"C", TJournalKind::Settings, 4}, {"S", TJournalKind::ShortCut, 2},
                 {"L", TJournalKind::Link, 3}};
    for (const auto &k : kinds) {
        if (tag == k.Tag) {
            kind = k.Kind;
            fields = k.Fields;
            return true;
        }
    }
    return false;
}

// The folder part of a path, up to and including its last "/".
QString FolderOf(const QString &path)
{
    // "/a/b.txt" gives "/a/". A path with no "/" gives lastIndexOf -1, so left(0) returns an empty
    // string.
    return path.left(path.lastIndexOf(u'/') + 1);
}

QString NameOf(const QString &path)
{
    // Returns the text after the last "/", or the whole path when it has no "/".
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// An absolute path in its one normal spelling: no empty, "." or ".." parts, no control
// characters; a folder (Folder) ends with "/", a file does not.
bool IsNormal(const QString &path, bool folder)
{
    // The size test rejects "/" on its own, which is both a folder and too short.
    if (!path.startsWith(u'/') || path.endsWith(u'/') != folder || path.size() < 2)
        return false;
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    // Strips the leading "/" and, for a folder, the trailing "/" before splitting. "/a//b/" leaves
    // "a", "", "b", and the empty part fails the check below.
    const QStringList parts = path.mid(1, folder ? path.size() - 2 : -1).split(u'/');
    for (const QString &part : parts) {
        if (part.isEmpty() || part == u"." || part == u"..")
            return false;
    }
    return true;
}

// The path must be strictly longer than the folder, so the folder itself is not inside it, and an
// empty folder contains nothing. The prefix test matches whole names only when folder ends with
// "/".
bool Inside(const QString &path, const QString &folder)
{
    return !folder.isEmpty() && path.size() > folder.size() && path.startsWith(folder);
}

// Whether backup is a backup folder of client: one folder directly in its backup root.
bool IsBackupFolderOf(const QString &backup, const QString &client)
{
    // With client "/c/", the root is "/c/ZudozevAzidud/". "/c/ZudozevAzidud/x/" passes;
    // "/c/ZudozevAzidud/x/y/" fails because "x/y" still contains a "/".
    const QString root = client + BackupRootName;
    return IsNormal(backup, true) && Inside(backup, root)
        && !backup.mid(root.size()).chopped(1).contains(u'/');
}

// Makes a folder comparable with FolderOf results by giving it a trailing "/".
QString FolderPath(const QString &path)
{
    return path.endsWith(u'/') ? path : path + u'/';
}

} // namespace

// Drops the backup folder's trailing "/" and appends "." and the file name, so the copy sits
// beside that folder: "/c/Z/x/" and "/h/app.ini" give "/c/Z/x.app.ini".
QString SavedSettingsCopy(const QString &BackupFolder, const QString &SettingsFile)
{
    return BackupFolder.chopped(1) + u'.' + NameOf(SettingsFile);
}

// Placed in the same folder as the saved copy, under the run's temporary prefix with "-s"
// appended.
QString SettingsTemporary(const QString &Token, const QString &SavedCopy)
{
    return FolderOf(SavedCopy) + TemporaryPrefix + Token + QStringLiteral("-s");
}

// On failure, Why names the reason and Run may still hold the records read before the bad line.
bool ParseJournal(const QByteArray &Bytes, TJournalRun &Run, QString &Why)
{
    Run = TJournalRun();
    // The size check runs before any parsing, so an oversized journal is never split into lines.
    if (Bytes.size() > MaxJournalSize) {
        Why = QStringLiteral("слишком велик");
        return false;
    }
    const auto damaged = [&](qsizetype line) {
        Why = QStringLiteral("поврежден (строка %1)").arg(line);
        return false;
    };
    qsizetype position = 0;
    // number counts lines from 1; it picks out the header and is quoted in damage messages.
    for (qsizetype number = 1; position < Bytes.size(); ++number) {
        const qsizetype end = Bytes.indexOf('\n', position);
        // A line the power cut short was never acted upon.
        if (end < 0)
            break;
        // An empty line splits into one empty field, which KindOf rejects.
        const QList<QByteArray> f = Bytes.mid(position, end - position).split('\t');
        position = end + 1;
        if (number == 1) {
            // The header must have exactly six fields, in the order Begin writes them: Header,
            // then five encoded strings that fill the header array below.
            if (f.size() != 6 || f[0] != Header)
                return damaged(number);
            QString *header[] = {&Run.Token, &Run.VeltaCommonFolder, &Run.BackUpCommonFolder,
                                 &Run.VeltaAppFolder, &Run.BackUpAppFolder};
            for (int i = 0; i < 5; ++i) {
                if (!Unfield(f[i + 1], *header[i]))
                    return damaged(number);
            }
            const QString &token = Run.Token;
            // The token must be 1 to 32 lowercase hex digits. It goes into file and temporary
            // names, so it can never carry "/" or other characters.
            if (token.isEmpty() || token.size() > 32
                || !std::all_of(token.begin(), token.end(), [](QChar c) {
                       return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
                   }))
                return damaged(number);
            continue;
        }
        TJournalRecord r;
        int fields = 0;
        if (!KindOf(f[0], r.Kind, fields) || f.size() != fields)
            return damaged(number);
        if (!Unfield(f[1], r.Path))
            return damaged(number);
        bool ok = true;
        switch (r.Kind) {
        case TJournalKind::Replace:
            ok = Unfield(f[2], r.Temporary) && Unfield(f[3], r.Backup)
                && Unfield(f[4], r.BackupTemporary);
            break;
        case TJournalKind::Identity: {
            bool device = false;
            bool inode = false;
            // File.Valid is set even when a number fails to parse, but ok then turns false and the
            // whole journal is rejected.
            r.File.Device = dev_t(f[2].toULongLong(&device));
            r.File.Inode = ino_t(f[3].toULongLong(&inode));
            r.File.Valid = true;
            ok = device && inode;
            break;
        }
        case TJournalKind::Settings:
            ok = Unfield(f[2], r.Backup) && (f[3] == "0" || f[3] == "1");
            r.Existed = f[3] == "1";
            r.BackupTemporary = SettingsTemporary(Run.Token, r.Backup);
            break;
        case TJournalKind::Link:
            ok = Unfield(f[2], r.Temporary) && !r.Temporary.isEmpty();
            break;
        default:
            break;
        }
        if (!ok)
            return damaged(number);
        Run.Records.append(r);
    }
    if (Run.Token.isEmpty())
        return damaged(1);
    return true;
}

// Checks the records in journal order and stops at the first bad one, with Why quoting its path.
bool JournalPathsTrusted(const TJournalRun &Run, const TJournalPlaces &Places, QString &Why)
{
    const auto refuse = [&](const QString &why) {
        Why = why;
        return false;
    };
    if (Places.VeltaCommonFolder.isEmpty() || Places.VeltaAppFolder.isEmpty())
        return refuse(QStringLiteral("клиент не найден"));
    // The journal's client folders must equal the current ones exactly, character for character.
    if (Run.VeltaCommonFolder != Places.VeltaCommonFolder
        || Run.VeltaAppFolder != Places.VeltaAppFolder)
        return refuse(QStringLiteral("папки клиента не совпадают"));
    // The last test requires that the two backup folders are the same exactly when the two client
    // folders are the same.
    if (!IsBackupFolderOf(Run.BackUpCommonFolder, Run.VeltaCommonFolder)
        || !IsBackupFolderOf(Run.BackUpAppFolder, Run.VeltaAppFolder)
        || ((Run.VeltaCommonFolder == Run.VeltaAppFolder)
            != (Run.BackUpCommonFolder == Run.BackUpAppFolder)))
        return refuse(QStringLiteral("папки резервных копий не совпадают"));
    // The folders a run may make: inside a client folder, or on the way to one of the
    // places it writes into.
    QStringList roots {Run.VeltaCommonFolder, Run.VeltaAppFolder, FolderPath(Places.DesktopFolder)};
    for (const QString &file : Places.SettingsFiles)
        roots << FolderOf(file);
    const QString tempPrefix = TemporaryPrefix + Run.Token + u'-';
    // D names a target recorded before, I the file about to take a place recorded before
    // (a target's temporary file, a desktop entry).
    QSet<QString> targets;
    QSet<QString> identified;
    for (const TJournalRecord &r : Run.Records) {
        const auto bad = [&] {
            return refuse(QStringLiteral("недопустимый путь \"%1\"").arg(r.Path));
        };
        switch (r.Kind) {
        case TJournalKind::Folder: {
            if (!IsNormal(r.Path, true))
                return bad();
            bool allowed = false;
            for (const QString &root : roots)
                allowed = allowed || r.Path.startsWith(root) || root.startsWith(r.Path);
            if (!allowed || r.Path == u"/")
                return bad();
            break;
        }
        case TJournalKind::Replace: {
            if (!IsNormal(r.Path, false))
                return bad();
            bool matched = false;
            // Tries the common tree first, then the app tree. The path must lie in the client
            // folder but outside its backup root, and Backup must be the same relative path under
            // that tree's backup folder: client "/c/" with backup "/c/Z/b/" makes "/c/x.so"
            // require "/c/Z/b/x.so".
            for (int tree = 0; tree < 2 && !matched; ++tree) {
                const QString &client = tree == 0 ? Run.VeltaCommonFolder : Run.VeltaAppFolder;
                const QString &backup = tree == 0 ? Run.BackUpCommonFolder : Run.BackUpAppFolder;
                matched = Inside(r.Path, client) && !r.Path.startsWith(client + BackupRootName)
                    && r.Backup == backup + r.Path.mid(client.size());
            }
            if (!matched || FolderOf(r.Temporary) != FolderOf(r.Path)
                || !NameOf(r.Temporary).startsWith(tempPrefix)
                || FolderOf(r.BackupTemporary) != FolderOf(r.Backup)
                || !NameOf(r.BackupTemporary).startsWith(tempPrefix)
                || NameOf(r.Temporary).contains(u'/'))
                return bad();
            targets.insert(r.Path);
            identified.insert(r.Temporary);
            break;
        }
        case TJournalKind::Identity:
            // Accepted only for a temporary of an earlier Replace record or for an earlier
            // shortcut.
            if (!identified.contains(r.Path))
                return bad();
            break;
        case TJournalKind::Done:
            if (!targets.contains(r.Path))
                return bad();
            break;
        case TJournalKind::Settings:
            // The path must be one of the current settings files, and its backup must be exactly
            // the saved copy under the common backup folder.
            if (!Places.SettingsFiles.contains(r.Path) || !IsNormal(r.Path, false)
                || r.Backup != SavedSettingsCopy(Run.BackUpCommonFolder, r.Path))
                return bad();
            break;
        case TJournalKind::ShortCut:
            // A shortcut must sit directly in the desktop folder and carry the platform link
            // extension.
            if (!IsNormal(r.Path, false) || FolderOf(r.Path) != FolderPath(Places.DesktopFolder)
                || !r.Path.endsWith(PlatformShellLinkExtension()))
                return bad();
            identified.insert(r.Path);
            break;
        case TJournalKind::Link:
            if (!IsNormal(r.Path, false)
                || !(Inside(r.Path, Run.VeltaCommonFolder) || Inside(r.Path, Run.VeltaAppFolder)))
                return bad();
            break;
        }
    }
    return true;
}

// Only closes the handle; the file stays on disk, so a run that never called Remove is later found
// as interrupted.
TUpdateJournal::~TUpdateJournal()
{
    Abandon();
}

QString TUpdateJournal::Folder()
{
    QString data;
    // Falls back to the temp folder when no application-data folder can be had.
    if (!PlatformTryGetSpecialFolder(CSIDL_APPDATA, data) || data.isEmpty())
        data = PlatformTempFolder();
    return IncludeTrailingPathDelimiter(data) + QStringLiteral("Quorix/EasySetup/");
}

QString TUpdateJournal::FileName(const QString &Token)
{
    return Folder() + JournalPrefix + Token + JournalSuffix;
}

bool TUpdateJournal::IsTemporaryName(const QString &Name, const QString &Token)
{
    // An empty token never matches, so no name counts as a temporary without one.
    return !Token.isEmpty() && Name.startsWith(TemporaryPrefix + Token + u'-');
}

bool TUpdateJournal::Begin(const TJournalRun &Run)
{
    Abandon();
    const QString folder = Folder();
    QDir().mkpath(folder);
    FFilePath = FileName(Run.Token);
    // O_EXCL fails if a journal for this token already exists, O_NOFOLLOW refuses a symlink, and
    // the file is created readable by its owner only.
    const int fd = ::open(QFile::encodeName(FFilePath).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        FFilePath.clear();
        return false;
    }
    // Held for the run's life: a second process never takes a running run for an
    // interrupted one.
    ::flock(fd, LOCK_EX | LOCK_NB);
    FHandle = fd;
    FFolderSynced = false;
    // The header goes through FPending, so it reaches disk by the same write-and-sync path as
    // every record.
    FPending =
        Line({Header, Field(Run.Token), Field(Run.VeltaCommonFolder), Field(Run.BackUpCommonFolder),
              Field(Run.VeltaAppFolder), Field(Run.BackUpAppFolder)});
    if (Commit())
        return true;
    // errno is saved across Remove, so the caller still sees why the commit failed.
    const int error = errno;
    Remove();
    errno = error;
    return false;
}

// Only queues the line; nothing reaches disk until Flush or Commit. Records added while the
// journal is closed are dropped.
void TUpdateJournal::Add(const TJournalRecord &Record)
{
    if (IsOpen())
        FPending += RecordLine(Record);
}

bool TUpdateJournal::Write(const QByteArray &Bytes)
{
    return PlatformWriteAll(FHandle, Bytes.constData(), quint64(Bytes.size()));
}

// FPending is cleared even when the write fails, so failed lines are never written again.
bool TUpdateJournal::Flush()
{
    if (!IsOpen())
        return false;
    const bool ok = Write(FPending);
    FPending.clear();
    return ok;
}

bool TUpdateJournal::Commit()
{
    if (!Flush())
        return false;
    // Record contents must be durable before Commit reports success.
    if (::fdatasync(FHandle) != 0)
        return false;
    PlatformReportFileOperation(TFileOperation::SyncFile, FFilePath,
                                PlatformHandleIdentity(FHandle));
    // The journal's own name must survive a power loss too, once.
    if (!FFolderSynced)
        FFolderSynced = PlatformSyncFolder(Folder());
    return true;
}

void TUpdateJournal::Remove()
{
    if (!FFilePath.isEmpty()) {
        QFile::remove(FFilePath);
        // A run that ended leaves nothing behind: the folders go once they are empty.
        QDir folder(Folder());
        // The parent folder is removed only when the journal folder itself could be removed, and
        // each rmdir succeeds only on an empty folder.
        if (folder.rmdir(folder.path()))
            folder.rmdir(QFileInfo(folder.path()).path());
    }
    FPending.clear();
    Abandon();
}

// Closing the handle also releases the lock; the file itself is left as it is.
void TUpdateJournal::Abandon()
{
    if (FHandle >= 0)
        ::close(FHandle);
    FHandle = -1;
    FPending.clear();
    FFilePath.clear();
}

QStringList TUpdateJournal::FindInterrupted()
{
    // Sorted by modification time, oldest first. Symlinks are left out below.
    const QFileInfoList found = QDir(Folder()).entryInfoList(
        {JournalPrefix + u'*' + JournalSuffix}, QDir::Files | QDir::Hidden | QDir::System,
        QDir::Time | QDir::Reversed);
    QStringList result;
    for (const QFileInfo &info : found) {
        if (!info.isSymLink())
            result << info.filePath();
    }
    return result;
}

TUpdateJournal::TOpened TUpdateJournal::OpenInterrupted(const QString &FilePath, TJournalRun &Run,
                                                        QString &Why)
{
    Abandon();
    Run = TJournalRun();
    const int fd = ::open(QFile::encodeName(FilePath).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Why = SysErrorMessage(errno);
        return TOpened::Damaged;
    }
    // The lock Begin takes is still held by another process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Its run is going on in another process.
        ::close(fd);
        return TOpened::Busy;
    }
    // From here the handle is kept even when the journal is reported Damaged, so the lock holds
    // until Abandon, SetAside or Remove.
    FHandle = fd;
    FFilePath = FilePath;

    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Why = QStringLiteral("не обычный файл");
        return TOpened::Damaged;
    }
    if (st.st_size > MaxJournalSize) {
        Why = QStringLiteral("слишком велик");
        return TOpened::Damaged;
    }
    // Read with a bound: the file may grow while it is read.
    QByteArray bytes(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            Why = SysErrorMessage(errno);
            return TOpened::Damaged;
        }
        if (n == 0)
            break;
        got += n;
    }
    if (got > st.st_size) {
        Why = QStringLiteral("изменяется");
        return TOpened::Damaged;
    }
    bytes.truncate(got);
    return ParseJournal(bytes, Run, Why) ? TOpened::Journal : TOpened::Damaged;
}

// Renames the journal to its name plus ".refused", then "-2" up to "-999", never replacing an
// existing file. It stops on any error other than EEXIST, returns the new name or an empty string,
// and closes the handle either way.
QString TUpdateJournal::SetAside()
{
    QString aside;
    if (!FFilePath.isEmpty()) {
        for (int n = 1; n < 1000; ++n) {
            const QString name =
                FFilePath + SetAsideSuffix + (n > 1 ? QStringLiteral("-%1").arg(n) : QString());
            if (PlatformRenameFileNoReplace(FFilePath, name)) {
                aside = name;
                break;
            }
            if (errno != EEXIST)
                break;
        }
    }
    Abandon();
    return aside;
}
