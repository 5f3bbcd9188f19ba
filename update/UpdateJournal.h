#pragma once

// The journal of an update run: what the run is about to change, written to the disk
// before the change takes effect, so that a run that dies (killed, crashed, the power
// gone) can be rolled back at the next start.
//
// A journal is a text file of its own in the user's data folder (Quorix/EasySetup/,
// one file per run, locked by the process whose run it records). It names the run's
// client and backup folders and, for every file the run replaces or adds, the target,
// the temporary file its new content is written to beside it, and where its original is
// saved. It is never in a client folder or a backup folder, so it is never listed,
// copied or restored as a client file. A run that ends, or is rolled back, deletes it.
//
// Format: UTF-8 lines, fields separated by tabs and percent-encoded; a line cut short
// by the end of the file (the power went while it was written) is ignored.
//   QXJOURNAL 1 <tab> token <tab> common folder <tab> its backup <tab> documents folder <tab> its
//   backup R <tab> target <tab> temporary <tab> backup <tab> temporary in the backup folder D <tab>
//   target                  (the new content took the target's place) S <tab> desktop entry (a
//   shortcut the run made)

#include <QList>
#include <QString>
#include <QStringList>

// One file the run replaces or adds.
struct TJournalReplace
{
    QString Target;
    QString Temporary;
    QString Backup;
    QString BackupTemporary;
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
    QList<TJournalReplace> Replaced;
    QStringList Done;
    QStringList ShortCuts;
};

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

    // Creates the journal of a new run, locks it and writes its header (on the disk
    // with the first Commit). False (errno set) when it cannot be created.
    bool Begin(const TJournalRun &Header);
    // Records are buffered; Commit writes them and waits until they are on the disk.
    void AddReplace(const TJournalReplace &Record);
    void AddDone(const QString &Target);
    void AddShortCut(const QString &Path);
    bool Commit();
    // Writes the buffered records without waiting for the disk.
    bool Flush();
    // Deletes the journal and closes it.
    void Remove();
    // Closes the journal and keeps it, as a process that dies would.
    void Abandon();
    bool IsOpen() const { return FHandle >= 0; }

    // The journals of runs that ended without deleting theirs, oldest first, skipping
    // those whose run is still going on (locked by a live process).
    static QStringList FindInterrupted();
    // Opens and locks the journal FilePath of an interrupted run and reads it. False
    // when its run is still going on, or when it is not a journal (it is deleted then).
    bool OpenInterrupted(const QString &FilePath, TJournalRun &Run);

private:
    bool Write(const QByteArray &Bytes);

    int FHandle = -1;
    QString FFilePath;
    QByteArray FPending;
    bool FFolderSynced = false;
};
