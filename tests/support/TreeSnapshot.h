#pragma once

// A record of everything below a folder, to show that something changed nothing (or
// undid all it did): every folder, file (size, content digest, mode, modification time
// to the nanosecond) and link (its target), by path relative to the folder. Links are
// recorded, never followed.

#include <QMap>
#include <QString>
#include <QStringList>

#include <string>

using TTreeSnapshot = QMap<QString, QString>;

// Times: the modification times count too (a file written again with the same content,
// a folder whose entries came and went); Content: only what is there and what it holds.
enum class TSnapshotDetail { Times, Content };

// The tree below root; entries whose relative path is one of skip, or lies below one,
// are left out.
TTreeSnapshot TakeTreeSnapshot(const QString &root, const QStringList &skip = {},
                               TSnapshotDetail detail = TSnapshotDetail::Times);

// One line per entry that was added, removed or changed between before and after.
QStringList TreeDifferences(const TTreeSnapshot &before, const TTreeSnapshot &after);
// The same as one text, for a test's comparison and failure message; empty when equal.
std::string TreeDifferenceText(const TTreeSnapshot &before, const TTreeSnapshot &after);
