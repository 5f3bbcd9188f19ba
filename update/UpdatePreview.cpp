/*
 * Works out what an update run would do by looking at the paths it would use. Files walks the
 * engine's package entries, classifies each target by what stands in its place now, and lets
 * CheckAccess test write and read permission. ShortCuts and Connections turn entry indices into
 * plans, judging entries as they will be once installed through IsFolderAfterRun. The engine
 * reference is the only state, so the engine must outlive the preview.
 */
#include "UpdatePreview.h"

#include "ExternalFileExts.h"
#include "FileOperations.h"
#include "SysInfo.Core.Velta6.h"
#include "UpdateEngine.h"
#include "Vv.DocSite.h"
#include "Vv_Storage.ConnectionPool.h"
#include "Vv_Storage.FileSystemConnection.h"
#include "Vv_VeltaStorage.WebDAV.h"

#include <QFileInfo>

TUpdatePreview::TUpdatePreview(const TUpdateEngine &Engine) : FEngine(Engine) { }

QList<TUpdatePreview::TFilePlan> TUpdatePreview::Files() const
{
    QList<TFilePlan> plans;
    const auto &entries = FEngine.Entries();
    for (int i = 0; i < entries.size(); ++i) {
        // An entry whose package source is not a regular file gets no plan, so the list holds one
        // plan per file to install, in entry order.
        if (!QFileInfo(FEngine.PackageRoot(entries.at(i).TreeTag) + FEngine.EntryPath(i)).isFile())
            continue;
        TFilePlan plan;
        plan.Entry = i;
        // Links not followed: a link, a folder or a special file in the target's place is
        // never written through or replaced.
        switch (PlatformPathKind(FEngine.EntryTarget(i))) {
        case TPathKind::None:
            plan.Action = TFileAction::Add;
            break;
        case TPathKind::File:
            plan.Action = TFileAction::Replace;
            break;
        case TPathKind::Folder:
        case TPathKind::Link:
        case TPathKind::Other:
            plan.Action = TFileAction::Refused;
            break;
        }
        if (plan.Action != TFileAction::Refused)
            CheckAccess(i, plan);
        plans.append(plan);
    }
    return plans;
}

namespace {

// The folder path names, or the nearest folder above it that exists.
QString NearestFolder(QString path)
{
    // Example: for '/opt/c/new/sub' where only '/opt/c' exists, the loop tries '/opt/c/new', then
    // stops at '/opt/c'; qMax(1, …) keeps '/' when the only slash is the first character, and the
    // loop ends there.
    while (!path.isEmpty() && path != u"/" && PlatformPathKind(path) == TPathKind::None)
        path = path.left(qMax<qsizetype>(1, path.lastIndexOf(u'/')));
    return path;
}

} // namespace

void TUpdatePreview::CheckAccess(int Index, TFilePlan &Plan) const
{
    const QString target = FEngine.EntryTarget(Index);
    QStringList folders {NearestFolder(target.left(target.lastIndexOf(u'/')))};
    if (Plan.Action == TFileAction::Replace) {
        // Tree tag 0 takes the common backup folder; every other tag takes the app backup folder,
        // matching the root used for the target.
        const QString backupRoot = FEngine.Entries().at(Index).TreeTag == 0
            ? FEngine.BackUpCommonFolder()
            : FEngine.BackUpAppFolder();
        const QString backup = backupRoot + FEngine.EntryPath(Index);
        folders << NearestFolder(backup.left(backup.lastIndexOf(u'/')));
    }
    // The first unwritable folder ends the check, so a denied folder hides any read error on the
    // original.
    for (const QString &folder : folders) {
        if (const int error = PlatformFolderWriteError(folder)) {
            Plan.Action = TFileAction::Denied;
            Plan.DeniedPath = folder;
            Plan.Error = error;
            return;
        }
    }
    if (Plan.Action == TFileAction::Replace) {
        if (const int error = PlatformFileReadError(target)) {
            Plan.Action = TFileAction::Denied;
            Plan.DeniedPath = target;
            Plan.Error = error;
        }
    }
}

int TUpdatePreview::SettingsCopyError(QString &Folder) const
{
    // Saved only when there is a file to merge into and something to merge.
    const QString backup = FEngine.BackUpCommonFolder();
    if (backup.isEmpty() || !QFileInfo::exists(ExternalFileExtsFile())
        || MergedExternalFileExts(FEngine.Settings().ExternalFileExts).isEmpty())
        return 0;
    // chopped(1) drops the last character, so '/data/backup/' is checked as '/data/backup' or its
    // nearest existing parent; Folder stays untouched on the early return.
    Folder = NearestFolder(backup.chopped(1));
    return PlatformFolderWriteError(Folder);
}

bool TUpdatePreview::IsFolderAfterRun(int Index) const
{
    const QString target = FEngine.EntryTarget(Index);
    if (QFileInfo(target).isDir())
        return true;
    // The run makes the folder when it installs a file somewhere below it.
    const auto &entries = FEngine.Entries();
    // The trailing slash keeps 'Docs' from matching 'Docs2/a.txt'; only a non-folder entry of the
    // same tree, such as 'Docs/a.txt', counts.
    const QString below = FEngine.EntryPath(Index) + u'/';
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).TreeTag == entries.at(Index).TreeTag && !entries.at(i).IsFolder
            && FEngine.EntryPath(i).startsWith(below))
            return true;
    }
    return false;
}

QList<TUpdatePreview::TShortCutPlan> TUpdatePreview::ShortCuts(const QList<int> &Entries) const
{
    QList<TShortCutPlan> plans;
    // Names already chosen for earlier entries, so FreeShortCutFile passes over them and two
    // entries never get the same desktop entry.
    QStringList files;
    for (const int index : Entries) {
        // An index outside the entry list yields no plan, so the result can be shorter than
        // Entries.
        if (index < 0 || index >= FEngine.Entries().size())
            continue;
        TShortCutPlan plan;
        try {
            plan.File = TUpdateEngine::FreeShortCutFile(
                FEngine.ShortCutName(index, IsFolderAfterRun(index)), FEngine.EntryTarget(index),
                files, &plan.Made);
            files << plan.File;
        } catch (const Exception &e) {
            plan.Refusal = e.Message();
        }
        plans.append(plan);
    }
    return plans;
}

QList<TUpdatePreview::TConnectionPlan> TUpdatePreview::Connections(const QList<int> &Entries) const
{
    TConnectionsPool pool(TVelta6Information::Class().ConnectionOptionsFilename());
    pool.LoadFromOptionsStorage(false);
    QList<TConnectionPlan> plans;
    for (const int index : Entries) {
        TConnectionPlan plan;
        // The document site entry is a special index tested before the range check, looked up only
        // by its connection class, with no address.
        if (index == TUpdateEngine::DocSiteEntry) {
            plan.DocSite = true;
            plan.Address = DocSiteHost;
            plan.Registered =
                pool.FindConnection(TVornoSiteVeltaStorage::TConnection::StaticClass().ClassID())
                != nullptr;
        } else {
            if (index < 0 || index >= FEngine.Entries().size() || !IsFolderAfterRun(index))
                continue;
            plan.Address = FEngine.EntryTarget(index);
            plan.Registered =
                pool.FindConnection(TFileSystemConnection::StaticClassID(), plan.Address)
                != nullptr;
        }
        plans.append(plan);
    }
    return plans;
}
