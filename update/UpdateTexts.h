#pragma once

// Texts of an update run that both faces show, each in its own way: the window in its
// message boxes and copy log, the run without a window on its output.

#include <QString>

// The client is running, so nothing may be updated.
extern const QString ClientRunningText;
// No installed client 6 was found.
extern const QString NoClientText;
// Neither the package folder nor settings.ini lies beside the program: nothing to
// install. %1: the program's folder.
extern const QString NoPackageText;
// The copy log's line before a rollback.
extern const QString RestoringLine;
