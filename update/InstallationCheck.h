#pragma once

// Whether the installed client still holds what the package beside the program installs:
// every file of the package compared with its installed target, by the package's manifest
// hashes when it has a manifest, else byte for byte. Only reads.

#include <QList>
#include <QString>

class TUpdateEngine;

struct TInstallationCheck
{
    enum class TState { Missing, Differs };
    struct TFinding
    {
        TState State = TState::Missing;
        // Where the file is installed.
        QString Path;
    };
    // Package files compared.
    int Checked = 0;
    // The files not installed as packaged, in the package's order.
    QList<TFinding> Findings;
};

// Engine has checked the package (CheckPackage), found the client and listed the package.
TInstallationCheck CheckInstallation(const TUpdateEngine &Engine);
