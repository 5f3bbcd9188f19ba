/*
 * Static accessors that reach into TfrmEasySetup's own members, so a test can read the current
 * page, the close and install flags, and the package settings held by the form's engine. The two
 * setters change state the way the form itself does: SetPageState goes through the form's method,
 * and SetBreakInstall goes through the engine. Every accessor that goes through FEngine
 * dereferences it directly. Call those only after ListsExist has returned true.
 */
#pragma once

// Read and drive the wizard form's private state from tests.

#include "Common.StringList.h"
#include "dlgEasySetup.h"

#include <QStringList>

struct TEasySetupProbe
{
    static TPageState PageState(const TfrmEasySetup &f) { return f.FPageState; }
    static bool CloseStatus(const TfrmEasySetup &f) { return f.CloseStatus; }
    static bool StartInstall(const TfrmEasySetup &f) { return f.StartInstall; }
    // Unlike its neighbours, this asks the form's BreakInstall method rather than reading a field.
    // Its answer can therefore depend on more than the flag that SetBreakInstall sets on the
    // engine.
    static bool BreakInstall(const TfrmEasySetup &f) { return f.BreakInstall(); }
    static const TPackageSettings &Settings(const TfrmEasySetup &f)
    {
        return f.FEngine->Settings();
    }
    static bool ShowLinksDialog(const TfrmEasySetup &f) { return Settings(f).ShowLinksDialog; }
    static bool ShowConnectionsDialog(const TfrmEasySetup &f)
    {
        return Settings(f).ShowConnectionsDialog;
    }
    static QString ExternalFileExts(const TfrmEasySetup &f) { return Settings(f).ExternalFileExts; }
    static QStringList AutoLinks(const TfrmEasySetup &f)
    {
        // The engine's own list is converted to a QStringList, so a test can compare it directly
        // with an expected list.
        return Settings(f).AutoLinks->ToStringList();
    }
    static QStringList AutoConnections(const TfrmEasySetup &f)
    {
        return Settings(f).AutoConnections->ToStringList();
    }
    static bool IsAutoLink(const TfrmEasySetup &f, const QString &v) { return f.IsAutoLink(v); }
    static bool IsAutoConnection(const TfrmEasySetup &f, const QString &v)
    {
        return f.IsAutoConnection(v);
    }
    static bool IsCancelGrey(const TfrmEasySetup &f) { return f.IsCancelGrey(); }
    static bool CreationStopped(const TfrmEasySetup &f) { return f.FCreationStopped; }
    // This is true once the form has made its engine. Each accessor below that reads the run's
    // lists needs it.
    static bool ListsExist(const TfrmEasySetup &f) { return f.FEngine != nullptr; }
    static void SetPageState(TfrmEasySetup &f, TPageState v) { f.SetPageState(v); }

    // The update run.
    static QStringList DataList(const TfrmEasySetup &f)
    {
        // Each engine entry becomes "tag:path" in the engine's order. For example, TreeTag 3 and a
        // path ending in "a.vv" give "3:…/a.vv". A test can then check both the tree node an entry
        // belongs to and where it goes.
        QStringList entries;
        for (int i = 0; i < f.FEngine->Entries().size(); ++i)
            entries << QString::number(f.FEngine->Entries().at(i).TreeTag) + u':'
                    + f.FEngine->EntryPath(i);
        return entries;
    }
    static QStringList ShortCutList(const TfrmEasySetup &f)
    {
        return f.FEngine->ShortCutList().ToStringList();
    }
    static QString VeltaCommonFolder(const TfrmEasySetup &f)
    {
        return f.FEngine->VeltaCommonFolder();
    }
    static QString VeltaAppFolder(const TfrmEasySetup &f) { return f.FEngine->VeltaAppFolder(); }
    static QString BackUpCommonFolder(const TfrmEasySetup &f)
    {
        return f.FEngine->BackUpCommonFolder();
    }
    static QString BackUpAppFolder(const TfrmEasySetup &f) { return f.FEngine->BackUpAppFolder(); }
    static TFileIdentity FileBeingWritten(const TfrmEasySetup &f)
    {
        return f.FEngine->FileBeingWritten();
    }
    // The file being written and the path it is for (a target or a backup file).
    static QString PathBeingWritten(const TfrmEasySetup &f)
    {
        return f.FEngine->PathBeingWritten();
    }
    static QString DestinationBeingWritten(const TfrmEasySetup &f)
    {
        return f.FEngine->DestinationBeingWritten();
    }
    // This writes the engine's flag. BreakInstall above reads through the form's method, which is
    // the form's view of the same request.
    static void SetBreakInstall(TfrmEasySetup &f, bool v) { f.FEngine->SetBreakInstall(v); }
    static void RestoreData(TfrmEasySetup &f) { f.RestoreData(); }
    static bool CopyFileMapped(TfrmEasySetup &f, const QString &source, const QString &dest)
    {
        return f.CopyFileMapped(source, dest);
    }
    static int GetIconIndex(TfrmEasySetup &f, const QString &path) { return f.GetIconIndex(path); }
    // This reads the count field directly instead of asking the image list. A test can use it to
    // see whether GetIconIndex added an icon.
    static int ImageListCount(const TfrmEasySetup &f) { return f.ImageListCount; }
};
