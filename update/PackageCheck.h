#pragma once

// Whether a folder can be shipped as an update package: what a vendor's package maker
// asks before it writes an archive. The rules are the engine's own (what the copy would
// refuse to install, what settings.ini must name), checked before the package leaves
// the vendor rather than on every workstation.

#include <QString>
#include <QStringList>

// The reasons Folder (settings.ini and QuorixData/ with the client's and the documents'
// trees, as the program folder of an update) cannot be a package, one sentence each,
// paths relative to Folder; empty when it can. Refused: symbolic links, special files
// (pipes, devices, sockets), names that are not valid UTF-8, folders and files that
// cannot be read, anywhere in Folder (an archive carries all of it); a settings.ini
// missing or unreadable; a [links] value that names no file or folder of the documents'
// tree, a [connections] value that names no folder of it (the document site aside); a
// package with no file to install. Links are never followed.
QStringList CheckPackageFolder(const QString &Folder);
