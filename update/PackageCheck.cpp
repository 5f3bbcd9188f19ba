/*
 * Decides whether a folder may be shipped as an update package and collects every reason it may
 * not, each a Russian sentence. CheckPackageFolder walks the whole folder with a TFolderCheck,
 * which records unreadable folders and files, invalid names, links and special files in its
 * Reasons and counts the readable files that fall in the two trees the engine installs.
 * CheckSettings then appends its own reasons to that same list. Only after both have run does the
 * count decide whether the package has nothing to install. Nothing is written.
 */
#include "PackageCheck.h"

#include "Common.Exceptions.h"
#include "Common.SysUtils.h"
#include "FileOperations.h"
#include "IniReader.h"
#include "PackageSettings.h"
#include "PathCase.h"
#include "Vv.DocSite.h"

#include <QFile>

#include <cerrno>

namespace {

const QString SettingsFileName = QStringLiteral("settings.ini");

// Guillemets set a path apart from the sentence around it, which matters for paths holding spaces.
QString Quoted(const QString &text)
{
    return QStringLiteral("«%1»").arg(text);
}

class TFolderCheck
{
public:
    // FTreeRoots holds the client tree (tag 0) and the document tree (tag 1) as PackageRoot finds
    // them under root, in the case found on disk. The root must end with "/", since every path
    // here is built by plain concatenation.
    explicit TFolderCheck(const QString &root)
        : FRoot(root), FTreeRoots {PackageRoot(root, 0), PackageRoot(root, 1)}
    { }

    // Walks Folder (relative RelPath, ending with "/" or empty); counts the files below
    // the package trees.
    void Walk(const QString &relPath)
    {
        TFolderListing listing;
        // errno is read at once, before any other call can change it. A folder that cannot be
        // listed stops only its own branch; the walk goes on with its siblings.
        if (!PlatformListFolder(FRoot + relPath, listing)) {
            // An empty relPath is the package folder itself, shown as ".".
            Reasons << QStringLiteral("%1: папку не удалось прочитать: %2")
                           .arg(Quoted(relPath.isEmpty() ? QStringLiteral(".") : relPath),
                                SysErrorMessage(errno));
            return;
        }
        for (const TFolderListing::TItem &item : listing.Items) {
            const QString rel = relPath + item.Name;
            // A name that is not valid UTF-8 is reported and its entry is not examined further, so
            // a folder with such a name is never descended into.
            if (!item.ValidName) {
                Reasons << QStringLiteral("%1: имя не в кодировке UTF-8").arg(Quoted(rel));
                continue;
            }
            // The kind is that of the entry itself. A link is reported and never followed, so
            // nothing outside the folder is walked or counted.
            switch (PlatformPathKind(FRoot + rel)) {
            case TPathKind::Folder:
                // The appended "/" makes children join as "sub/name", keeping every rel relative
                // to the root.
                Walk(rel + u'/');
                break;
            case TPathKind::File:
                CheckFile(rel);
                break;
            case TPathKind::Link:
                Reasons << QStringLiteral("%1: символическая ссылка").arg(Quoted(rel));
                break;
            case TPathKind::None:
                Reasons << QStringLiteral("%1: исчез во время проверки").arg(Quoted(rel));
                break;
            default:
                Reasons << QStringLiteral("%1: особый файл (канал, устройство или сокет)")
                               .arg(Quoted(rel));
                break;
            }
        }
    }

    // Opening the file is the whole readability test: nothing is read from it. A file that cannot
    // be opened is not counted, even when it lies in a package tree.
    void CheckFile(const QString &rel)
    {
        QFile file(FRoot + rel);
        if (!file.open(QIODevice::ReadOnly)) {
            Reasons << QStringLiteral("%1: файл не удалось прочитать: %2")
                           .arg(Quoted(rel), file.errorString());
            return;
        }
        if (InPackageTree(rel))
            ++FilesToInstall;
    }

    // Whether rel lies below one of the trees the engine installs, as the engine finds
    // them (any letter case); names starting with "." are never installed.
    bool InPackageTree(const QString &rel) const
    {
        // The comparison is case-sensitive against the roots as PackageRoot returned them. For
        // example, with a client root "/p/<client tree>" and a file at "<client
        // tree>lib/.cache/x", the remainder splits into "lib", ".cache" and "x". The ".cache" part
        // makes the result false. Only the parts below the tree root are tested for a leading dot.
        for (const QString &root : FTreeRoots) {
            if ((FRoot + rel).startsWith(root)) {
                const QStringList parts = (FRoot + rel).mid(root.size()).split(u'/');
                for (const QString &part : parts) {
                    if (part.startsWith(u'.'))
                        return false;
                }
                return true;
            }
        }
        return false;
    }

    // The walk fills this in folder-listing order, and CheckPackageFolder hands it to
    // CheckSettings, which appends after the walk's reasons.
    QStringList Reasons;
    // Only readable files inside a package tree with no dotted part count here. CheckPackageFolder
    // refuses the package when this stays at zero.
    int FilesToInstall = 0;

private:
    QString FRoot;
    QStringList FTreeRoots;
};

// The values of settings.ini that name paths of the documents' tree must name ones that
// are there: the engine drops the others without a word, so the vendor hears it here.
void CheckSettings(const QString &root, QStringList &reasons)
{
    // The name is matched regardless of letter case; the result is empty when nothing matches.
    const QString path = FindPathIgnoringCase(root, SettingsFileName);
    if (path.isEmpty()) {
        reasons << QStringLiteral("нет файла settings.ini");
        return;
    }
    if (PlatformPathKind(path) != TPathKind::File)
        return; // told by the walk
    TIniReader ini;
    try {
        // LoadFromFile reports failure by throwing EIniFileError, whose message becomes the
        // reason.
        ini.LoadFromFile(path);
    } catch (const EIniFileError &e) {
        reasons << QStringLiteral("settings.ini не читается: %1").arg(e.Message());
        return;
    }
    // Builds the location of a reason, for example "settings.ini, [links] guide=Docs\Guide",
    // keeping the value exactly as written.
    const auto where = [](const QString &section, const TIniReader::TEntry &entry) {
        return QStringLiteral("settings.ini, [%1] %2=%3").arg(section, entry.Key, entry.Value);
    };
    // "showdialog" says whether the page is shown; every other key names a path.
    const QString showDialog = QStringLiteral("showdialog");
    const QString links = QStringLiteral("links");
    // Each entry is checked on its own, so a key written twice has both of its values checked.
    // This mirrors TPackageSettings::ReadSettings, which drops the same entries.
    for (const TIniReader::TEntry &entry : ini.ReadSectionValues(links)) {
        if (SameText(entry.Key, showDialog))
            continue;
        const QString value = QString(entry.Value).replace(u'\\', u'/');
        // For example, "Docs\Guide" becomes "Docs/Guide". It passes when the document tree holds a
        // file "Docs/Guide" or a folder "Docs/Guide/", in any letter case.
        if (!FileExistsIgnoringCase(root, PackageDocumentTree + value)
            && !FolderExistsIgnoringCase(root,
                                         PackageDocumentTree + IncludeTrailingPathDelimiter(value)))
            reasons << QStringLiteral("%1: в %2 нет такого файла или папки")
                           .arg(where(links, entry), PackageDocumentTree);
    }
    const QString connections = QStringLiteral("connections");
    for (const TIniReader::TEntry &entry : ini.ReadSectionValues(connections)) {
        // In [connections] only folders count. A value equal to DocSiteHost (in any case) names
        // the site rather than a path, so it is not looked up.
        if (SameText(entry.Key, showDialog) || SameText(entry.Value, DocSiteHost))
            continue;
        const QString value = QString(entry.Value).replace(u'\\', u'/');
        if (!FolderExistsIgnoringCase(root,
                                      PackageDocumentTree + IncludeTrailingPathDelimiter(value)))
            reasons << QStringLiteral("%1: в %2 нет такой папки")
                           .arg(where(connections, entry), PackageDocumentTree);
    }
}

} // namespace

// The steps run in order: a non-folder gives one reason at once; otherwise the walk, then the
// settings check, then the count of installable files.
QStringList CheckPackageFolder(const QString &Folder)
{
    const QString root = IncludeTrailingPathDelimiter(Folder);
    // A Folder that is missing, a file or a link yields this single reason, and nothing else is
    // checked.
    if (PlatformPathKind(Folder) != TPathKind::Folder)
        return {QStringLiteral("%1: не папка").arg(Quoted(Folder))};
    TFolderCheck check(root);
    check.Walk(QString());
    CheckSettings(root, check.Reasons);
    // The count stays at zero when neither tree exists, or when they hold only unreadable files or
    // files under dotted names.
    if (check.FilesToInstall == 0)
        check.Reasons << QStringLiteral("в %1 и %2 нет ни одного файла для установки")
                             .arg(PackageClientTree, PackageDocumentTree);
    return check.Reasons;
}
