#pragma once

// Paths whose letter case may differ from the names on disk.
//
// The update package and the client were made for a file system that ignores letter
// case, so a name written in the package settings or expected in the client's folder
// may be spelled in another case than the file on this file system. These lookups
// find the file the way such a file system would.

#include <QString>

// The existing path that base + "/" + relative denotes when every component of relative
// is matched regardless of letter case (base itself is taken as it is). A component
// spelled exactly as on disk wins over one that differs only in case; among several
// that differ only in case the first in name order is taken. "." and ".." components
// and empty ones (doubled or trailing "/") are kept as they are. Symbolic links are
// followed. Empty when nothing matches.
QString FindPathIgnoringCase(const QString &base, const QString &relative);

// Whether base + relative, matched as above, is an existing file (not a folder).
bool FileExistsIgnoringCase(const QString &base, const QString &relative);
// Whether base + relative, matched as above, is an existing folder.
bool FolderExistsIgnoringCase(const QString &base, const QString &relative);
