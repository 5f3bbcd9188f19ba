/*
 * Record snapshots, before an update run changes anything, the files it will add, the missing
 * folders above targets, backups, the desktop and the journal, and the bytes of the two settings
 * files; Undo, after the engine's rollback, deletes the added files, restores or deletes the
 * settings files, then removes the recorded folders left empty.
 */
#include "RunAdditions.h"

#include "ExternalFileExts.h"
#include "Folders.h"
#include "SysInfo.Core.Velta6.h"
#include "UpdateEngine.h"
#include "UpdateJournal.h"
#include "UpdatePreview.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace {

// Drops the last component and its "/": "/a/b" gives "/a".
QString FolderOf(const QString &path)
{
    return path.left(path.lastIndexOf(u'/'));
}

} // namespace

void TRunAdditions::AddNewFolders(const QString &Folder)
{
    QString folder = QDir::cleanPath(Folder);
    // Walks up until a folder exists: with "/h/u" present, "/h/u/new/sub" records "/h/u/new/sub"
    // then "/h/u/new".
    while (!folder.isEmpty() && folder != QLatin1String("/") && !QFileInfo::exists(folder)) {
        if (!FNewFolders.contains(folder))
            FNewFolders.append(folder);
        folder = FolderOf(folder);
    }
}

void TRunAdditions::Record(const TUpdateEngine &Engine)
{
    // A second Record replaces the earlier snapshot rather than adding to it.
    FAddedFiles.clear();
    FNewFolders.clear();
    FSavedFiles.clear();
    for (const TUpdatePreview::TFilePlan &plan : TUpdatePreview(Engine).Files()) {
        const QString target = Engine.EntryTarget(plan.Entry);
        AddNewFolders(FolderOf(target));
        if (plan.Action == TUpdatePreview::TFileAction::Add)
            FAddedFiles.append(target);
        const bool clientTree = Engine.Entries().at(plan.Entry).TreeTag == 0;
        const QString &backupRoot =
            clientTree ? Engine.BackUpCommonFolder() : Engine.BackUpAppFolder();
        AddNewFolders(FolderOf(backupRoot + Engine.EntryPath(plan.Entry)));
    }
    const TVelta6InformationClass &client = TVelta6Information::Class();
    for (const QString &file : {ExternalFileExtsFile(), client.ConnectionOptionsFilename()}) {
        TSavedFile saved;
        saved.Path = file;
        saved.Existed = QFileInfo::exists(file);
        QFile reader(file);
        // A file that exists but cannot be read is not ours to put back or delete.
        if (saved.Existed && !reader.open(QIODevice::ReadOnly))
            continue;
        // A missing file is saved with Existed false, so Undo deletes whatever the run left there.
        saved.Content = saved.Existed ? reader.readAll() : QByteArray();
        FSavedFiles.append(saved);
        AddNewFolders(FolderOf(file));
    }
    AddNewFolders(PlatformDesktopFolder());
    AddNewFolders(TUpdateJournal::Folder());
}

void TRunAdditions::Undo() const
{
    for (const QString &file : FAddedFiles)
        QFile::remove(file);
    for (const TSavedFile &saved : FSavedFiles) {
        if (!saved.Existed) {
            QFile::remove(saved.Path);
            continue;
        }
        QFile current(saved.Path);
        if (current.open(QIODevice::ReadOnly) && current.readAll() == saved.Content)
            continue;
        // QSaveFile replaces the file only on commit, so a short write leaves it as it is.
        QSaveFile writer(saved.Path);
        if (writer.open(QIODevice::WriteOnly)
            && writer.write(saved.Content) == saved.Content.size())
            writer.commit();
    }
    // The deepest first; a folder with anything left in it stays.
    QStringList folders = FNewFolders;
    // Among a folder and its parents the longer path is the deeper one, so it is removed first.
    std::sort(folders.begin(), folders.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &folder : folders)
        QDir().rmdir(folder);
}
