#pragma once

// Where the program, the user's and the machine's folders are on this desktop.
// Every location follows the environment (HOME, XDG_*, TMPDIR), so a test or the
// demo can redirect all of them into a sandbox.

#include <QString>

// Special-folder numbers understood by PlatformTryGetSpecialFolder.
constexpr int CSIDL_DESKTOP = 0x0000; // the desktop (same folder as CSIDL_DESKTOPDIRECTORY)
constexpr int CSIDL_PERSONAL = 0x0005; // the user's documents: XDG DocumentsLocation
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010; // the user's desktop: XDG DesktopLocation
constexpr int CSIDL_APPDATA = 0x001A; // the user's roaming data: $XDG_DATA_HOME
constexpr int CSIDL_COMMON_APPDATA = 0x0023; // data of all users: an entry of $XDG_DATA_DIRS

// The folder of the running program file, with a trailing "/" (or the override below).
QString PlatformProgramFolder();

// Makes PlatformProgramFolder() answer folder (a trailing "/" is added) while it lives,
// so that a test or a benchmark can play a program installed in another folder; the
// previous answer comes back afterwards.
class TProgramFolderOverride
{
public:
    explicit TProgramFolderOverride(const QString &folder);
    ~TProgramFolderOverride();
    TProgramFolderOverride(const TProgramFolderOverride &) = delete;
    TProgramFolderOverride &operator=(const TProgramFolderOverride &) = delete;

private:
    QString FPrevious;
};

// The folder for a special-folder number, without a trailing separator; the folder is
// not created. False for an unknown number or when the location cannot be determined.
// The data of all users may lie in any entry of $XDG_DATA_DIRS: wanted (a path relative
// to it, e.g. "Vendor/Program") picks the first entry that holds that folder; without
// it, or when none holds it, the answer is the first entry.
bool PlatformTryGetSpecialFolder(int csidl, QString &path, const QString &wanted = QString());

// The current user's desktop folder (XDG_DESKTOP_DIR via user-dirs.dirs), no trailing "/".
QString PlatformDesktopFolder();

// The folder for temporary files ($TMPDIR, else /tmp), without a trailing separator.
QString PlatformTempFolder();
