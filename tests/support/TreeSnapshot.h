#pragma once

// A record of everything below a folder, to show that something changed nothing: every
// folder, file (size, content digest, mode, modification time to the nanosecond) and
// link (its target), by path relative to the folder. Links are recorded, never followed.

#include <QMap>
#include <QString>
#include <QStringList>

using TTreeSnapshot = QMap<QString, QString>;

// The tree below root; entries whose relative path is one of skip, or lies below one,
// are left out.
TTreeSnapshot TakeTreeSnapshot(const QString &root, const QStringList &skip = {});

// One line per entry that was added, removed or changed between before and after.
QStringList TreeDifferences(const TTreeSnapshot &before, const TTreeSnapshot &after);
