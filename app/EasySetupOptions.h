#pragma once

// The program's command line: the window (no options), an unattended update, a dry run
// that only tells what an update would do, and the help. The switch "portable"
// ("-portable" or "/portable", any letter case) is accepted with every one of them; the
// installed-client information reads it from the command line itself.

#include "Common.Exceptions.h"

#include <QString>
#include <QStringList>

// What the program was asked to do.
enum class TRunMode { Window, Unattended, DryRun, Help, Verify };

// How the program ends, for scripts that run it on many machines.
enum TExitCode : int {
    ecUpdated = 0,
    ecError = 1, // bad usage or any other error, with its message
    ecClientRunning = 2, // nothing changed
    ecNoClient = 3,
    ecFileFailed = 4, // a file could not be installed or the copy failed; rolled back
    ecAnotherUpdate = 5,
    ecNoPackage = 6, // no update package beside the program; nothing changed
    ecPackageRefused = 7, // the package fails its manifest or signature; nothing changed
    ecNotAsPackaged = 8, // --verify: a package file is missing or differs in the client
};

struct TEasySetupOptions
{
    TRunMode Mode = TRunMode::Window;
    // The file the log lines are appended to; empty for none.
    QString LogFile;
    bool Portable = false;
    // --verify's result as one JSON document.
    bool Json = false;
};

// A command line the program does not understand; the message says what is wrong.
QX_DECLARE_EXCEPTION(EUsageError, Exception)

// Reads the arguments after the program's own name. Raises EUsageError for an unknown
// option, a stray argument, "--log" without a file or given twice, "--log" outside the
// unattended and dry runs, and the unattended and dry runs asked for together.
TEasySetupOptions ParseEasySetupOptions(const QStringList &Arguments);

// The text of "--help".
QString EasySetupUsage();
