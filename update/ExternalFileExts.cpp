#include "ExternalFileExts.h"

#include "Common.Exceptions.h"
#include "Common.StringList.h"
#include "Common.SysUtils.h"
#include "Common.XMLUtils.h"
#include "FileOperations.h"
#include "PathCase.h"
#include "SysInfo.Core.Velta6.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

QString TrimBlanks(const QString &Text)
{
    qsizetype first = 0;
    qsizetype last = Text.size();
    while (first < last && Text.at(first).unicode() <= 0x20)
        ++first;
    while (last > first && Text.at(last - 1).unicode() <= 0x20)
        --last;
    return Text.mid(first, last - first);
}

QString ExternalFileExtsFile()
{
    // The client reads CommonSetting.xml; on this file system the same file may be
    // spelled in another letter case (CommonSetting.XML), and it is that file which is
    // merged into. A new file gets the client's own spelling.
    const TVelta6InformationClass &client = TVelta6Information::Class();
    const QString folder = IncludeTrailingPathDelimiter(client.CommonSettingFolder());
    const QString clientName = QFileInfo(client.CommonSettingFilename()).fileName();
    const QString existing = FindPathIgnoringCase(folder, clientName);
    return existing.isEmpty() ? folder + clientName : existing;
}

namespace {

// The client's settings file loaded (empty when it does not exist yet), its "Options"
// element, and the value the merge would give its attribute (empty: nothing to write).
struct TMerge
{
    QString FileName;
    TXMLDocument Document;
    TXMLNode Options;
    QString Value;
};

const QString AttributeName = QStringLiteral("ExternalFileExts");

void PrepareMerge(TMerge &Merge, const QString &ExternalFileExts)
{
    Merge.FileName = ExternalFileExtsFile();
    if (QFileInfo::exists(Merge.FileName))
        LoadXMLFile(Merge.Document, Merge.FileName);
    Merge.Options = Merge.Document.DocumentElement();
    if (!Merge.Options || !NodeNameEquals(Merge.Options, "Options"))
        Merge.Options = Merge.Document.CreateDocumentElement(QStringLiteral("Options"));

    QString Current;
    if (HasAttr(Merge.Options, AttributeName))
        Current = TrimBlanks(GetAttrText(Merge.Options, AttributeName));
    if (!Current.isEmpty())
        Current += u';';
    Current += TrimBlanks(ExternalFileExts);
    if (Current.isEmpty())
        return;

    TStringList items;
    items.SetDelimiter(u';');
    items.SetStrictDelimiter(true);
    items.SetDelimitedText(Current);
    // Sorted by the locale, letter case ignored; the first spelling met stays.
    TStringList merged;
    merged.SetSorted(true);
    merged.SetDuplicates(TDuplicates::dupIgnore);
    merged.SetDelimiter(u';');
    merged.SetStrictDelimiter(true);
    for (int i = 0; i < items.Count(); ++i) {
        const QString item = TrimBlanks(items[i]);
        if (!item.isEmpty())
            merged.Add(item);
    }
    // Nothing but blanks and separators: nothing to write.
    if (!merged.IsEmpty())
        Merge.Value = merged.DelimitedText();
}

} // namespace

QString MergeExternalFileExts(const QString &ExternalFileExts,
                              const std::function<void(const QString &FileName)> &BeforeWrite)
{
    if (ExternalFileExts.isEmpty())
        return QString();
    TMerge merge;
    PrepareMerge(merge, ExternalFileExts);
    if (merge.Value.isEmpty())
        return QString();
    SetAttrStr(merge.Options, AttributeName, merge.Value);
    if (BeforeWrite)
        BeforeWrite(merge.FileName);
    merge.Document.SaveToFile(merge.FileName);
    return merge.FileName;
}

QString MergedExternalFileExts(const QString &ExternalFileExts)
{
    if (ExternalFileExts.isEmpty())
        return QString();
    TMerge merge;
    PrepareMerge(merge, ExternalFileExts);
    return merge.Value;
}
