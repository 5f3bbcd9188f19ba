/*
 * Resolves a relative path one component at a time against the names on disk, and the two
 * existence checks test what kind of entry the resolved path is.
 */
#include "PathCase.h"

#include <QDir>
#include <QFileInfo>

QString FindPathIgnoringCase(const QString &base, const QString &relative)
{
    QString path = base;
    // The base is never matched by case, so a missing base ends the search at once.
    if (!QFileInfo::exists(path))
        return QString();
    const QStringList parts = relative.split(u'/');
    for (const QString &part : parts) {
        if (!path.endsWith(u'/'))
            path += u'/';
        if (part.isEmpty() || part == QStringLiteral(".") || part == QStringLiteral("..")) {
            path += part;
            continue;
        }
        if (QFileInfo::exists(path + part)) {
            path += part;
            continue;
        }
        // Sorted by name, so among case variants such as "A.txt" and "a.txt" the first in that
        // order is taken.
        const QStringList names = QDir(path).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        QString match;
        for (const QString &name : names) {
            if (name.compare(part, Qt::CaseInsensitive) == 0) {
                match = name;
                break;
            }
        }
        if (match.isEmpty())
            return QString();
        path += match;
    }
    // Checked again because "." and ".." components are appended unchecked.
    return QFileInfo::exists(path) ? path : QString();
}

bool FileExistsIgnoringCase(const QString &base, const QString &relative)
{
    const QString path = FindPathIgnoringCase(base, relative);
    return !path.isEmpty() && QFileInfo(path).isFile();
}

bool FolderExistsIgnoringCase(const QString &base, const QString &relative)
{
    const QString path = FindPathIgnoringCase(base, relative);
    return !path.isEmpty() && QFileInfo(path).isDir();
}
