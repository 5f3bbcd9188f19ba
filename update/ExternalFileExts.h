#pragma once

#include <QString>

// Merges the package's file extensions (";"-separated) into the ExternalFileExts
// attribute of the client's CommonSetting.XML: the union, blanks trimmed, sorted by the
// locale with letter case ignored, the first spelling met kept. Nothing is written when
// the union is empty. Raises the XML layer's errors for a file that cannot be read or
// written.
void MergeExternalFileExts(const QString &ExternalFileExts);
// The client's settings file that MergeExternalFileExts reads and writes.
QString ExternalFileExtsFile();
// The value MergeExternalFileExts would write, found without writing anything; empty
// when it would write nothing. Raises as MergeExternalFileExts for a broken file.
QString MergedExternalFileExts(const QString &ExternalFileExts);

// Text without blanks and control characters at both ends.
QString TrimBlanks(const QString &Text);
