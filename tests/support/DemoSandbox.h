#pragma once

// The world of the demo: an installed client 6 with some files the update will back up,
// and an update package with its settings.ini beside the program. scripts/demo builds it
// (through the make_demo_sandbox program) and opens the wizard on it; the screenshot test
// builds the same world in a fresh temporary sandbox, so the pictures show what a
// newcomer sees.
//
// The client's folders are found the way the wizard finds them, through the environment
// (HOME and XDG_*), which must already point into root; a location outside root is
// refused, so the demo can never write into a real home.
//
// Under root:
//   program/                   the program folder: settings.ini and QuorixData/ with
//                              Client/ and Ворно-Велта/ (the wizard's own file is copied
//                              here by the caller)
//   opt/Vorno/Client/VVelta.exe  the installed client (version 6.0.3.120, with an icon)
//   <first XDG_CONFIG_DIRS>/Vorno/HKLM.reg  the registry hive naming opt/Vorno
// and the client's data in the XDG data folders and in Documents/Ворно-Велта/.

#include <QString>

struct TDemoSandbox
{
    QString Root; // without a trailing "/"
    QString ProgramFolder; // the wizard's program folder, with a trailing "/"
    QString InstallFolder; // the client's installation folder, with a trailing "/"
    QString CommonFolder; // the client's common data folder (package tree 0), trailing "/"
    QString DocumentsFolder; // the client's documents folder (package tree 1), trailing "/"
    QString SettingsFolder; // the client's settings folder, with a trailing "/"
};

// Writes the demo's world into root (which must exist). Raises Exception when a
// location lies outside root or a file cannot be written.
TDemoSandbox MakeDemoSandbox(const QString &root);
