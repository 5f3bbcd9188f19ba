#pragma once

// The journal of an update run: every effect the run is about to have, written before it
// takes effect, with what undoes it, so that a run that dies (killed, crashed, the power
// gone) can be undone at the next start exactly as a cancel undoes it.
//
// A journal is a text file of its own in the user's data folder (Quorix/EasySetup/,
// one file per run, locked by the process whose run it records). It is never in a client
// folder or a backup folder, so it is never listed, copied or restored as a client file.
// A run that ends, or is rolled back, deletes it.
//
// Format: UTF-8 lines, fields separated by tabs and percent-encoded; a line cut short by
// the end of the file (the power went while it was written) is ignored.
//   QXJOURNAL 2 <tab> token <tab> common folder <tab> its backup <tab> documents folder
//       <tab> its backup
//   M <tab> folder                   a folder about to be made
//   R <tab> target <tab> temporary <tab> backup <tab> temporary in the backup folder
//                                    a file about to be replaced or added
//   I <tab> path <tab> device <tab> inode
//                                    the file about to take path's place (its identity)
//   D <tab> target                   the new content took the target's place
//   C <tab> file <tab> saved copy <tab> 1 or 0
//                                    a settings file about to be rewritten, its original
//                                    saved as the copy first (0: the file did not exist)
//   S <tab> desktop entry            a shortcut about to be written
//   L <tab> link <tab> its target    a folder link the run goes through
//
// The journal is data from the disk: JournalPathsTrusted checks it against the folders
// computed now before anything in it is acted upon.

#include "FileOperations.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

enum class TJournalKind { Folder, Replace, Identity, Done, Settings, ShortCut, Link };

// One effect of a run.
struct TJournalRecord
{
    TJournalRecord() = default;
    TJournalRecord(TJournalKind kind, const QString &path) : Kind(kind), Path(path) { }

    TJournalKind Kind = TJournalKind::Folder;
    // The folder, target, settings file, desktop entry or link.
    QString Path;
    // Replace: the temporary file beside the target.
    QString Temporary;
    // Replace: where the original is saved; Settings: the saved copy.
    QString Backup;
    // Replace: the temporary file in the backup folder.
    QString BackupTemporary;
    // Identity: the new file.
    TFileIdentity File;
    // Settings: whether the file existed; Link: what the link points to (in Temporary).
    bool Existed = false;
};

// What a journal records.
struct TJournalRun
{
    // Part of the names of the run's temporary files (".qx-<token>-<n>").
    QString Token;
    QString VeltaCommonFolder;
    QString BackUpCommonFolder;
    QString VeltaAppFolder;
    QString BackUpAppFolder;
    // In the order they were written.
    QList<TJournalRecord> Records;
};

// The places a run of the client detected now may touch, to check a journal against.
struct TJournalPlaces
{
    QString VeltaCommonFolder;
    QString VeltaAppFolder;
    // The client's CommonSetting.xml and Connections.xml.
    QStringList SettingsFiles;
    QString DesktopFolder;
};

// A journal larger than this is no run's: a run over a few hundred thousand files writes
// far less.
constexpr qint64 MaxJournalSize = qint64(64) << 20;

// Reads a journal's bytes. False (Why says what is wrong) for anything that is not a
// whole journal of this format: a missing or foreign header, an unknown or malformed
// record, a field that is not UTF-8, a file larger than MaxJournalSize. A last line
// cut short is left out.
bool ParseJournal(const QByteArray &Bytes, TJournalRun &Run, QString &Why);
// Whether every folder and path Run names is one the client detected now (Places) lets
// a run touch: its two folders exactly, backup folders directly in their backup roots,
// targets and temporary files inside them, the settings files and their saved copies,
// desktop entries directly in the desktop folder; every path absolute and normal (no
// ".", "..", "//", control characters). False with the reason in Why.
bool JournalPathsTrusted(const TJournalRun &Run, const TJournalPlaces &Places, QString &Why);

// The saved copy of a settings file beside the backup folder BackupFolder.
QString SavedSettingsCopy(const QString &BackupFolder, const QString &SettingsFile);
// The name a copy of the settings is written under (beside SavedCopy, or beside the
// settings file when it is put back) until it is complete.
QString SettingsTemporary(const QString &Token, const QString &SavedCopy);

class TUpdateJournal
{
public:
    TUpdateJournal() = default;
    // Closes the file and keeps it (a run that is still open at this point has not
    // ended: the next start finds it).
    ~TUpdateJournal();
    TUpdateJournal(const TUpdateJournal &) = delete;
    TUpdateJournal &operator=(const TUpdateJournal &) = delete;

    // The folder of the journals.
    static QString Folder();
    // The name of a journal for the run Token.
    static QString FileName(const QString &Token);
    // Whether Name is the name of a run's temporary file for Token.
    static bool IsTemporaryName(const QString &Name, const QString &Token);

    // Creates the journal of a new run, locks it and writes its header; on the disk when
    // this answers true. False (errno set) when it cannot be created or written.
    bool Begin(const TJournalRun &Header);
    // Records are buffered; Flush writes them (a killed process cannot lose them any
    // more), Commit also waits until they are on the disk.
    void Add(const TJournalRecord &Record);
    bool Commit();
    bool Flush();
    // Deletes the journal and closes it.
    void Remove();
    // Closes the journal and keeps it, as a process that dies would.
    void Abandon();
    bool IsOpen() const { return FHandle >= 0; }
    const QString &FilePath() const { return FFilePath; }

    // The journals of runs that ended without deleting theirs, oldest first.
    static QStringList FindInterrupted();
    // What OpenInterrupted found.
    enum class TOpened { Journal, Busy, Damaged };
    // Opens and locks the journal FilePath of an interrupted run and reads it. Busy when
    // its run is still going on (locked by a live process), Damaged (Why says how) when
    // it is no whole journal.
    TOpened OpenInterrupted(const QString &FilePath, TJournalRun &Run, QString &Why);
    // Renames the open journal aside (never deleted: someone may want to see it) and
    // closes it; the new name, empty when it could not be renamed.
    QString SetAside();

private:
    bool Write(const QByteArray &Bytes);

    int FHandle = -1;
    QString FFilePath;
    QByteArray FPending;
    bool FFolderSynced = false;
};
