/*
 * Reads the settings.ini beside the program file into TPackageSettings and finds the package's two
 * trees under the program folder. PackageRoot and PackageExists look names up regardless of letter
 * case. ReadSettings fills the show-dialog flags, the lists of automatic links and connections and
 * the external file extensions. It keeps only list values that name something present in the
 * document tree, stored in normalised form. IsAutoLink and IsAutoConnection then answer by exact
 * match against those stored values.
 */
#include "PackageSettings.h"

#include "Common.SysUtils.h"
#include "IniReader.h"
#include "PathCase.h"
#include "Vv.DocSite.h"

#include <QFileInfo>

// Both paths are relative to the program folder and end with "/", so file names join on directly.
const QString PackageClientTree = QStringLiteral("QuorixData/Client/");
const QString PackageDocumentTree = QStringLiteral("QuorixData/Ворно-Велта/");

namespace {

const QString SettingsFileName = QStringLiteral("settings.ini");

// Relative paths here use "/"; the settings file writes them with "\".
QString FromSettingsPath(const QString &value)
{
    QString path = value;
    path.replace(u'\\', u'/');
    return path;
}

// The match is exact and case-sensitive, so callers must pass values in the normalised form
// ReadSettings stored.
bool ListHas(const TStringList &list, const QString &value)
{
    for (int i = 0; i < list.Count(); ++i) {
        if (list.Strings(i) == value)
            return true;
    }
    return false;
}

} // namespace

// Tag 0 selects the client tree; any other tag selects the document tree. When nothing matches,
// the path as written is returned under ProgramFolder, so callers always get a path, ending with
// "/", even for an absent tree.
QString PackageRoot(const QString &ProgramFolder, int TreeTag)
{
    const QString relative = TreeTag == 0 ? PackageClientTree : PackageDocumentTree;
    const QString found = FindPathIgnoringCase(ProgramFolder, relative);
    return found.isEmpty() ? ProgramFolder + relative : IncludeTrailingPathDelimiter(found);
}

bool PackageExists(const QString &ProgramFolder)
{
    return FolderExistsIgnoringCase(ProgramFolder, PackageClientTree.section(u'/', 0, 0))
        || FileExistsIgnoringCase(ProgramFolder, SettingsFileName);
}

TPackageSettings::TPackageSettings()
    : AutoLinks(std::make_unique<TStringList>()), AutoConnections(std::make_unique<TStringList>())
{ }

void TPackageSettings::ReadSettings(const QString &ProgramFolder)
{
    // The flags are reset to true on every call. The lists and ExternalFileExts are touched only
    // once a settings file has loaded.
    ShowLinksDialog = true;
    ShowConnectionsDialog = true;

    // Names beside the program file are matched regardless of letter case, as the
    // package was made for a file system that ignores it.
    const QString settingsPath = FindPathIgnoringCase(ProgramFolder, SettingsFileName);
    // A missing settings.ini, or one that is not a regular file, leaves the defaults just set.
    if (settingsPath.isEmpty() || !QFileInfo(settingsPath).isFile())
        return;

    TIniReader ini;
    try {
        ini.LoadFromFile(settingsPath);
    } catch (const EIniFileError &e) {
        // An unreadable settings file counts as none: nothing is reported to the user.
        qWarning("%s", qUtf8Printable(e.Message()));
        return;
    }

    // Each flag defaults to true when the key is absent.
    ShowLinksDialog = ini.ReadBool(QStringLiteral("links"), QStringLiteral("showdialog"), true);
    ShowConnectionsDialog =
        ini.ReadBool(QStringLiteral("connections"), QStringLiteral("showdialog"), true);

    // Each key's own value counts, so a key name written twice keeps both values.
    const QList<TIniReader::TEntry> links = ini.ReadSectionValues(QStringLiteral("links"));
    // The keys are added in section order, so index i of the list matches links.at(i). Walking
    // backwards lets Delete(i) leave the entries not yet visited at their indexes. For example,
    // with three entries where the second names nothing: i=2 is set, i=1 is deleted, i=0 is set.
    AutoLinks->Clear();
    for (const TIniReader::TEntry &entry : links)
        AutoLinks->Add(entry.Key);
    for (int i = AutoLinks->Count() - 1; i >= 0; --i) {
        const QString value = FromSettingsPath(links.at(i).Value);
        // A file is stored as the converted value; a folder is stored with a trailing "/", so the
        // two forms stay distinct.
        if (FileExistsIgnoringCase(ProgramFolder, PackageDocumentTree + value))
            AutoLinks->SetStrings(i, value);
        else if (FolderExistsIgnoringCase(
                     ProgramFolder, PackageDocumentTree + IncludeTrailingPathDelimiter(value)))
            AutoLinks->SetStrings(i, IncludeTrailingPathDelimiter(value));
        else
            AutoLinks->Delete(i);
    }

    const QList<TIniReader::TEntry> connections =
        ini.ReadSectionValues(QStringLiteral("connections"));
    AutoConnections->Clear();
    for (const TIniReader::TEntry &entry : connections)
        AutoConnections->Add(entry.Key);
    for (int i = AutoConnections->Count() - 1; i >= 0; --i) {
        // The site value is kept exactly as written and matched case-insensitively. Every other
        // value gets "/" separators and, unless empty, a trailing "/", and survives only when such
        // a folder exists in the document tree.
        QString value = connections.at(i).Value;
        const bool isSite = SameText(value, DocSiteHost);
        if (!isSite)
            value = FromSettingsPath(value);
        if (!value.isEmpty() && !isSite)
            value = IncludeTrailingPathDelimiter(value);
        if (isSite)
            AutoConnections->SetStrings(i, value);
        else if (FolderExistsIgnoringCase(
                     ProgramFolder, PackageDocumentTree + IncludeTrailingPathDelimiter(value)))
            AutoConnections->SetStrings(i, value);
        else
            AutoConnections->Delete(i);
    }

    // The extensions are read as one raw string, empty when the key is absent.
    ExternalFileExts = ini.ReadString(QStringLiteral("CommonSettings.XML"),
                                      QStringLiteral("ExternalFileExts"), QString());
}

// The answer is an exact match against the stored forms, for example "Docs/Guide/" for a folder,
// not "Docs\Guide".
bool TPackageSettings::IsAutoLink(const QString &Value) const
{
    return ListHas(*AutoLinks, Value);
}

bool TPackageSettings::IsAutoConnection(const QString &Value) const
{
    return ListHas(*AutoConnections, Value);
}
