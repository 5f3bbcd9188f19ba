#pragma once

// What the update engine tells the one who runs it: the lines of the copy log, the
// messages a user must read, the progress, and the questions it cannot answer itself.
// The wizard window shows them, the unattended command writes them out, the tests
// record them. Every member has a default that does nothing (or answers the safe way),
// so an implementation overrides only what it shows.

#include <QString>

class IUpdateReporter
{
public:
    virtual ~IUpdateReporter() = default;

    // One line of the copy log, as the user reads it.
    virtual void LogLine(const QString &Line) { Q_UNUSED(Line); }
    // A message the user must read before the run goes on (a copy step that failed, files
    // that could not be restored). The window shows a message box and waits for it.
    virtual void Message(const QString &Text) { Q_UNUSED(Text); }
    // A message about the file Path (a step of its copy that failed). The window shows
    // Text alone, as its message boxes always have; a console or a log names the file.
    virtual void FileMessage(const QString &Text, const QString &Path)
    {
        Q_UNUSED(Path);
        Message(Text);
    }
    // What is being worked on now (the package file being copied).
    virtual void Status(const QString &Text) { Q_UNUSED(Text); }
    // Entries of the package handled so far, of Total.
    virtual void OverallProgress(int Done, int Total)
    {
        Q_UNUSED(Done);
        Q_UNUSED(Total);
    }
    // Progress of the file being copied, in whole percent (rounded half to even).
    virtual void FileProgress(int Percent) { Q_UNUSED(Percent); }
    // Called after every file and every copied block: the window serves its events here
    // (a confirmed cancel arrives through it), a command line may check for a signal.
    virtual void Yield() { }
    // An update that was interrupted (the process died) left its journal behind: true
    // rolls it back, false closes the journal and leaves the files as they are.
    // Description names the run (its backup folders).
    virtual bool AskRollBackInterrupted(const QString &Description)
    {
        Q_UNUSED(Description);
        return true;
    }
    // The run's journal cannot be created in Folder (Reason: the system's text): true
    // updates all the same, without the protection against an interruption (a run that
    // dies then could not be undone); false changes nothing.
    virtual bool AskUpdateWithoutJournal(const QString &Folder, const QString &Reason)
    {
        Q_UNUSED(Folder);
        Q_UNUSED(Reason);
        return false;
    }
};
