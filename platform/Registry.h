#pragma once

// The read-only local-machine registry. On this desktop it is a text hive in the
// registry editor's export format ("Windows Registry Editor Version 5.00", UTF-8 or
// UTF-16LE with a byte-order mark), the file Vorno/HKLM.reg in the first folder of
// $XDG_CONFIG_DIRS (default /etc/xdg) that has one. Only keys under
// HKEY_LOCAL_MACHINE are seen; string ("name"="text", hex(1)/hex(2) as well) and
// dword ("name"=dword:0000001f) values are read; @ names the default value, which the
// functions below reach with an empty name. Key paths and value names compare
// without regard to letter case. Lines that cannot be read are skipped.

#include "Common.Exceptions.h"

#include <QString>

// The registry's data-type error: a value exists but is of another type.
QX_DECLARE_EXCEPTION(ERegistryException, Exception)

// The hive file in use, or an empty string when no folder has one.
QString PlatformRegistryHivePath();

// Reads the string value name of key (given without the root, such as
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\App"). False when the hive,
// the key or the value is missing; raises ERegistryException for a value of another
// type.
bool PlatformRegistryReadString(const QString &key, const QString &name, QString &value);

// The same for a dword value.
bool PlatformRegistryReadInteger(const QString &key, const QString &name, int &value);
