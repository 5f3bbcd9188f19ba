#pragma once

#include <QString>
#include <QStringList>

// What a merge changed in the client's settings, so that a cancelled run can put them
// back as they were.
struct TExternalFileExtsUndo
{
    // The settings file written; empty when nothing was written or nothing can be undone.
    QString FileName;
    // Where the file's original was saved; empty when the merge created the file.
    QString SavedCopy;
    // The folders the merge created for the file, outermost first.
    QStringList CreatedFolders;
};

// Merges the package's file extensions (";"-separated) into the ExternalFileExts
// attribute of the client's CommonSetting.XML: the union, blanks trimmed, sorted by the
// locale with letter case ignored, the first spelling met kept. Nothing is written when
// the union is empty. A client that never ran has no settings folder yet: it is created.
// Before the file is changed its original is saved as SavedCopy (not when SavedCopy is
// empty: the merge cannot be undone then). Raises the XML layer's errors for a file that
// cannot be read or written (EOSError when the original cannot be saved: the file is not
// touched then).
TExternalFileExtsUndo MergeExternalFileExts(const QString &ExternalFileExts,
                                            const QString &SavedCopy = QString());
// Puts the settings file back as it was before the merge (the saved original, or no
// file and none of the folders the merge created) and removes the saved copy. False
// when the original cannot be put back; the saved copy stays then.
bool UndoMergeExternalFileExts(const TExternalFileExtsUndo &Undo);
// The client's settings file that MergeExternalFileExts reads and writes.
QString ExternalFileExtsFile();
// The value MergeExternalFileExts would write, found without writing anything; empty
// when it would write nothing. Raises as MergeExternalFileExts for a broken file.
QString MergedExternalFileExts(const QString &ExternalFileExts);

// Text without blanks and control characters at both ends.
QString TrimBlanks(const QString &Text);
