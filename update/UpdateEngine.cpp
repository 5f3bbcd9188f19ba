#include "UpdateEngine.h"

#include "BackupStamp.h"
#include "Common.Exceptions.h"
#include "Common.SysUtils.h"
#include "ExternalFileExts.h"
#include "FileOperations.h"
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
// Added to the backup folder's name for the saved CommonSetting.XML beside it.
const QString SavedSettingsSuffix = QStringLiteral(".CommonSetting.xml");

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

// Removes Folder and every folder below it that holds nothing but empty folders; links
// are never followed.
void RemoveEmptyFolders(const QString &Folder)
{
    const QFileInfo info(Folder);
    if (info.isSymLink() || !info.isDir())
        return;
    const QFileInfoList children =
        QDir(Folder).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &child : children) {
        if (!child.isSymLink())
            RemoveEmptyFolders(child.absoluteFilePath());
    }
    QDir().rmdir(Folder);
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
    // Each backup folder reads the clock by itself. One target (portable mode) keeps one
    // backup folder, though: under two stamps a path both trees hold would be saved twice,
    // the second time as the first tree's new file, and the rollback could bring that back
    // in place of the original.
    FBackUpCommonFolder =
        FVeltaCommonFolder + BackupFolderName + BackupStamp(QDateTime::currentDateTime()) + u'/';
    FBackUpAppFolder = FVeltaAppFolder == FVeltaCommonFolder
        ? FBackUpCommonFolder
        : FVeltaAppFolder + BackupFolderName + BackupStamp(QDateTime::currentDateTime()) + u'/';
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
    // Beside the backup folder, not in it: what is in it goes back into the client's
    // folder on a rollback, and the settings live elsewhere.
    const QString saved = FBackUpCommonFolder.isEmpty()
        ? QString()
        : FBackUpCommonFolder.chopped(1) + SavedSettingsSuffix;
    FSettingsUndo = ::MergeExternalFileExts(FSettings.ExternalFileExts, saved);
}

bool TUpdateEngine::ForceFolder(const QString &Folder)
{
    if (QFileInfo(Folder).isDir())
        return true;
    // A folder that could not be made is not logged as made; the copy that follows fails
    // and tells why.
    if (!PlatformForceFolders(Folder))
        return false;
    FReporter.LogLine(FolderCreatedLine(Folder));
    FReporter.Yield();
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
    // A folder link in the client's folders is followed only when its owner is the user
    // running the update or the system (as the kernel does in shared folders): anyone
    // else could point it anywhere.
    const uint self = PlatformEffectiveUser();
    for (const QString &part : FoldersBelow(Root, Folder)) {
        const TPathKind kind = PlatformPathKind(part);
        if (kind == TPathKind::None)
            break;
        uint owner = 0;
        if (kind == TPathKind::Link
            && (!PlatformPathOwner(part, owner) || (owner != self && owner != 0)))
            return false;
    }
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
    BeginJournal();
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
    FJournal.Flush();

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
    ForceFolder(FolderPart(Existed ? BackupFile : Target));
    if (FBreakInstall)
        return;

    const TJournalReplace record = ReplaceRecord(Index);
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
    if (!PlatformReplaceFile(record.Temporary, Target)) {
        FReporter.FileMessage(QStringLiteral("Step: 4 - ") + LastErrorText(errno), Target);
        QFile::remove(record.Temporary);
        FileFailed(N);
        return;
    }
    Step(TReplaceStep::Replaced, Target);
    FJournal.AddDone(Target);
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

TJournalReplace TUpdateEngine::ReplaceRecord(int Index) const
{
    const QString N = EntryPath(Index);
    const QString target = EntryTarget(Index);
    const QString backup =
        (FEntries.at(Index).TreeTag == 0 ? FBackUpCommonFolder : FBackUpAppFolder) + N;
    const QString name = QStringLiteral(".qx-%1-%2").arg(FRun.Token, QString::number(Index));
    return {target, FolderPart(target) + name, backup, FolderPart(backup) + name};
}

void TUpdateEngine::BeginJournal()
{
    FRun = TJournalRun();
    FRun.Token = QString::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFFFull, 16);
    FRun.VeltaCommonFolder = FVeltaCommonFolder;
    FRun.BackUpCommonFolder = FBackUpCommonFolder;
    FRun.VeltaAppFolder = FVeltaAppFolder;
    FRun.BackUpAppFolder = FBackUpAppFolder;
    FJournaledUpTo = 0;
    // Without a journal (the user's data folder cannot be written) the run still goes on;
    // only a run that dies could not be rolled back at the next start.
    if (!FJournal.Begin(FRun))
        qWarning("update journal: %s", qUtf8Printable(SysErrorMessage(errno)));
}

void TUpdateEngine::JournalAhead(int Index)
{
    if (Index < FJournaledUpTo)
        return;
    // One wait for the disk per batch keeps a run of many small files fast; the records
    // name files not touched yet, which a rollback finds untouched.
    const int end = qMin(int(FEntries.size()), Index + JournalBatch);
    for (int i = Index; i < end; ++i) {
        if (!FEntries.at(i).IsFolder) {
            const TJournalReplace record = ReplaceRecord(i);
            FRun.Replaced.append(record);
            FJournal.AddReplace(record);
        }
    }
    FJournaledUpTo = end;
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

void TUpdateEngine::RestoreData()
{
    if (UndoMergeExternalFileExts(FSettingsUndo))
        FSettingsUndo = TExternalFileExtsUndo();
    else
        FReporter.Message(RestoreFailedText + QStringLiteral("\r\n")
                          + EscapeControlChars(FSettingsUndo.FileName));
    RollBack(FRun);
    FJournal.Remove();
    for (int i = 0; i < FShortCutList->Count(); ++i)
        QFile::remove(FShortCutList->Strings(i));
}

void TUpdateEngine::RemoveTemporaries(const TJournalRun &Run)
{
    for (const TJournalReplace &r : Run.Replaced) {
        for (const QString &temporary : {r.Temporary, r.BackupTemporary}) {
            if (PlatformPathKind(temporary) == TPathKind::File)
                QFile::remove(temporary);
        }
    }
}

void TUpdateEngine::RollBack(const TJournalRun &Run)
{
    RemoveTemporaries(Run);
    // A run stopped between saving an original and replacing it has the original in both
    // places: the backup's second name goes, the file stays where it is.
    for (const TJournalReplace &r : Run.Replaced) {
        const TFileIdentity saved = PlatformFileIdentity(r.Backup);
        if (saved.Valid && PlatformPathKind(r.Backup) == TPathKind::File
            && saved == PlatformFileIdentity(r.Target))
            QFile::remove(r.Backup);
    }
    RestoreFolder(Run.BackUpCommonFolder, Run.VeltaCommonFolder);
    RestoreFolder(Run.BackUpAppFolder, Run.VeltaAppFolder);
}

void TUpdateEngine::FinishRun()
{
    FJournal.Flush();
    FJournal.Remove();
}

void TUpdateEngine::AbandonRun()
{
    FJournal.Flush();
    FJournal.Abandon();
}

TUpdateEngine::TRecovery TUpdateEngine::RecoverInterrupted()
{
    TRecovery result = TRecovery::None;
    for (const QString &path : TUpdateJournal::FindInterrupted()) {
        TUpdateJournal journal;
        TJournalRun run;
        if (!journal.OpenInterrupted(path, run))
            continue;
        const QString description = run.BackUpCommonFolder == run.BackUpAppFolder
            ? run.BackUpCommonFolder
            : run.BackUpCommonFolder + u'\n' + run.BackUpAppFolder;
        if (FReporter.AskRollBackInterrupted(description)) {
            RollBack(run);
            // Only the run's own desktop entries are deleted.
            const QString desktop = IncludeTrailingPathDelimiter(PlatformDesktopFolder());
            for (const QString &link : run.ShortCuts) {
                if (FolderPart(link) == desktop && link.endsWith(PlatformShellLinkExtension())
                    && PlatformPathKind(link) == TPathKind::File)
                    QFile::remove(link);
            }
            result = TRecovery::RolledBack;
        } else {
            RemoveTemporaries(run);
            if (result == TRecovery::None)
                result = TRecovery::Kept;
        }
        journal.Remove();
    }
    return result;
}

void TUpdateEngine::RestoreFolder(const QString &BackupFolder, const QString &TargetFolder)
{
    // Before the copy phase named the folders there is nothing to restore.
    if (BackupFolder.isEmpty() || TargetFolder.isEmpty())
        return;
    // The file being copied right now (the rollback may run from the cancel handler in
    // the middle of a copy) stays: a partial copy must never replace an original.
    const TFileIdentity busy = FCopier.FileBeingWritten();
    const TMergeMoveResult result = PlatformMergeMove(
        BackupFolder, TargetFolder, [busy](const TFileIdentity &file) { return file == busy; });
    // The emptied backup folders go, up to "ZudozevAzidud" when no other run's backup is
    // in it; a folder that still holds a file (one that could not be restored) stays.
    RemoveEmptyFolders(BackupFolder);
    QDir().rmdir(FolderPart(BackupFolder.chopped(1)));
    if (!result.Failed.isEmpty()) {
        QString text = RestoreFailedText;
        for (const QString &failed : result.Failed)
            text += QStringLiteral("\r\n") + EscapeControlChars(failed);
        FReporter.Message(text);
    }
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
    QDir().mkpath(PlatformDesktopFolder());
    // Recorded first: a run that dies right after still has it deleted by its rollback.
    // Only a name that is free (or the run's own) is ever recorded.
    FJournal.AddShortCut(linkFile);
    FJournal.Flush();
    // A name taken since it was found free stays its owner's. A failure names the entry.
    bool saved = false;
    try {
        saved = PlatformSaveShellLink(linkFile, Target, LinkName, ours.contains(linkFile));
    } catch (const EOSError &e) {
        throw EOSError(e.ErrorCode(), e.Message() + QStringLiteral("\r\n") + Quoted(linkFile));
    }
    if (!saved)
        throw EOSError(EEXIST,
                       EOSError(EEXIST).Message() + QStringLiteral("\r\n") + Quoted(linkFile));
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
    pool.SaveToOptionsStorage();
}
