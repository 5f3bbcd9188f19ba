#pragma once

// What an update run would do with this package and this client, found by looking only:
// nothing is written, created, moved or locked. The dry run prints it; the unattended run
// uses the connections part to tell which connections it added.

#include <QList>
#include <QString>
#include <QStringList>

class TUpdateEngine;

class TUpdatePreview
{
public:
    // Engine has read the settings, found the client and listed the package.
    explicit TUpdatePreview(const TUpdateEngine &Engine);

    enum class TFileAction {
        Add, // nothing in its place yet
        Replace, // a file in its place, which the run saves into the backup
        Refused, // something else in its place: the file cannot be installed
        Denied, // the running user may not write where it goes (or read its original)
    };
    struct TFilePlan
    {
        int Entry = -1;
        TFileAction Action = TFileAction::Add;
        // Denied: the folder (or the original) the run could not write (or read), and the
        // system's error for it.
        QString DeniedPath;
        int Error = 0;
    };
    // One plan per file of the package, in the order of the run. A file is Denied when
    // the folder it goes into (or the nearest one that exists, in which the run would
    // make the rest), or for a replaced file the folder its backup goes into, cannot be
    // written by the running user, or the original cannot be read for its backup.
    QList<TFilePlan> Files() const;

    // Whether the merge of the package's extensions could save the client's settings
    // file beside the backup folder: 0, or the error the running user would meet, with
    // the folder it would meet it in.
    int SettingsCopyError(QString &Folder) const;

    struct TShortCutPlan
    {
        // The desktop entry the shortcut would be written to; empty when refused.
        QString File;
        // An earlier run made that very entry: it stays as it is.
        bool Made = false;
        // Why the shortcut cannot be made (the run's message), empty when it can.
        QString Refusal;
    };
    // The shortcuts of Entries (as TUpdateEngine::AutoLinkEntries gives them), in order:
    // the desktop entries they would be written to, names already taken on the desktop
    // passed over as the run does, and the names the run would refuse.
    QList<TShortCutPlan> ShortCuts(const QList<int> &Entries) const;

    struct TConnectionPlan
    {
        bool DocSite = false;
        // The folder's installed path, or the document site's host.
        QString Address;
        // The client has it already: nothing is added.
        bool Registered = false;
    };
    // The connections of Entries (as TUpdateEngine::AutoConnectionEntries gives them)
    // that the registration would look at; a folder the run does not install is left
    // out, as the registration passes it over. Reads the client's Connections.xml.
    QList<TConnectionPlan> Connections(const QList<int> &Entries) const;

private:
    // Fills Plan's denial for entry Index when the running user could not install it.
    void CheckAccess(int Index, TFilePlan &Plan) const;
    // Whether entry Index is a folder once the run has installed the package.
    bool IsFolderAfterRun(int Index) const;

    const TUpdateEngine &FEngine;
};
