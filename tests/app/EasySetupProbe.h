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
    static bool BreakInstall(const TfrmEasySetup &f) { return f.BreakInstall; }
    static bool ShowLinksDialog(const TfrmEasySetup &f) { return f.ShowLinksDialog; }
    static bool ShowConnectionsDialog(const TfrmEasySetup &f) { return f.ShowConnectionsDialog; }
    static QString ExternalFileExts(const TfrmEasySetup &f) { return f.ExternalFileExts; }
    static QStringList AutoLinks(const TfrmEasySetup &f) { return f.AutoLinks->ToStringList(); }
    static QStringList AutoConnections(const TfrmEasySetup &f)
    {
        return f.AutoConnections->ToStringList();
    }
    static bool IsAutoLink(const TfrmEasySetup &f, const QString &v) { return f.IsAutoLink(v); }
    static bool IsAutoConnection(const TfrmEasySetup &f, const QString &v)
    {
        return f.IsAutoConnection(v);
    }
    static bool IsCancelGrey(const TfrmEasySetup &f) { return f.IsCancelGrey(); }
    static bool CreationStopped(const TfrmEasySetup &f) { return f.FCreationStopped; }
    static bool ListsExist(const TfrmEasySetup &f)
    {
        return f.DataList && f.ShortCutList && f.AutoLinks && f.AutoConnections;
    }
    static void SetPageState(TfrmEasySetup &f, TPageState v) { f.SetPageState(v); }

    // The update run.
    static QStringList DataList(const TfrmEasySetup &f)
    {
        QStringList entries;
        for (int i = 0; i < f.DataList->Count(); ++i)
            entries << QStringLiteral("%1:%2")
                           .arg(f.DataList->IntObject(i))
                           .arg(f.DataList->Strings(i));
        return entries;
    }
    static QStringList ShortCutList(const TfrmEasySetup &f)
    {
        return f.ShortCutList->ToStringList();
    }
    static QString VeltaCommonFolder(const TfrmEasySetup &f) { return f.VeltaCommonFolder; }
    static QString VeltaAppFolder(const TfrmEasySetup &f) { return f.VeltaAppFolder; }
    static QString BackUpCommonFolder(const TfrmEasySetup &f) { return f.BackUpCommonFolder; }
    static QString BackUpAppFolder(const TfrmEasySetup &f) { return f.BackUpAppFolder; }
    static TFileIdentity FileBeingWritten(const TfrmEasySetup &f) { return f.FFileBeingWritten; }
    static void SetBreakInstall(TfrmEasySetup &f, bool v) { f.BreakInstall = v; }
    static void RestoreData(TfrmEasySetup &f) { f.RestoreData(); }
    static bool CopyFileMapped(TfrmEasySetup &f, const QString &source, const QString &dest)
    {
        return f.CopyFileMapped(source, dest);
    }
    static int GetIconIndex(TfrmEasySetup &f, const QString &path) { return f.GetIconIndex(path); }
    static int ImageListCount(const TfrmEasySetup &f) { return f.ImageListCount; }
};
