#pragma once

// The update engine: the work of an update run, without any window.
//
// The engine copies the package lying beside the program file over the installed
// client's folders, saving every original it replaces into this run's backup folders,
// merges the package's file extensions into the client's settings, makes desktop
// shortcuts and registers connections, and rolls all of it back on request. It shows
// nothing itself: log lines, messages, progress and questions go to an IUpdateReporter
// (the wizard window, the unattended command line, a test).
//
// A run, step by step (the wizard calls them from its pages; a run without a window
// calls them in this order):
//
//     TUpdateEngine engine(reporter, programFolder);
//     engine.RecoverInterrupted();           // a run that died is undone first
//     engine.ReadSettings();                 // settings.ini of the package
//     if (!engine.DetectClient()) ...        // no installed client: nothing to update
//     engine.NameBackupFolders();            // this run's backup folders (by the clock)
//     engine.ScanPackage();                  // Entries(): what the package holds
//     if (!engine.BeginRun()) ...            // the journal, the backup folders
//     engine.MergeExternalFileExts();        // may raise the XML layer's errors
//     engine.CopyFiles();                    // backs up and installs every file
//     engine.CreateShortCuts(engine.AutoLinkEntries());
//     engine.RegisterConnections(engine.AutoConnectionEntries());
//     engine.FinishRun();
//
// A run is one transaction. Every effect it has (a folder made, a file added or
// replaced, the client's settings merged, a desktop entry written, the connections file
// rewritten) is written ahead into the run's journal with what undoes it, before it
// takes effect. Cancel() (from the reporter's Yield(), which the engine calls after
// every file and every copied block) stops the run at its next step; RestoreData() then
// undoes every recorded effect in reverse order, as the next start undoes a run that
// died (RecoverInterrupted). Each undo may be repeated: an undo cut short is finished by
// the next one. No undo goes through a link that was not on the run's way.
//
// Every file is replaced so that its path always holds either its complete original or
// its complete new content, and every original is always complete in its place or in
// the backup: (1) the run's journal records the file (written to the disk in batches,
// before any of the batch's files is touched); (2) the new content is written to a
// temporary file beside the target (".qx-<run>-<n>": the package's names starting with
// "." are never content), created exclusively, its size checked and flushed to the
// disk; (3) the original is saved into the backup: a hard link on one file system, else
// a flushed copy written under a temporary name and renamed into place; (4) the
// temporary file's identity is recorded and it is renamed over the target; (5) once the
// folders are flushed the journal records that the batch is done. A file added skips
// (3).
//
// Errors: a file that cannot be installed is logged and the run goes on; the user is
// shown the system's text for the failed step through IUpdateReporter::Message.
// Errors that end a step (the client's settings file broken, the connections file
// unwritable, a refused shortcut name) are raised as exceptions.

#include "BlockCopy.h"
#include "Common.StringList.h"
#include "ExternalFileExts.h"
#include "PackageManifest.h"
#include "PackageSettings.h"
#include "UpdateJournal.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class IUpdateReporter;

// What an entry of the package is. Only files and folders are content; the rest is
// never followed or opened, and is logged as a file that could not be installed.
enum class TEntryKind {
    File,
    Folder,
    // A symbolic link (whatever it points to).
    Link,
    // A named pipe, a device, a socket.
    Special,
    // A name that is not valid UTF-8 (a Windows archive unpacked here): RelPath shows its
    // bad bytes escaped ("\xFF"), so it names nothing on the disk.
    BadName,
    // A folder whose content could not be listed.
    Unreadable,
};

// One entry of the package, as the scan found it.
struct TPackageEntry
{
    // 0: the client's files (installed into the common data folder); 1: the documents
    // (installed into the documents folder).
    int TreeTag = 0;
    // The path relative to the tree's root, "/"-separated, without a trailing "/".
    QString RelPath;
    // The entry's own name (the last part of RelPath).
    QString Name;
    // The full path in the package.
    QString Source;
    TEntryKind Kind = TEntryKind::File;
    bool IsFolder = false;
    // The index of the folder entry this entry lies in; -1 at the tree's root. Folder
    // entries come before what they hold (pre-order, in the order the file system lists
    // each folder).
    int Parent = -1;
};

// The boundaries between the steps of one file's replacement (for tests that stop a run
// there, as if the process died).
enum class TReplaceStep { Recorded, NewContentWritten, OriginalSaved, Replaced, Finished };

class TUpdateEngine
{
public:
    // Stands for the document site in the list given to RegisterConnections.
    static constexpr int DocSiteEntry = -1;

    // ProgramFolder holds settings.ini and the package trees (with or without a
    // trailing "/").
    TUpdateEngine(IUpdateReporter &Reporter, const QString &ProgramFolder);
    ~TUpdateEngine();
    TUpdateEngine(const TUpdateEngine &) = delete;
    TUpdateEngine &operator=(const TUpdateEngine &) = delete;

    // The folder of settings.ini and the package, ending with "/".
    const QString &ProgramFolder() const { return FProgramFolder; }
    // The root of package tree TreeTag, ending with "/".
    QString PackageRoot(int TreeTag) const;

    // Whether an update package lies in the program folder (see PackageExists). Without
    // one there is nothing to do: a run must stop before it changes anything.
    bool HasPackage() const;
    // Checks the package against its manifest and the trusted keys (TPackageTrust), before
    // the run changes anything (Trust().LogLines tell how far it was checked). The files
    // installed later must match the same hashes. Answers why the package must not be
    // installed (a message for the user), or an empty text.
    QString CheckPackage();
    const TPackageTrust &Trust() const { return FTrust; }
    // Reads the package's settings.ini (see TPackageSettings).
    void ReadSettings();
    const TPackageSettings &Settings() const { return FSettings; }

    // Finds the installed client and its folders. False when no client 6 is installed:
    // nothing may be copied then.
    bool DetectClient();
    // Names this run's backup folders below the client's folders, from the clock, and
    // of those names the first that no earlier run has taken ("<stamp> (2)"...). One
    // target folder (portable mode) gets one backup folder.
    void NameBackupFolders();
    // Begins the run: creates its journal, on the disk before anything changes. (Each
    // backup folder is made with its first backup, exclusively, so that no other run's
    // folder is ever taken for this one's.) When the journal cannot be created the reporter is
    // asked whether to update without it (JournalError() tells why). False when the run must not go
    // on (Cancel() is set then); nothing has changed. Done by the first step that changes anything
    // when not called before.
    bool BeginRun();
    // Why the journal could not be created (the system's text); empty when it was.
    const QString &JournalError() const { return FJournalError; }
    // Lists both package trees into Entries().
    void ScanPackage();
    const QList<TPackageEntry> &Entries() const { return FEntries; }
    // The relative path of entry Index as the run uses it, and where it is installed.
    QString EntryPath(int Index) const;
    QString EntryTarget(int Index) const;
    // Merges the package's extensions into the client's CommonSetting.XML, its original
    // saved beside this run's backup folder (the rollback puts it back).
    void MergeExternalFileExts();
    // Backs up and installs every file entry, logging each; ends with the summary lines.
    // Returns at once, leaving the rest, when the run is cancelled.
    void CopyFiles();
    // The files the last CopyFiles could not install.
    int FailedFiles() const { return FFailedFiles; }
    // Undoes every effect of the run so far, the last first: originals back over their
    // targets, the files the run added deleted (while still the run's own), the settings
    // files back byte for byte, its desktop entries deleted, the folders it made removed
    // once empty, its temporary files and journal removed. What cannot be undone (an
    // original whose way back goes through a link now) stays in the backup and is named
    // to the user; the answer is false then, and the journal stays for the next start.
    bool RestoreData();
    // Ends a run whose files are kept: its backup folders go when they stayed empty, its
    // journal goes. Also done when the engine goes.
    void FinishRun();

    // What RecoverInterrupted found, the gravest first.
    enum class TRecovery {
        None,
        RolledBack,
        Kept,
        // A journal was refused (damaged, too large, or naming places that are not this
        // client's): it is set aside, nothing in it was acted upon, the user was told.
        Refused,
        // The rollback could not undo everything (told to the user); its journal stays.
        Incomplete,
    };
    // Looks for runs that died before they ended (their journals left behind) and asks
    // the reporter what to do with each: roll it back (undone as RestoreData undoes a
    // run), or keep its files as they are (only its temporary files go). None when there
    // was none. Every journal is checked first against the client detected now.
    TRecovery RecoverInterrupted();
    // What RecoverInterrupted would do, changing nothing: None, RolledBack (a run to undo)
    // or Refused (told to the reporter).
    TRecovery CheckInterrupted();

    // The document entries the package checks for a shortcut, in entry order.
    QList<int> AutoLinkEntries() const;
    // Makes a desktop shortcut for each entry (see CreateShortCut); nothing after a
    // cancel. A folder's shortcut is named by the first line of its "linkname.txt". A
    // shortcut that cannot be made is told through the reporter's Message and counted,
    // and the others are still made.
    void CreateShortCuts(const QList<int> &EntryIndexes);
    // The shortcuts the last CreateShortCuts could not make.
    int FailedShortCuts() const { return FFailedShortCuts; }
    // The name of entry Index's shortcut: the entry's own name, or for a folder the first
    // line of its "linkname.txt". TargetIsFolder: whether the installed entry is a folder.
    QString ShortCutName(int Index, bool TargetIsFolder) const;
    // The desktop entry a shortcut named LinkName is written to. Raises Exception for a
    // name that is not a plain file name, holds control characters or is too long for
    // the file system, and when there is no desktop.
    static QString ShortCutFile(const QString &LinkName);
    // The desktop entry a shortcut LinkName to Target is written to: ShortCutFile(LinkName)
    // when that name is free, one of Ours (made by this run), or holds the very entry the
    // run would write (an earlier run's: Same is then set, and it is left as it is); else
    // the first such "LinkName (2)", "LinkName (3)"... Raises as ShortCutFile.
    static QString FreeShortCutFile(const QString &LinkName, const QString &Target,
                                    const QStringList &Ours, bool *Same = nullptr);
    // Writes the desktop shortcut LinkName pointing at Target and records it. An entry
    // of that name that this run did not make stays: the new one is named "LinkName (2)"
    // (or the first free number), unless the entry is the very one the run would write,
    // which counts as made (KeptShortCuts). Raises as ShortCutFile.
    void CreateShortCut(const QString &Target, const QString &LinkName);
    // The shortcuts made so far (paths of the desktop entries); a rollback deletes them.
    const TStringList &ShortCutList() const { return *FShortCutList; }
    // The shortcuts found made already by an earlier run; a rollback leaves them.
    const QStringList &KeptShortCuts() const { return FKeptShortCuts; }

    // The document folders the package checks for a connection, in entry order, and
    // DocSiteEntry when it checks the document site.
    QList<int> AutoConnectionEntries() const;
    // Adds a connection to the client's Connections.xml for each entry that is an
    // installed folder (and for the document site), unless it is registered already.
    void RegisterConnections(const QList<int> &EntryIndexes);

    // Cancels the run: the copy stops before the next block and deletes its partial file.
    void Cancel() { FBreakInstall = true; }
    bool BreakInstall() const { return FBreakInstall; }
    void SetBreakInstall(bool Value) { FBreakInstall = Value; }

    // Copies one file block by block over Dest (for tests and tools).
    bool CopyFile(const QString &Source, const QString &Dest);
    // The file being written at this moment (invalid between copies), the path it is
    // written at and the path it is for (a target, or a file in the backup).
    const TFileIdentity &FileBeingWritten() const { return FCopier.FileBeingWritten(); }
    const QString &PathBeingWritten() const { return FPathBeingWritten; }
    const QString &DestinationBeingWritten() const { return FDestinationBeingWritten; }

    // Called at every boundary between the steps of a file's replacement (tests stop the
    // run there by throwing).
    std::function<void(TReplaceStep Step, const QString &Target)> StepHook;
    // Called with every effect the run records, before the effect (tests stop the run
    // there by throwing).
    std::function<void(const TJournalRecord &Record)> RecordHook;
    // Leaves the run as a process that dies would: the journal stays on the disk.
    void AbandonRun();

    const QString &VeltaCommonFolder() const { return FVeltaCommonFolder; }
    const QString &VeltaAppFolder() const { return FVeltaAppFolder; }
    const QString &BackUpCommonFolder() const { return FBackUpCommonFolder; }
    const QString &BackUpAppFolder() const { return FBackUpAppFolder; }

private:
    // What SaveOriginal did.
    enum class TBackupResult {
        // The original is complete in the backup, and still in its place.
        Saved,
        // A backup of this path exists already: it was made earlier in this run, so the
        // file in the place now was installed by this run and may be replaced.
        SavedBefore,
        // No backup: nothing is left in the backup.
        Failed,
    };
    TBackupResult SaveOriginal(const QString &Target, const QString &BackupFile,
                               const QString &BackupTemporary);
    // Replaces (or adds) one file; entry Index, relative path N.
    void InstallFile(int Index, const QString &N, const QString &Source, const QString &Target,
                     const QString &BackupFile);
    // Logs the file N as not installed, and counts it.
    void FileFailed(const QString &N);
    // Writes Source to Temporary, the new file that will become Destination.
    bool WriteNewFile(const QString &Source, const QString &Temporary, const QString &Destination);
    // Whether the new content at Temporary (from the package file Source) is what the
    // package's manifest says; the user is told when not. True without a manifest.
    bool IsContentAsSigned(const QString &Source, const QString &Temporary);
    // The journal record of entry Index.
    TJournalRecord ReplaceRecord(int Index) const;
    // Records the file entries from Index on, a batch of them, on the disk.
    void JournalAhead(int Index);
    // Records an effect ahead (in memory for a cancel, in the journal for a kill);
    // Flush: written out before the effect.
    void Record(const TJournalRecord &Record, bool Flush);
    // Flushes the folders of the files replaced since the last call, then records them
    // done, on the disk.
    void SettleDone();
    // Makes the run's backup folder Backup (once), exclusively; false when it exists
    // already (another run's).
    bool MakeBackupFolder(const QString &Backup);
    // Saves the original of a settings file the run is about to rewrite beside the backup
    // folder, recorded ahead; raises EOSError when it cannot be saved.
    void SaveSettingsOriginal(const QString &FileName);
    void Step(TReplaceStep Step, const QString &Target);
    // Undoes what Run records, the last first; false when something could not be undone
    // (told to the user).
    bool RollBack(const TJournalRun &Run);
    // Removes the run's temporary files only (a run kept as it is).
    bool RemoveTemporaries(const TJournalRun &Run);
    void ScanFolder(const QString &Path, const QString &RelPath, int Parent, int TreeTag);
    // Creates a missing folder with its parents, each recorded ahead, logging it unless
    // Quiet; false when it could not be.
    bool ForceFolder(const QString &Folder, bool Quiet = false);
    // Whether no folder link on the way from Root down to Folder is someone else's; the
    // links followed are recorded, so that an undo follows those and no other.
    bool IsTrustedFolder(const QString &Root, const QString &Folder);
    // Whether a link lies on the way from the backup root Root down to BackupFile.
    static bool BackupPathHasLink(const QString &Root, const QString &BackupFile);

    IUpdateReporter &FReporter;
    QString FProgramFolder;
    TPackageSettings FSettings;
    TPackageTrust FTrust;
    bool FBreakInstall = false;
    int FFailedFiles = 0;
    int FFailedShortCuts = 0;
    TBlockCopier FCopier;

    QString FVeltaCommonFolder;
    QString FVeltaAppFolder;
    QString FBackUpCommonFolder;
    QString FBackUpAppFolder;
    QList<TPackageEntry> FEntries;
    std::unique_ptr<TStringList> FShortCutList;
    QStringList FKeptShortCuts;

    // The journal of this run and what it records.
    TUpdateJournal FJournal;
    TJournalRun FRun;
    bool FRunBegun = false;
    QString FJournalError;
    // The file entries before this index are recorded on the disk.
    int FJournaledUpTo = 0;
    // Files replaced whose folders are not flushed yet.
    QStringList FUnsettled;
    QStringList FLinksRecorded;
    QStringList FBackupFoldersMade;
    QString FPathBeingWritten;
    QString FDestinationBeingWritten;
};

// Gives FileName, the new content of package file PackageFile, the access of an
// installed file: Original's mode (and owner) when it replaces one, else the package
// file's mode under the umask; never writable by every user (see
// PlatformSetInstalledFileAccess). Raises EOSError on failure.
void SetFileAccess(const QString &FileName, const QString &PackageFile,
                   const QString &Original = QString());
