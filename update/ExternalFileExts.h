#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Merges the package's file extensions (";"-separated) into the ExternalFileExts
// attribute of the client's CommonSetting.XML: the union, blanks trimmed, sorted by the
// locale with letter case ignored, the first spelling met kept. Nothing is written when
// the union is empty. BeforeWrite is called with the file's path just before it is
// written (the caller saves the original and makes the folder of a client that never
// ran); when it raises, nothing is written. Raises the XML layer's errors for a file
// that cannot be read or written. Answers the file written, empty when none.
QString MergeExternalFileExts(const QString &ExternalFileExts,
                              const std::function<void(const QString &FileName)> &BeforeWrite);
// The client's settings file that MergeExternalFileExts reads and writes.
QString ExternalFileExtsFile();
// The value MergeExternalFileExts would write, found without writing anything; empty
// when it would write nothing. Raises as MergeExternalFileExts for a broken file.
QString MergedExternalFileExts(const QString &ExternalFileExts);

// Text without blanks and control characters at both ends.
QString TrimBlanks(const QString &Text);
