#include "UpdateJournal.h"

#include "Common.SysUtils.h"
#include "FileOperations.h"
#include "Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QByteArray Header = "QXJOURNAL 1";
const QString TemporaryPrefix = QStringLiteral(".qx-");
const QString JournalPrefix = QStringLiteral("update-");
const QString JournalSuffix = QStringLiteral(".journal");
// A journal of a run over a few hundred thousand files stays well below this; a larger
// file is not one of ours.
constexpr qint64 MaxJournalSize = qint64(1) << 30;
constexpr qint64 MaxLineLength = 1 << 20;

QByteArray Field(const QString &text)
{
    return QUrl::toPercentEncoding(text, "/ ");
}

QString Unfield(const QByteArray &field)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(field));
}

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

// The folder part of a path, up to and including its last "/".
QString FolderOf(const QString &path)
{
    return path.left(path.lastIndexOf(u'/') + 1);
}

QString NameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// A backup folder of the run lies right inside the client folder's backup root.
bool IsBackupFolderOf(const QString &backup, const QString &client)
{
    const QString root = client + QStringLiteral("ZudozevAzidud/");
    if (client.isEmpty() || !client.startsWith(u'/') || !backup.startsWith(root)
        || !backup.endsWith(u'/'))
        return false;
    const QString stamp = backup.mid(root.size(), backup.size() - root.size() - 1);
    return !stamp.isEmpty() && stamp != u"." && stamp != u".." && !stamp.contains(u'/');
}

bool Below(const QString &path, const QString &folder)
{
    return !folder.isEmpty() && path.startsWith(folder) && !path.contains(QStringLiteral("/../"));
}

} // namespace

TUpdateJournal::~TUpdateJournal()
{
    Abandon();
}

QString TUpdateJournal::Folder()
{
    QString data;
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
    return !Token.isEmpty() && Name.startsWith(TemporaryPrefix + Token + u'-');
}

bool TUpdateJournal::Begin(const TJournalRun &Run)
{
    Abandon();
    const QString folder = Folder();
    QDir().mkpath(folder);
    FFilePath = FileName(Run.Token);
    const int fd = ::open(QFile::encodeName(FFilePath).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Held for the run's life: a second process never takes a running run for an
    // interrupted one.
    ::flock(fd, LOCK_EX | LOCK_NB);
    FHandle = fd;
    FFolderSynced = false;
    FPending =
        Line({Header, Field(Run.Token), Field(Run.VeltaCommonFolder), Field(Run.BackUpCommonFolder),
              Field(Run.VeltaAppFolder), Field(Run.BackUpAppFolder)});
    return true;
}

void TUpdateJournal::AddReplace(const TJournalReplace &Record)
{
    if (IsOpen())
        FPending += Line({"R", Field(Record.Target), Field(Record.Temporary), Field(Record.Backup),
                          Field(Record.BackupTemporary)});
}

void TUpdateJournal::AddDone(const QString &Target)
{
    if (IsOpen())
        FPending += Line({"D", Field(Target)});
}

void TUpdateJournal::AddShortCut(const QString &Path)
{
    if (IsOpen())
        FPending += Line({"S", Field(Path)});
}

bool TUpdateJournal::Write(const QByteArray &Bytes)
{
    const char *data = Bytes.constData();
    qsizetype left = Bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(FHandle, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= n;
    }
    return true;
}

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
    if (::fdatasync(FHandle) != 0)
        return false;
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
        if (folder.rmdir(folder.path()))
            folder.rmdir(QFileInfo(folder.path()).path());
    }
    FPending.clear();
    Abandon();
}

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
    const QFileInfoList found =
        QDir(Folder()).entryInfoList({JournalPrefix + u'*' + JournalSuffix},
                                     QDir::Files | QDir::Hidden, QDir::Time | QDir::Reversed);
    QStringList result;
    for (const QFileInfo &info : found) {
        if (!info.isSymLink())
            result << info.filePath();
    }
    return result;
}

bool TUpdateJournal::OpenInterrupted(const QString &FilePath, TJournalRun &Run)
{
    Abandon();
    Run = TJournalRun();
    const int fd = ::open(QFile::encodeName(FilePath).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Its run is going on in another process.
        ::close(fd);
        return false;
    }
    FHandle = fd;
    FFilePath = FilePath;

    QFile file;
    bool valid = file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)
        && file.size() <= MaxJournalSize;
    if (valid) {
        const QList<QByteArray> head = file.readLine(MaxLineLength).split('\t');
        valid = head.size() == 6 && head[0] == Header && head[5].endsWith('\n');
        if (valid) {
            Run.Token = Unfield(head[1]);
            Run.VeltaCommonFolder = Unfield(head[2]);
            Run.BackUpCommonFolder = Unfield(head[3]);
            Run.VeltaAppFolder = Unfield(head[4]);
            Run.BackUpAppFolder = Unfield(head[5].chopped(1));
            valid = !Run.Token.isEmpty() && !Run.Token.contains(u'/')
                && IsBackupFolderOf(Run.BackUpCommonFolder, Run.VeltaCommonFolder)
                && IsBackupFolderOf(Run.BackUpAppFolder, Run.VeltaAppFolder);
        }
    }
    while (valid && !file.atEnd()) {
        QByteArray line = file.readLine(MaxLineLength);
        // A line the power cut short was never acted upon.
        if (!line.endsWith('\n'))
            break;
        line.chop(1);
        const QList<QByteArray> f = line.split('\t');
        if (f[0] == "R" && f.size() == 5) {
            TJournalReplace r {Unfield(f[1]), Unfield(f[2]), Unfield(f[3]), Unfield(f[4])};
            // Only what this run could have written is ever touched: targets in its
            // client folders, temporary files beside them, backups in its backup folders.
            const bool common =
                Below(r.Target, Run.VeltaCommonFolder) && Below(r.Backup, Run.BackUpCommonFolder);
            const bool app =
                Below(r.Target, Run.VeltaAppFolder) && Below(r.Backup, Run.BackUpAppFolder);
            if ((common || app) && FolderOf(r.Temporary) == FolderOf(r.Target)
                && IsTemporaryName(NameOf(r.Temporary), Run.Token)
                && FolderOf(r.BackupTemporary) == FolderOf(r.Backup)
                && IsTemporaryName(NameOf(r.BackupTemporary), Run.Token))
                Run.Replaced.append(r);
        } else if (f[0] == "D" && f.size() == 2) {
            Run.Done.append(Unfield(f[1]));
        } else if (f[0] == "S" && f.size() == 2) {
            Run.ShortCuts.append(Unfield(f[1]));
        }
    }
    if (!valid) {
        // Not a journal of ours: nothing in it is acted upon.
        Remove();
        return false;
    }
    return true;
}
