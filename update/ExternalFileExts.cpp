#include "ExternalFileExts.h"

#include "Common.StringList.h"
#include "Common.SysUtils.h"
#include "Common.XMLUtils.h"
#include "PathCase.h"
#include "SysInfo.Core.Velta6.h"

#include <QFileInfo>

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

void MergeExternalFileExts(const QString &ExternalFileExts)
{
    if (ExternalFileExts.isEmpty())
        return;

    // The client reads CommonSetting.xml; on this file system the same file may be
    // spelled in another letter case (CommonSetting.XML), and it is that file which is
    // merged into. A new file gets the client's own spelling.
    const TVelta6InformationClass &client = TVelta6Information::Class();
    const QString folder = IncludeTrailingPathDelimiter(client.CommonSettingFolder());
    const QString clientName = QFileInfo(client.CommonSettingFilename()).fileName();
    QString fileName = FindPathIgnoringCase(folder, clientName);
    if (fileName.isEmpty())
        fileName = folder + clientName;

    TXMLDocument document;
    if (QFileInfo::exists(fileName))
        LoadXMLFile(document, fileName);
    TXMLNode options = document.DocumentElement();
    if (!options || !NodeNameEquals(options, "Options"))
        options = document.CreateDocumentElement(QStringLiteral("Options"));

    const QString attribute = QStringLiteral("ExternalFileExts");
    QString Current;
    if (HasAttr(options, attribute))
        Current = TrimBlanks(GetAttrText(options, attribute));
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
    if (merged.IsEmpty())
        return;

    SetAttrStr(options, attribute, merged.DelimitedText());
    document.SaveToFile(fileName);
}
