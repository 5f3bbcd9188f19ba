#pragma once

// An installed client 6 inside a test sandbox: the uninstall key of the registry hive
// names an installation folder whose Client/VVelta.exe carries a version resource.

#include "PeWriter.h"
#include "Sandbox.h"

#include <QString>

// Registers the client in sandbox (installation folder <root>/opt/Vorno) with a program
// file of the given major version; returns the installation folder.
inline QString InstallClient(TSandbox &sandbox, int major = 6)
{
    const QString folder = sandbox.Path(QStringLiteral("opt/Vorno"));
    WritePeWithVersion(folder + QStringLiteral("/Client/VVelta.exe"), major, 0, 3, 120);
    sandbox.WriteRegistryHive(TSandbox::RegText(
        {{QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
                         "Uninstall\\{5C1E7A30-2B4D-4F19-8E63-A7D20F4B9C11}_is1"),
          {{QStringLiteral("InstallLocation"), TSandbox::RegString(folder)}}}}));
    return folder;
}
