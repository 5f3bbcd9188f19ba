#pragma once

// Desktop shortcuts. On this desktop a shortcut is a freedesktop desktop entry
// "<name>.desktop" of type Link whose URL is the target's file:// address; it is made
// executable (desktops launch only entries so marked) and, where the gio tool is
// installed, marked trusted as well.

#include <QString>

// The extension of a shortcut file, with its dot.
QString PlatformShellLinkExtension();

// True when name can be used as the file name of a shortcut inside a folder: not
// empty, not "." or "..", no "/" and no NUL character.
bool PlatformIsPlainFileName(const QString &name);

// The text of the desktop entry for target: Name= is displayName, Icon= the icon of
// the target's kind (a folder, or the file's type by its name).
QByteArray PlatformShellLinkText(const QString &target, const QString &displayName);

// Writes the shortcut file linkFile pointing at target; the file appears complete or
// not at all. With replace, a file of that name is replaced (a symbolic link there is
// replaced itself, never followed); without, an existing name (of any kind) is left
// alone and the answer is false. Raises EOSError when it cannot be written.
bool PlatformSaveShellLink(const QString &linkFile, const QString &target,
                           const QString &displayName, bool replace = true);

// Whether linkFile is a regular file holding exactly the entry PlatformShellLinkText
// gives for target and displayName (links not followed, nothing but a regular file opened).
bool PlatformShellLinkMatches(const QString &linkFile, const QString &target,
                              const QString &displayName);

// What a shortcut file points at: the local path of its URL, or an empty string
// when the file is no readable link entry.
QString PlatformReadShellLinkTarget(const QString &linkFile);
