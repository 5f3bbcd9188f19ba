#pragma once

// What an update run adds besides the files it replaces: package files that had nothing
// in their place, the folders made for them, for the backups and for the journal, and
// the two settings files it rewrites (the extension merge and the connections). The window's
// rollback leaves added files where they are; a run that must be all or nothing records these
// before it starts and removes them after the engine's rollback, so that a failed run
// leaves the client as it found it.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class TUpdateEngine;

class TRunAdditions
{
public:
    // Engine has found the client, named the backup folders and listed the package;
    // nothing is changed yet.
    void Record(const TUpdateEngine &Engine);
    // After TUpdateEngine::RestoreData: deletes the files the run added, removes the
    // folders that did not exist (those left empty) and puts the settings files back.
    void Undo() const;

private:
    struct TSavedFile
    {
        QString Path;
        bool Existed = false;
        QByteArray Content;
    };

    // Records folder and every parent of it that does not exist.
    void AddNewFolders(const QString &Folder);

    QStringList FAddedFiles;
    QStringList FNewFolders;
    QList<TSavedFile> FSavedFiles;
};
