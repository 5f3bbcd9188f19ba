// A package folder's linkname.txt: its first line names the desktop entry of the
// folder. Whatever it holds, an accepted name gives one entry directly inside the
// desktop folder, pointing at the folder, and a refused name gives none.
#include "Common.Exceptions.h"
#include "Common.StringList.h"
#include "Common.SysUtils.h"
#include "Folders.h"
#include "FuzzSupport.h"
#include "ShellLink.h"
#include "UpdateEngine.h"

#include <QDir>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const QString home = FuzzScratchDir() + QStringLiteral("/home");
    QDir().mkpath(home + QStringLiteral("/Desktop"));
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString file = FuzzWriteFile(QStringLiteral("linkname.txt"), FuzzBytes(data, size));
    TStringList lines;
    try {
        lines.LoadFromFile(file, TTextEncoding::Utf8OrAnsi);
    } catch (const Exception &) {
        return 0;
    }
    if (lines.Count() == 0 || IsEmptyString(lines[0], true))
        return 0;
    const QString name = lines[0];
    const QString desktop = PlatformDesktopFolder();
    const QString target = FuzzScratchDir() + QStringLiteral("/Папка");
    QString linkFile;
    try {
        linkFile = TUpdateEngine::FreeShortCutFile(name, target, {});
    } catch (const Exception &) {
        // Refused: nothing may have been written.
        if (!QDir(desktop).isEmpty())
            std::abort();
        return 0;
    }
    if (QFileInfo(linkFile).absolutePath() != desktop)
        std::abort();
    try {
        if (PlatformSaveShellLink(linkFile, target, name, false)) {
            if (PlatformReadShellLinkTarget(linkFile) != target)
                std::abort();
        }
    } catch (const Exception &) { }
    QDir(desktop).removeRecursively();
    QDir().mkpath(desktop);
    return 0;
}
