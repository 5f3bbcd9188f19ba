#include "UpdateEngine.h"

#include "BackupStamp.h"
#include "Common.Exceptions.h"
#include "Common.SysUtils.h"
#include "ExternalFileExts.h"
#include "FileOperations.h"
#include "FolderHandle.h"
#include "Folders.h"
#include "ShellLink.h"
#include "SysInfo.Core.Velta6.h"
#include "UpdateReporter.h"
#include "Vv.DocSite.h"
#include "Vv_Storage.ConnectionPool.h"
#include "Vv_Storage.FileSystemConnection.h"
#include "Vv_VeltaStorage.WebDAV.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>

#include <sys/stat.h>

namespace {

const QString BackupFolderName = QStringLiteral("ZudozevAzidud/");
const QString LinkNameFile = QStringLiteral("linkname.txt");
// Files recorded in the journal per wait for the disk.
constexpr int JournalBatch = 1024;

const QString AllUpdatedLine = QStringLiteral("Все файлы обновлены.");
const QString NotAllUpdatedLine =
    QStringLiteral("Обновлены не все файлы: не удалось установить файлов: %1.");
const QString UpdatedCountLine = QStringLiteral("Количество обновленных файлов: ");
const QString ContinueLine = QStringLiteral("Для продолжения нажмите \"Далее>\"");
const QString RestoreFailedText =
    QStringLiteral("Не удалось вернуть из резервной копии следующие файлы:");
const QString ChangedAfterCheckText = QStringLiteral(
    "Файл пакета \"%1\" изменился после проверки пакета: записанное не совпадает с его хешем в "
    "списке файлов пакета.");
const QString BadLinkNameText = QStringLiteral("Недопустимое имя ярлыка: \"%1\"");
const QString NoDesktopText = QStringLiteral("Не удалось определить папку рабочего стола");
// How far "Имя (2)", "Имя (3)"... are tried for a shortcut whose name is taken.
constexpr int MaxShortCutNumber = 1000;
// How far "<stamp> (2)", "<stamp> (3)"... are tried for a free backup folder.
constexpr int MaxBackupNumber = 1000;
const QString RefusedJournalText = QStringLiteral(
    "Журнал прерванного обновления \"%1\" не принят (%2): по нему ничего не изменено. "
    "Он сохранен как \"%3\".");
const QString BackupFolderFailedText =
    QStringLiteral("Не удалось создать папку резервных копий \"%1\": %2");

// A name or a path in a line of the log, on that one line whatever it holds.
QString Quoted(const QString &s)
{
    return u'"' + EscapeControlChars(s) + u'"';
}

QString FolderCreatedLine(const QString &folder)
{
    return QStringLiteral("Создана директория ") + Quoted(folder);
}

QString BackedUpLine(const QString &name)
{
    return QStringLiteral("Файл ") + Quoted(name) + QStringLiteral(" сохранен в бэкапе.");
}

QString BackupFailedLine(const QString &name)
{
    return QStringLiteral("Ошибка создания резервной копии ") + Quoted(name);
}

QString UpdatedLine(const QString &name)
{
    return QStringLiteral("Файл ") + Quoted(name) + QStringLiteral(" обновлен.");
}

QString AddedLine(const QString &name)
{
    return QStringLiteral("Файл ") + Quoted(name) + QStringLiteral(" добавлен.");
}

QString CopyFailedLine(const QString &name)
{
    return QStringLiteral("Ошибка обновления файла: ") + Quoted(name);
}

// The folder part of a path, up to and including its last "/".
QString FolderPart(const QString &path)
{
    return path.left(path.lastIndexOf(u'/') + 1);
}

// A refused shortcut name as a message shows it: on one line, and no longer than a
// file name could be (a "linkname.txt" may hold megabytes on its first line).
QString ShownLinkName(const QString &name)
{
    return EscapeControlChars(name, NAME_MAX);
}

// A shortcut's name must name one file directly in the desktop folder, one that the
// file system can hold, and be text: no control characters.
bool IsAcceptableLinkName(const QString &name)
{
    if (!PlatformIsPlainFileName(name))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return QFile::encodeName(name + PlatformShellLinkExtension()).size() <= NAME_MAX;
}

QString NameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// The backup folder root of a client folder.
QString BackupRoot(const QString &clientFolder)
{
    return clientFolder + BackupFolderName;
}

} // namespace

void SetFileAccess(const QString &FileName, const QString &PackageFile, const QString &Original)
{
    PlatformSetInstalledFileAccess(FileName, PackageFile, Original);
}

TUpdateEngine::TUpdateEngine(IUpdateReporter &Reporter, const QString &ProgramFolder)
    : FReporter(Reporter),
      FProgramFolder(IncludeTrailingPathDelimiter(ProgramFolder)),
      FCopier(Reporter, FBreakInstall),
      FShortCutList(std::make_unique<TStringList>())
{ }

TUpdateEngine::~TUpdateEngine()
{
    FinishRun();
}

QString TUpdateEngine::PackageRoot(int TreeTag) const
{
    return ::PackageRoot(FProgramFolder, TreeTag);
}

bool TUpdateEngine::HasPackage() const
{
    return PackageExists(FProgramFolder);
}

QString TUpdateEngine::CheckPackage()
{
    // The program file is part of the package it lies in (a replaced one could do
    // anything); a program started from elsewhere is not.
    const QString program =
        QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    FTrust = TPackageTrust::Check(FProgramFolder, program, TrustedKeyFiles());
    return FTrust.Reason;
}

void TUpdateEngine::ReadSettings()
{
    FSettings.ReadSettings(FProgramFolder);
}

bool TUpdateEngine::DetectClient()
{
    const TVelta6InformationClass &client = TVelta6Information::Class();
    if (!client.IsApplicationInstalled())
        return false;
    FVeltaCommonFolder = client.CommonDataFolder();
    FVeltaAppFolder = client.MyFolderRoot();
    return true;
}

void TUpdateEngine::NameBackupFolders()
{
    // One name for both trees: one target (portable mode) keeps one backup folder, as
    // under two stamps a path both trees hold would be saved twice, the second time as
    // the first tree's new file, and the rollback could bring that back in place of the
    // original. The name is one that no earlier run took (two runs in one second, a
    // clock set back): another run's backups are never taken for this run's.
    const QString stamp = BackupStamp(QDateTime::currentDateTime());
    const auto taken = [&](const QString &name) {
        for (const QString &client : {FVeltaCommonFolder, FVeltaAppFolder}) {
            if (PlatformPathKind(BackupRoot(client) + name) != TPathKind::None)
                return true;
            // The settings saved beside a backup folder count as its.
            TFolderListing listing;
            if (PlatformListFolder(BackupRoot(client), listing)) {
                for (const TFolderListing::TItem &item : listing.Items) {
                    if (item.Name.startsWith(name + u'.'))
                        return true;
                }
            }
        }
        return false;
    };
    QString name = stamp;
    for (int n = 2; taken(name) && n <= MaxBackupNumber; ++n)
        name = QStringLiteral("%1 (%2)").arg(stamp).arg(n);
    FBackUpCommonFolder = BackupRoot(FVeltaCommonFolder) + name + u'/';
    FBackUpAppFolder = BackupRoot(FVeltaAppFolder) + name + u'/';
}

bool TUpdateEngine::BeginRun()
{
    if (FRunBegun)
        return !FBreakInstall;
    FRunBegun = true;
    // A step called without the ones before it (a tool, a test) still gets its folders.
    if (FVeltaCommonFolder.isEmpty() && !DetectClient()) {
        FBreakInstall = true;
        return false;
    }
    if (FBackUpCommonFolder.isEmpty())
        NameBackupFolders();
    FRun = TJournalRun();
    FRun.Token = QString::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFFFull, 16);
    FRun.VeltaCommonFolder = FVeltaCommonFolder;
    FRun.BackUpCommonFolder = FBackUpCommonFolder;
    FRun.VeltaAppFolder = FVeltaAppFolder;
    FRun.BackUpAppFolder = FBackUpAppFolder;
    FJournaledUpTo = 0;
    FJournalError.clear();
    FUnsettled.clear();
    FLinksRecorded.clear();
    FBackupFoldersMade.clear();
    if (!FJournal.Begin(FRun)) {
        FJournalError = LastErrorText(errno);
        // Without a journal a run that dies could not be undone by the next start.
        if (!FReporter.AskUpdateWithoutJournal(TUpdateJournal::Folder(), FJournalError)) {
            FBreakInstall = true;
            return false;
        }
    }
    return true;
}

bool TUpdateEngine::MakeBackupFolder(const QString &Backup)
{
    if (FBackupFoldersMade.contains(Backup))
        return true;
    // A root that is a link or cannot be made is left to the backup step, which fails
    // for it and tells why; the originals are never sent wherever a link points.
    const QString root = FolderPart(Backup.chopped(1));
    if (PlatformPathKind(root.chopped(1)) == TPathKind::Link || !ForceFolder(root, true)
        || PlatformPathKind(root.chopped(1)) != TPathKind::Folder)
        return true;
    // Created here and nowhere else: a folder that exists already is another run's, and
    // its files are never taken for this run's backups.
    Record({TJournalKind::Folder, Backup}, true);
    if (::mkdir(QFile::encodeName(Backup.chopped(1)).constData(), 0775) != 0) {
        const int error = errno;
        FRun.Records.removeLast();
        if (error != EEXIST)
            return true;
        FReporter.Message(BackupFolderFailedText.arg(Backup, LastErrorText(error)));
        return false;
    }
    FBackupFoldersMade << Backup;
    return true;
}

void TUpdateEngine::Record(const TJournalRecord &Record, bool Flush)
{
    if (RecordHook)
        RecordHook(Record);
    FRun.Records.append(Record);
    FJournal.Add(Record);
    if (Flush)
        FJournal.Flush();
}

void TUpdateEngine::ScanPackage()
{
    FEntries.clear();
    for (int tree = 0; tree <= 1; ++tree)
        ScanFolder(PackageRoot(tree), QString(), -1, tree);
}

void TUpdateEngine::ScanFolder(const QString &Path, const QString &RelPath, int Parent, int TreeTag)
{
    // Links are never followed, so no folder is ever met twice.
    TFolderListing listing;
    if (!PlatformListFolder(Path, listing)) {
        if (Parent >= 0) {
            FEntries[Parent].Kind = TEntryKind::Unreadable;
            FEntries[Parent].IsFolder = false;
        }
        return;
    }
    for (const TFolderListing::TItem &item : listing.Items) {
        const QString &name = item.Name;
        if (name.startsWith(u'.'))
            continue;
        if (name == LinkNameFile)
            continue;
        TPackageEntry entry;
        entry.TreeTag = TreeTag;
        entry.RelPath = RelPath + name;
        entry.Name = name;
        entry.Source = Path + name;
        entry.Parent = Parent;
        if (!item.ValidName) {
            entry.Kind = TEntryKind::BadName;
        } else {
            switch (PlatformPathKind(entry.Source)) {
            case TPathKind::File:
                entry.Kind = TEntryKind::File;
                break;
            case TPathKind::Folder:
                entry.Kind = TEntryKind::Folder;
                break;
            case TPathKind::Link:
                entry.Kind = TEntryKind::Link;
                break;
            default:
                entry.Kind = TEntryKind::Special;
                break;
            }
        }
        entry.IsFolder = entry.Kind == TEntryKind::Folder;
        FEntries.append(entry);
        if (entry.IsFolder)
            ScanFolder(entry.Source + u'/', entry.RelPath + u'/', int(FEntries.size()) - 1,
                       TreeTag);
    }
}

QString TUpdateEngine::EntryPath(int Index) const
{
    return FEntries.at(Index).RelPath;
}

QString TUpdateEngine::EntryTarget(int Index) const
{
    return (FEntries.at(Index).TreeTag == 0 ? FVeltaCommonFolder : FVeltaAppFolder)
        + EntryPath(Index);
}

void TUpdateEngine::MergeExternalFileExts()
{
    if (!BeginRun())
        return;
    ::MergeExternalFileExts(FSettings.ExternalFileExts,
                            [this](const QString &FileName) { SaveSettingsOriginal(FileName); });
}

void TUpdateEngine::SaveSettingsOriginal(const QString &FileName)
{
    // Beside the backup folder, not in it: what is in it goes back into the client's
    // folder, and the settings live elsewhere. A client that never ran gets its settings
    // folder.
    const QString folder = FolderPart(FileName);
    const bool existed = PlatformPathKind(FileName) != TPathKind::None;
    // The saved copy's folder only when there is an original to save.
    QStringList folders {folder};
    if (existed)
        folders << BackupRoot(FVeltaCommonFolder);
    for (const QString &needed : std::as_const(folders)) {
        if (!ForceFolder(needed, true)) {
            const int error = errno;
            throw EOSError(error,
                           EOSError(error).Message() + QStringLiteral("\r\n\"")
                               + EscapeControlChars(needed.chopped(1)) + u'"');
        }
    }
    TJournalRecord record {TJournalKind::Settings, FileName};
    record.Backup = SavedSettingsCopy(FBackUpCommonFolder, FileName);
    record.Existed = existed;
    // The copy is written under a temporary name and named once complete: a saved copy
    // that exists is always whole.
    record.BackupTemporary = SettingsTemporary(FRun.Token, record.Backup);
    Record(record, false);
    FJournal.Commit();
    if (!record.Existed)
        return;
    TPlatformFolder from;
    TPlatformFolder to;
    if (!from.Open(folder, folder) || !to.Open(FVeltaCommonFolder, FolderPart(record.Backup))
        || !to.CopyFileFrom(from, NameOf(FileName), NameOf(record.Backup),
                            NameOf(record.BackupTemporary))
        || !to.Sync())
        RaiseLastOSError();
}

bool TUpdateEngine::ForceFolder(const QString &Folder, bool Quiet)
{
    if (PlatformPathKind(Folder) == TPathKind::Folder || QFileInfo(Folder).isDir())
        return true;
    // Each folder to be made is recorded before it is made, the outermost first.
    QStringList missing;
    for (QString folder = QDir::cleanPath(Folder); !folder.isEmpty() && folder != u"/";
         folder = QFileInfo(folder).path()) {
        if (PlatformPathKind(folder) != TPathKind::None)
            break;
        missing.prepend(folder);
    }
    for (const QString &folder : missing)
        Record({TJournalKind::Folder, folder + u'/'}, false);
    FJournal.Flush();
    int error = 0;
    for (const QString &folder : missing) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0775) != 0 && errno != EEXIST) {
            error = errno;
            break;
        }
    }
    // A folder that could not be made is not logged as made; the copy that follows fails
    // and tells why.
    if (!QFileInfo(Folder).isDir()) {
        errno = error ? error : ENOTDIR;
        return false;
    }
    if (!Quiet) {
        FReporter.LogLine(FolderCreatedLine(Folder));
        FReporter.Yield();
    }
    return true;
}

namespace {

// The folders from just below Root down to Folder (both ending with "/"), outermost first.
QStringList FoldersBelow(const QString &Root, const QString &Folder)
{
    QStringList result;
    if (!Folder.startsWith(Root))
        return result;
    for (qsizetype i = Root.size(); i < Folder.size(); ++i) {
        if (Folder.at(i) == u'/')
            result << Folder.left(i);
    }
    return result;
}

} // namespace

bool TUpdateEngine::IsTrustedFolder(const QString &Root, const QString &Folder)
{
    bool recorded = false;
    // A folder link in the client's folders is followed only when its owner is the user
    // running the update or the system (as the kernel does in shared folders): anyone
    // else could point it anywhere.
    const uint self = PlatformEffectiveUser();
    for (const QString &part : FoldersBelow(Root, Folder)) {
        const TPathKind kind = PlatformPathKind(part);
        if (kind == TPathKind::None)
            break;
        uint owner = 0;
        if (kind != TPathKind::Link)
            continue;
        if (!PlatformPathOwner(part, owner) || (owner != self && owner != 0))
            return false;
        // Recorded with what it points to: an undo goes through this link only while it
        // still points there.
        if (!FLinksRecorded.contains(part)) {
            FLinksRecorded << part;
            TJournalRecord link {TJournalKind::Link, part};
            link.Temporary = PlatformReadLink(part);
            Record(link, false);
            recorded = true;
        }
    }
    if (recorded)
        FJournal.Flush();
    return true;
}

bool TUpdateEngine::BackupPathHasLink(const QString &Root, const QString &BackupFile)
{
    // The backup folder and everything below it are the run's own: a link there would
    // send the originals wherever it points.
    for (const QString &part : FoldersBelow(Root, FolderPart(BackupFile))) {
        const TPathKind kind = PlatformPathKind(part);
        if (kind == TPathKind::Link)
            return true;
        if (kind == TPathKind::None)
            break;
    }
    return false;
}

void TUpdateEngine::CopyFiles()
{
    const QString clientSource = PackageRoot(0);
    const QString documentSource = PackageRoot(1);
    FFailedFiles = 0;
    const int total = int(FEntries.size());
    if (!BeginRun())
        return;
    FReporter.OverallProgress(0, total);
    for (int i = 0; i < total; ++i) {
        if (FBreakInstall)
            return;
        const bool clientTree = FEntries.at(i).TreeTag == 0;
        const QString &sourceRoot = clientTree ? clientSource : documentSource;
        const QString &backupRoot = clientTree ? FBackUpCommonFolder : FBackUpAppFolder;
        const QString N = EntryPath(i);
        const QString source = sourceRoot + N;

        switch (FEntries.at(i).Kind) {
        case TEntryKind::File:
            FReporter.Status(source);
            JournalAhead(i);
            InstallFile(i, N, source, EntryTarget(i), backupRoot + N);
            if (FBreakInstall)
                return;
            break;
        case TEntryKind::Folder:
            break;
        default:
            // Links, special files, names that are not UTF-8 and folders that cannot be
            // read are not content: never followed, never opened, told as failures.
            FileFailed(N);
            break;
        }

        FReporter.OverallProgress(i + 1, total);
        FReporter.Yield();
    }
    SettleDone();

    FReporter.LogLine(FFailedFiles > 0 ? NotAllUpdatedLine.arg(FFailedFiles) : AllUpdatedLine);
    FReporter.LogLine(UpdatedCountLine + QString::number(total));
    FReporter.LogLine(QString());
    FReporter.LogLine(ContinueLine);
}

void TUpdateEngine::InstallFile(int Index, const QString &N, const QString &Source,
                                const QString &Target, const QString &BackupFile)
{
    const bool clientTree = FEntries.at(Index).TreeTag == 0;
    const QString &targetRoot = clientTree ? FVeltaCommonFolder : FVeltaAppFolder;
    if (!IsTrustedFolder(targetRoot, FolderPart(Target))) {
        FileFailed(N);
        return;
    }
    const TPathKind kind = PlatformPathKind(Target);
    if (kind == TPathKind::Link) {
        // Never written through, never replaced: the link is not the run's to change.
        FReporter.FileMessage(QStringLiteral("Step: 2 - ") + LastErrorText(ELOOP), Target);
        FileFailed(N);
        return;
    }
    if (kind == TPathKind::Folder) {
        FReporter.FileMessage(QStringLiteral("Step: 2 - ") + LastErrorText(EISDIR), Target);
        FileFailed(N);
        return;
    }
    if (kind == TPathKind::Other) {
        // A named pipe, a device or a socket is never opened: it could block for ever.
        FileFailed(N);
        return;
    }
    const bool Existed = kind == TPathKind::File;
    Step(TReplaceStep::Recorded, Target);
    if (Existed && BackupPathHasLink(targetRoot, BackupFile)) {
        FReporter.LogLine(BackupFailedLine(N));
        FileFailed(N);
        return;
    }
    const QString folder = FolderPart(Existed ? BackupFile : Target);
    if (Existed) {
        // The run's backup folder is made with its first backup.
        const bool had = QFileInfo(folder).isDir();
        if (!MakeBackupFolder(clientTree ? FBackUpCommonFolder : FBackUpAppFolder)) {
            FReporter.LogLine(BackupFailedLine(N));
            FileFailed(N);
            return;
        }
        if (!had && QFileInfo(folder).isDir()) {
            FReporter.LogLine(FolderCreatedLine(folder));
            FReporter.Yield();
        }
    }
    ForceFolder(folder);
    if (FBreakInstall)
        return;

    const TJournalRecord record = ReplaceRecord(Index);
    if (!WriteNewFile(Source, record.Temporary, Target)) {
        FileFailed(N);
        return;
    }
    if (!IsContentAsSigned(Source, record.Temporary)) {
        PlatformDeleteFileIfSame(record.Temporary, PlatformFileIdentity(record.Temporary));
        FileFailed(N);
        return;
    }
    Step(TReplaceStep::NewContentWritten, Target);

    if (Existed) {
        const TBackupResult saved = SaveOriginal(Target, BackupFile, record.BackupTemporary);
        if (saved == TBackupResult::Saved)
            FReporter.LogLine(BackedUpLine(N));
        FReporter.Yield();
        if (saved == TBackupResult::Failed) {
            // The original stays in its place: without a backup the rollback could not
            // bring it back.
            PlatformDeleteFileIfSame(record.Temporary, PlatformFileIdentity(record.Temporary));
            FReporter.LogLine(BackupFailedLine(N));
            FileFailed(N);
            return;
        }
        Step(TReplaceStep::OriginalSaved, Target);
    }
    // A cancel confirmed meanwhile has rolled the run back already.
    if (FBreakInstall) {
        QFile::remove(record.Temporary);
        return;
    }
    // The new file gets its access before it takes its place: the original's, or for a
    // file added the package file's.
    SetFileAccess(record.Temporary, Source, Existed ? Target : QString());
    // Which file takes the target's place: an undo deletes an added file only while it is
    // still this one.
    TJournalRecord identity {TJournalKind::Identity, record.Temporary};
    identity.File = PlatformFileIdentity(record.Temporary);
    Record(identity, true);
    if (!PlatformReplaceFile(record.Temporary, Target)) {
        FReporter.FileMessage(QStringLiteral("Step: 4 - ") + LastErrorText(errno), Target);
        QFile::remove(record.Temporary);
        FileFailed(N);
        return;
    }
    Step(TReplaceStep::Replaced, Target);
    FUnsettled << Target;
    Step(TReplaceStep::Finished, Target);
    FReporter.LogLine(Existed ? UpdatedLine(N) : AddedLine(N));
}

void TUpdateEngine::FileFailed(const QString &N)
{
    FReporter.LogLine(CopyFailedLine(N));
    ++FFailedFiles;
}

bool TUpdateEngine::WriteNewFile(const QString &Source, const QString &Temporary,
                                 const QString &Destination)
{
    FPathBeingWritten = Temporary;
    FDestinationBeingWritten = Destination;
    const bool ok = FCopier.Copy(Source, Temporary, TBlockCopier::TCopyMode::NewFile, Destination);
    FPathBeingWritten.clear();
    FDestinationBeingWritten.clear();
    return ok;
}

bool TUpdateEngine::IsContentAsSigned(const QString &Source, const QString &Temporary)
{
    if (FTrust.Verdict != TPackageTrust::TVerdict::Trusted
        && FTrust.Verdict != TPackageTrust::TVerdict::Untrusted)
        return true;
    // What was written is checked, not the package file: the package may change while the
    // run goes on (a share, a stick), and only the bytes that take the target's place count.
    const QString path =
        Source.startsWith(FProgramFolder) ? Source.mid(FProgramFolder.size()) : Source;
    const auto expected = FTrust.Hashes.constFind(path);
    if (expected != FTrust.Hashes.constEnd() && Sha256OfFile(Temporary) == *expected)
        return true;
    FReporter.Message(ChangedAfterCheckText.arg(EscapeControlChars(path, NAME_MAX)));
    return false;
}

TUpdateEngine::TBackupResult TUpdateEngine::SaveOriginal(const QString &Target,
                                                         const QString &BackupFile,
                                                         const QString &BackupTemporary)
{
    // Within one file system the backup is a second name of the original itself: nothing
    // is copied, nothing can be half done, and the rollback later returns the very same
    // file, permissions and times included.
    if (PlatformLinkFile(Target, BackupFile))
        return TBackupResult::Saved;
    const int error = errno;
    // A backup already there is never replaced. Both trees may share one target and one
    // backup folder (portable mode); when both hold the same path, the second finds the
    // first one's backup of the original, and the file in place is the first tree's,
    // which the rollback must not bring back in the original's stead.
    const TPathKind existing = PlatformPathKind(BackupFile);
    if (error == EEXIST || existing != TPathKind::None)
        return existing == TPathKind::File ? TBackupResult::SavedBefore : TBackupResult::Failed;
    // Another file system, or one without links: a copy, named only once it is complete.
    if (!WriteNewFile(Target, BackupTemporary, BackupFile))
        return TBackupResult::Failed;
    // The copy is the original as it was: its mode, owner and times, which a rollback
    // brings back with it.
    if (!PlatformCopyFileAttributes(Target, BackupTemporary)
        || !PlatformRenameFileNoReplace(BackupTemporary, BackupFile)) {
        QFile::remove(BackupTemporary);
        return TBackupResult::Failed;
    }
    return TBackupResult::Saved;
}

TJournalRecord TUpdateEngine::ReplaceRecord(int Index) const
{
    const QString N = EntryPath(Index);
    const QString target = EntryTarget(Index);
    const QString backup =
        (FEntries.at(Index).TreeTag == 0 ? FBackUpCommonFolder : FBackUpAppFolder) + N;
    const QString name = QStringLiteral(".qx-%1-%2").arg(FRun.Token, QString::number(Index));
    TJournalRecord record {TJournalKind::Replace, target};
    record.Temporary = FolderPart(target) + name;
    record.Backup = backup;
    record.BackupTemporary = FolderPart(backup) + name;
    return record;
}

void TUpdateEngine::JournalAhead(int Index)
{
    if (Index < FJournaledUpTo)
        return;
    SettleDone();
    // One wait for the disk per batch keeps a run of many small files fast; the records
    // name files not touched yet, which a rollback finds untouched.
    const int end = qMin(int(FEntries.size()), Index + JournalBatch);
    for (int i = Index; i < end; ++i) {
        if (FEntries.at(i).Kind == TEntryKind::File)
            Record(ReplaceRecord(i), false);
    }
    FJournaledUpTo = end;
    FJournal.Commit();
}

void TUpdateEngine::SettleDone()
{
    if (FUnsettled.isEmpty())
        return;
    // The renames are on the disk only once their folders are: then the journal may call
    // them done.
    QStringList folders;
    QSet<QString> seen;
    for (const QString &target : std::as_const(FUnsettled)) {
        const QString folder = FolderPart(target);
        if (!seen.contains(folder)) {
            seen.insert(folder);
            folders << folder;
        }
    }
    for (const QString &folder : std::as_const(folders))
        PlatformSyncFolder(folder);
    for (const QString &target : std::as_const(FUnsettled))
        Record({TJournalKind::Done, target}, false);
    FUnsettled.clear();
    FJournal.Commit();
}

void TUpdateEngine::Step(TReplaceStep Step, const QString &Target)
{
    if (StepHook)
        StepHook(Step, Target);
}

bool TUpdateEngine::CopyFile(const QString &Source, const QString &Dest)
{
    return FCopier.Copy(Source, Dest);
}

bool TUpdateEngine::RestoreData()
{
    SettleDone();
    const bool complete = RollBack(FRun);
    FShortCutList->Clear();
    if (complete) {
        FJournal.Remove();
        FRun.Records.clear();
    } else {
        // The next start finishes what could not be undone now.
        FJournal.Flush();
        FJournal.Abandon();
    }
    return complete;
}

namespace {

// Undoes the records of one run through folders opened without following links, except
// the links the run itself went through.
class TUndo
{
public:
    explicit TUndo(const TJournalRun &Run) : FRun(Run)
    {
        for (const TJournalRecord &r : Run.Records) {
            if (r.Kind == TJournalKind::Link)
                FLinks.insert(r.Path, r.Temporary);
            else if (r.Kind == TJournalKind::Identity)
                FIdentities.insert(r.Path, r.File);
        }
    }

    QStringList Failed;

    // Whether every folder the records name can be reached without a link the run did
    // not go through (a missing folder can: there is nothing to undo in it); Why names
    // the first that cannot.
    bool Reachable(QString &Why) const
    {
        QSet<QString> checked;
        const auto reach = [&](const QString &path) {
            const QString folder = FolderPart(path.endsWith(u'/') ? path.chopped(1) : path);
            if (checked.contains(folder))
                return true;
            checked.insert(folder);
            TPlatformFolder handle;
            if (Open(folder, handle) || errno == ENOENT)
                return true;
            Why = QStringLiteral("%1: %2").arg(folder, LastErrorText(errno));
            return false;
        };
        for (const TJournalRecord &r : FRun.Records) {
            switch (r.Kind) {
            case TJournalKind::Replace:
                // A target the run never renamed anything over needs no way back.
                if ((FIdentities.contains(r.Temporary) && !reach(r.Path)) || !reach(r.Backup))
                    return false;
                break;
            case TJournalKind::Settings:
                if (!reach(r.Path) || !reach(r.Backup))
                    return false;
                break;
            case TJournalKind::Folder:
            case TJournalKind::ShortCut:
                if (!reach(r.Path))
                    return false;
                break;
            default:
                break;
            }
        }
        return true;
    }

    // Opens the folder Folder (ending with "/") for an undo; false (errno set) when it
    // is missing or its way goes through a link the run did not go through.
    bool Open(const QString &Folder, TPlatformFolder &Handle) const
    {
        const uint self = PlatformEffectiveUser();
        for (const QString &client : {FRun.VeltaCommonFolder, FRun.VeltaAppFolder}) {
            if (client.isEmpty() || !Folder.startsWith(client))
                continue;
            // The backup folders hold no link at all.
            if (Folder.startsWith(BackupRoot(client)))
                return Handle.Open(client, Folder);
            return Handle.Open(client, Folder,
                               [&](const QString &Link, uint Owner, const QString &Target) {
                                   return (Owner == self || Owner == 0) && FLinks.contains(Link)
                                       && FLinks.value(Link) == Target;
                               });
        }
        // The settings and desktop folders, and the folders above the client's: links of
        // the user or the system only.
        return Handle.Open(QStringLiteral("/"), Folder,
                           [self](const QString &, uint Owner, const QString &) {
                               return Owner == self || Owner == 0;
                           });
    }

    void Fail(const QString &Path, int Error)
    {
        Failed << QStringLiteral("%1: %2").arg(EscapeControlChars(Path), LastErrorText(Error));
    }

    // Opens the folder of Path; a missing folder is no failure (Missing is set), nor one
    // that is not Needed.
    bool OpenFolderOf(const QString &Path, TPlatformFolder &Handle, bool &Missing,
                      bool Needed = true)
    {
        Missing = false;
        if (Open(FolderPart(Path), Handle))
            return true;
        if (errno == ENOENT) {
            Missing = true;
            return false;
        }
        if (Needed)
            Fail(Path, errno);
        return false;
    }

    void RemoveTemporary(TPlatformFolder &Folder, const QString &Path)
    {
        if (Folder.Kind(NameOf(Path)) == TPathKind::File && !Folder.RemoveFile(NameOf(Path)))
            Fail(Path, errno);
    }

    void Replace(const TJournalRecord &r)
    {
        TPlatformFolder target;
        TPlatformFolder backup;
        bool targetMissing = false;
        bool backupMissing = false;
        // Nothing was renamed over a target without its identity recorded first: the
        // way to such a target is not needed (it may lead through a link the run never
        // went through).
        const TFileIdentity added = FIdentities.value(r.Temporary);
        const bool targetOpen = OpenFolderOf(r.Path, target, targetMissing, added.Valid);
        const bool backupOpen = OpenFolderOf(r.Backup, backup, backupMissing);
        if (targetOpen)
            RemoveTemporary(target, r.Temporary);
        if (backupOpen)
            RemoveTemporary(backup, r.BackupTemporary);
        TFileIdentity saved;
        if (backupOpen && backup.Kind(NameOf(r.Backup), &saved) == TPathKind::File) {
            // The original is in the backup: it goes back (it stays there whenever it
            // cannot).
            if (!targetOpen) {
                if (targetMissing)
                    Fail(r.Path, ENOENT);
                return;
            }
            TFileIdentity now;
            const TPathKind kind = target.Kind(NameOf(r.Path), &now);
            if (kind == TPathKind::File && now == saved) {
                // Saved, not replaced yet: the backup's second name goes.
                if (!backup.RemoveFile(NameOf(r.Backup)))
                    Fail(r.Backup, errno);
            } else if (kind == TPathKind::Folder || kind == TPathKind::Other) {
                Fail(r.Path, kind == TPathKind::Folder ? EISDIR : EINVAL);
            } else if (!target.MoveFileFrom(backup, NameOf(r.Backup), NameOf(r.Path),
                                            NameOf(r.Temporary))) {
                Fail(r.Path, errno);
            }
            return;
        }
        // No original: a file the run added goes, while it is still the run's own.
        TFileIdentity now;
        if (targetOpen && added.Valid && target.Kind(NameOf(r.Path), &now) == TPathKind::File
            && now == added && !target.RemoveFile(NameOf(r.Path)))
            Fail(r.Path, errno);
    }

    void Settings(const TJournalRecord &r)
    {
        TPlatformFolder file;
        TPlatformFolder saved;
        bool fileMissing = false;
        bool savedMissing = false;
        const bool fileOpen = OpenFolderOf(r.Path, file, fileMissing);
        const bool savedOpen = OpenFolderOf(r.Backup, saved, savedMissing);
        if (savedOpen)
            RemoveTemporary(saved, r.BackupTemporary);
        if (!r.Existed) {
            if (fileOpen && file.Kind(NameOf(r.Path)) == TPathKind::File
                && !file.RemoveFile(NameOf(r.Path)))
                Fail(r.Path, errno);
            return;
        }
        // Without its saved copy the file was never touched.
        if (!savedOpen || saved.Kind(NameOf(r.Backup)) != TPathKind::File)
            return;
        if (!fileOpen) {
            if (fileMissing)
                Fail(r.Path, ENOENT);
            return;
        }
        if (!file.CopyFileFrom(saved, NameOf(r.Backup), NameOf(r.Path), NameOf(r.BackupTemporary))
            || !file.Sync()) {
            Fail(r.Path, errno);
            return;
        }
        if (!saved.RemoveFile(NameOf(r.Backup)))
            Fail(r.Backup, errno);
    }

    void ShortCut(const TJournalRecord &r)
    {
        TPlatformFolder desktop;
        bool missing = false;
        if (!OpenFolderOf(r.Path, desktop, missing))
            return;
        const TFileIdentity written = FIdentities.value(r.Path);
        TFileIdentity now;
        if (desktop.Kind(NameOf(r.Path), &now) == TPathKind::File
            && (!written.Valid || now == written) && !desktop.RemoveFile(NameOf(r.Path)))
            Fail(r.Path, errno);
    }

    // A folder the run made goes once it is empty; one that holds anything stays.
    void Folder(const TJournalRecord &r)
    {
        const QString folder = r.Path.chopped(1);
        TPlatformFolder parent;
        bool missing = false;
        if (!OpenFolderOf(folder, parent, missing))
            return;
        if (parent.Kind(NameOf(folder)) == TPathKind::Folder)
            parent.RemoveEmptyFolder(NameOf(folder));
    }

private:
    const TJournalRun &FRun;
    QHash<QString, QString> FLinks;
    QHash<QString, TFileIdentity> FIdentities;
};

} // namespace

bool TUpdateEngine::RollBack(const TJournalRun &Run)
{
    TUndo undo(Run);
    // The last effect first; the folders the run made last of all, once what it put in
    // them is gone (a batch of files is recorded before their folders are made).
    for (auto it = Run.Records.crbegin(); it != Run.Records.crend(); ++it) {
        switch (it->Kind) {
        case TJournalKind::Replace:
            undo.Replace(*it);
            break;
        case TJournalKind::Settings:
            undo.Settings(*it);
            break;
        case TJournalKind::ShortCut:
            undo.ShortCut(*it);
            break;
        default:
            break;
        }
    }
    for (auto it = Run.Records.crbegin(); it != Run.Records.crend(); ++it) {
        if (it->Kind == TJournalKind::Folder)
            undo.Folder(*it);
    }
    if (!undo.Failed.isEmpty())
        FReporter.Message(RestoreFailedText + QStringLiteral("\r\n")
                          + undo.Failed.join(QStringLiteral("\r\n")));
    return undo.Failed.isEmpty();
}

bool TUpdateEngine::RemoveTemporaries(const TJournalRun &Run)
{
    TUndo undo(Run);
    for (const TJournalRecord &r : Run.Records) {
        if (r.Kind != TJournalKind::Replace && r.Kind != TJournalKind::Settings)
            continue;
        for (const QString &temporary : {r.Temporary, r.BackupTemporary}) {
            TPlatformFolder folder;
            bool missing = false;
            if (!temporary.isEmpty() && undo.OpenFolderOf(temporary, folder, missing, false))
                undo.RemoveTemporary(folder, temporary);
        }
    }
    return undo.Failed.isEmpty();
}

void TUpdateEngine::FinishRun()
{
    SettleDone();
    // A backup folder that stayed empty (nothing was replaced) is no record of anything.
    TUndo undo(FRun);
    for (auto it = FRun.Records.crbegin(); it != FRun.Records.crend(); ++it) {
        if (it->Kind == TJournalKind::Folder
            && (it->Path.startsWith(BackupRoot(FRun.VeltaCommonFolder))
                || it->Path.startsWith(BackupRoot(FRun.VeltaAppFolder))
                || it->Path == BackupRoot(FRun.VeltaCommonFolder)
                || it->Path == BackupRoot(FRun.VeltaAppFolder)))
            undo.Folder(*it);
    }
    FRun.Records.clear();
    FJournal.Flush();
    FJournal.Remove();
}

void TUpdateEngine::AbandonRun()
{
    FJournal.Flush();
    FJournal.Abandon();
}

namespace {

// The places a run of the client installed now may touch.
TJournalPlaces CurrentPlaces()
{
    TJournalPlaces places;
    const TVelta6InformationClass &client = TVelta6Information::Class();
    if (!client.IsApplicationInstalled())
        return places;
    places.VeltaCommonFolder = client.CommonDataFolder();
    places.VeltaAppFolder = client.MyFolderRoot();
    places.SettingsFiles = {ExternalFileExtsFile(), client.ConnectionOptionsFilename()};
    places.DesktopFolder = PlatformDesktopFolder();
    return places;
}

// Opens the interrupted run's journal Path and checks it: Journal when it may be acted
// upon, Busy when its run is going on, Damaged (Why says why) when it must be refused.
// Data from the disk: acted upon only when it names nothing but what a run of the client
// detected now could have touched, and no way that a link has changed.
TUpdateJournal::TOpened OpenTrusted(const QString &Path, const TJournalPlaces &Places,
                                    TUpdateJournal &Journal, TJournalRun &Run, QString &Why)
{
    const TUpdateJournal::TOpened opened = Journal.OpenInterrupted(Path, Run, Why);
    if (opened == TUpdateJournal::TOpened::Journal
        && (!JournalPathsTrusted(Run, Places, Why) || !TUndo(Run).Reachable(Why)))
        return TUpdateJournal::TOpened::Damaged;
    return opened;
}

} // namespace

TUpdateEngine::TRecovery TUpdateEngine::CheckInterrupted()
{
    TRecovery result = TRecovery::None;
    const TJournalPlaces places = CurrentPlaces();
    for (const QString &path : TUpdateJournal::FindInterrupted()) {
        TUpdateJournal journal;
        TJournalRun run;
        QString why;
        const TUpdateJournal::TOpened opened = OpenTrusted(path, places, journal, run, why);
        if (opened == TUpdateJournal::TOpened::Busy)
            continue;
        if (opened == TUpdateJournal::TOpened::Damaged) {
            FReporter.Message(RefusedJournalText.arg(path, why, path));
            result = TRecovery::Refused;
        } else if (result == TRecovery::None) {
            result = TRecovery::RolledBack;
        }
        journal.Abandon();
    }
    return result;
}

TUpdateEngine::TRecovery TUpdateEngine::RecoverInterrupted()
{
    TRecovery result = TRecovery::None;
    const auto worse = [&](TRecovery found) { result = qMax(result, found); };
    const TJournalPlaces places = CurrentPlaces();
    for (const QString &path : TUpdateJournal::FindInterrupted()) {
        TUpdateJournal journal;
        TJournalRun run;
        QString why;
        const TUpdateJournal::TOpened opened = OpenTrusted(path, places, journal, run, why);
        if (opened == TUpdateJournal::TOpened::Busy)
            continue;
        if (opened == TUpdateJournal::TOpened::Damaged) {
            const QString aside = journal.SetAside();
            FReporter.Message(RefusedJournalText.arg(path, why, aside.isEmpty() ? path : aside));
            worse(TRecovery::Refused);
            continue;
        }
        const QString description = run.BackUpCommonFolder == run.BackUpAppFolder
            ? run.BackUpCommonFolder
            : run.BackUpCommonFolder + u'\n' + run.BackUpAppFolder;
        bool complete = true;
        if (FReporter.AskRollBackInterrupted(description)) {
            complete = RollBack(run);
            worse(complete ? TRecovery::RolledBack : TRecovery::Incomplete);
        } else {
            complete = RemoveTemporaries(run);
            worse(complete ? TRecovery::Kept : TRecovery::Incomplete);
        }
        if (complete)
            journal.Remove();
        else
            journal.Abandon();
    }
    return result;
}

QList<int> TUpdateEngine::AutoLinkEntries() const
{
    QList<int> result;
    for (int i = 0; i < FEntries.size(); ++i) {
        const TPackageEntry &entry = FEntries.at(i);
        if (entry.TreeTag == 1
            && FSettings.IsAutoLink(entry.RelPath
                                    + (entry.IsFolder ? QStringLiteral("/") : QString())))
            result.append(i);
    }
    return result;
}

void TUpdateEngine::CreateShortCuts(const QList<int> &EntryIndexes)
{
    // After a confirmed cancel the run is being undone: no new shortcuts.
    FFailedShortCuts = 0;
    if (FBreakInstall)
        return;
    for (const int index : EntryIndexes) {
        if (index < 0 || index >= FEntries.size())
            continue;
        const QString target = EntryTarget(index);
        // A refused name is told and counted, and the other shortcuts are still made.
        try {
            CreateShortCut(target, ShortCutName(index, QFileInfo(target).isDir()));
        } catch (const Exception &e) {
            ++FFailedShortCuts;
            FReporter.Message(e.Message());
        }
    }
}

QString TUpdateEngine::ShortCutName(int Index, bool TargetIsFolder) const
{
    const QString target = EntryTarget(Index);
    QString linkName = target.mid(target.lastIndexOf(u'/') + 1);
    if (TargetIsFolder) {
        const QString package = PackageRoot(FEntries.at(Index).TreeTag) + EntryPath(Index);
        const QString nameFile = IncludeTrailingPathDelimiter(package) + LinkNameFile;
        if (QFileInfo(nameFile).isFile()) {
            TStringList lines;
            lines.LoadFromFile(nameFile, TTextEncoding::Utf8OrAnsi);
            // An empty file (or first line) names nothing: the folder's own name stays.
            if (lines.Count() > 0 && !IsEmptyString(lines[0], true))
                linkName = lines[0];
        }
    }
    return linkName;
}

void TUpdateEngine::CreateShortCut(const QString &Target, const QString &LinkName)
{
    const QStringList ours = FShortCutList->ToStringList();
    bool same = false;
    const QString linkFile = FreeShortCutFile(LinkName, Target, ours, &same);
    // An earlier run made this very entry: a second run leaves the desktop as it is.
    if (same) {
        if (!FKeptShortCuts.contains(linkFile))
            FKeptShortCuts.append(linkFile);
        return;
    }
    if (!BeginRun())
        return;
    ForceFolder(PlatformDesktopFolder(), true);
    // Recorded first: a run that dies right after still has it deleted by its rollback.
    // Only a name that is free (or the run's own) is ever recorded.
    Record({TJournalKind::ShortCut, linkFile}, true);
    // A name taken since it was found free stays its owner's.
    if (!PlatformSaveShellLink(linkFile, Target, LinkName, ours.contains(linkFile)))
        RaiseLastOSError(EEXIST);
    PlatformSyncFolder(FolderPart(linkFile));
    // Which file it is: an undo deletes it only while it is still this one.
    TJournalRecord written {TJournalKind::Identity, linkFile};
    written.File = PlatformFileIdentity(linkFile);
    Record(written, true);
    FShortCutList->Add(linkFile);
}

QString TUpdateEngine::FreeShortCutFile(const QString &LinkName, const QString &Target,
                                        const QStringList &Ours, bool *Same)
{
    // An entry the run made may be made again; one it did not make is the user's and
    // keeps its place: the new entry takes the first free name "Имя (2)", "Имя (3)"...
    // An entry that is already what the run would write is the run's all the same.
    if (Same)
        *Same = false;
    QString linkFile = ShortCutFile(LinkName);
    for (int n = 2; !Ours.contains(linkFile); ++n) {
        if (PlatformPathKind(linkFile) == TPathKind::None)
            break;
        if (PlatformShellLinkMatches(linkFile, Target, LinkName)) {
            if (Same)
                *Same = true;
            break;
        }
        if (n > MaxShortCutNumber)
            throw Exception(BadLinkNameText.arg(ShownLinkName(LinkName)));
        try {
            linkFile = ShortCutFile(LinkName + QStringLiteral(" (") + QString::number(n) + u')');
        } catch (const Exception &) {
            throw Exception(BadLinkNameText.arg(ShownLinkName(LinkName)));
        }
    }
    return linkFile;
}

QString TUpdateEngine::ShortCutFile(const QString &LinkName)
{
    if (!IsAcceptableLinkName(LinkName))
        throw Exception(BadLinkNameText.arg(ShownLinkName(LinkName)));
    const QString desktop = PlatformDesktopFolder();
    if (desktop.isEmpty())
        throw Exception(NoDesktopText);
    return desktop + u'/' + LinkName + PlatformShellLinkExtension();
}

QList<int> TUpdateEngine::AutoConnectionEntries() const
{
    QList<int> result;
    for (int i = 0; i < FEntries.size(); ++i) {
        if (FEntries.at(i).TreeTag == 1
            && FSettings.IsAutoConnection(IncludeTrailingPathDelimiter(EntryPath(i))))
            result.append(i);
    }
    if (FSettings.IsAutoConnection(DocSiteHost))
        result.append(DocSiteEntry);
    return result;
}

void TUpdateEngine::RegisterConnections(const QList<int> &EntryIndexes)
{
    // The pool lives for this call only; it is saved only when every step before
    // succeeded.
    TConnectionsPool pool(TVelta6Information::Class().ConnectionOptionsFilename());
    pool.LoadFromOptionsStorage(false);
    for (const int index : EntryIndexes) {
        if (index == DocSiteEntry) {
            if (!pool.FindConnection(TVornoSiteVeltaStorage::TConnection::StaticClass().ClassID()))
                TVornoSiteVeltaStorage::AddConnectionToPool(pool);
            continue;
        }
        if (index < 0 || index >= FEntries.size())
            continue;
        const QString Full = EntryTarget(index);
        if (!QFileInfo(Full).isDir())
            continue;
        auto connection = std::make_unique<TFileSystemConnection>();
        connection->SetAddress(Full);
        connection->SetUsages(TStorageKind::Velta);
        connection->SetCaption(Full.mid(Full.lastIndexOf(u'/') + 1));
        if (!pool.FindConnection(connection->ClassID(), Full))
            pool.AddConnection(std::move(connection));
    }
    if (!BeginRun())
        return;
    SaveSettingsOriginal(TVelta6Information::Class().ConnectionOptionsFilename());
    pool.SaveToOptionsStorage();
}
