#include "Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString WithoutTrailingSeparator(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// $XDG_DATA_DIRS as the XDG base directory rules read it: relative entries are
// ignored and an unset or empty variable means /usr/local/share:/usr/share.
QStringList SystemDataDirs()
{
    QStringList result;
    const QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    for (const QString &entry : dirs.split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(entry))
            result << WithoutTrailingSeparator(QDir::cleanPath(entry));
    }
    if (result.isEmpty())
        result << QStringLiteral("/usr/local/share") << QStringLiteral("/usr/share");
    return result;
}

// Desktop sessions put the user's own and Flatpak's folders before the system's, so
// the first entry is rarely where a program installed for every user keeps its data:
// the first entry that holds the folder asked for wins, the first entry otherwise.
QString SystemDataDirHolding(const QString &wanted)
{
    const QStringList dirs = SystemDataDirs();
    if (!wanted.isEmpty()) {
        for (const QString &dir : dirs) {
            if (QFileInfo(dir + u'/' + wanted).isDir())
                return dir;
        }
    }
    return dirs.first();
}

// Set while a TProgramFolderOverride lives; empty otherwise.
QString &ProgramFolderOverride()
{
    static QString folder;
    return folder;
}

} // namespace

TProgramFolderOverride::TProgramFolderOverride(const QString &folder)
    : FPrevious(ProgramFolderOverride())
{
    ProgramFolderOverride() = folder.endsWith(u'/') ? folder : folder + u'/';
}

TProgramFolderOverride::~TProgramFolderOverride()
{
    ProgramFolderOverride() = FPrevious;
}

QString PlatformProgramFolder()
{
    if (!ProgramFolderOverride().isEmpty())
        return ProgramFolderOverride();
    QString dir;
    if (QCoreApplication::instance())
        dir = QCoreApplication::applicationDirPath();
    else
        dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

bool PlatformTryGetSpecialFolder(int csidl, QString &path, const QString &wanted)
{
    QString result;
    switch (csidl) {
    case CSIDL_PERSONAL:
        result = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        break;
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
        result = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        break;
    case CSIDL_APPDATA:
        result = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        break;
    case CSIDL_COMMON_APPDATA:
        result = SystemDataDirHolding(wanted);
        break;
    default:
        return false;
    }
    if (result.isEmpty())
        return false;
    path = WithoutTrailingSeparator(result);
    return true;
}

QString PlatformDesktopFolder()
{
    QString path;
    PlatformTryGetSpecialFolder(CSIDL_DESKTOPDIRECTORY, path);
    return path;
}

QString PlatformTempFolder()
{
    return WithoutTrailingSeparator(QDir::tempPath());
}
