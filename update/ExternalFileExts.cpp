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
#include <QSaveFile>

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

// The system's error for Path: its code and text, and the file it is about.
[[noreturn]] void RaiseFileError(int Error, const QString &Path)
{
    if (Error == 0)
        Error = EIO;
    throw EOSError(Error,
                   EOSError(Error).Message() + QStringLiteral("\r\n\"") + EscapeControlChars(Path)
                       + u'"');
}

QByteArray ReadWhole(const QString &FileName)
{
    QFile file(FileName);
    errno = 0;
    if (!file.open(QIODevice::ReadOnly))
        RaiseFileError(errno, FileName);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        RaiseFileError(errno, FileName);
    return bytes;
}

// Replaces FileName with Bytes only once all of them are written.
bool WriteWhole(const QString &FileName, const QByteArray &Bytes)
{
    QSaveFile file(FileName);
    return file.open(QIODevice::WriteOnly) && file.write(Bytes) == Bytes.size() && file.commit();
}

// Creates Folder with its missing parents; the folders created, outermost first.
QStringList CreateFolders(const QString &Folder)
{
    QStringList missing;
    QString folder = QDir::cleanPath(Folder);
    while (!folder.isEmpty() && folder != u"/" && !QFileInfo(folder).exists()) {
        missing.prepend(folder);
        folder = QFileInfo(folder).path();
    }
    if (!missing.isEmpty() && !PlatformForceFolders(Folder))
        RaiseFileError(errno, Folder);
    return missing;
}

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

TExternalFileExtsUndo MergeExternalFileExts(const QString &ExternalFileExts,
                                            const QString &SavedCopy)
{
    TExternalFileExtsUndo undo;
    if (ExternalFileExts.isEmpty())
        return undo;
    TMerge merge;
    PrepareMerge(merge, ExternalFileExts);
    if (merge.Value.isEmpty())
        return undo;
    SetAttrStr(merge.Options, AttributeName, merge.Value);
    // The original is kept whole before the file changes, so that a cancel can put it back.
    if (QFileInfo::exists(merge.FileName)) {
        if (!SavedCopy.isEmpty()) {
            CreateFolders(QFileInfo(SavedCopy).path());
            const QByteArray original = ReadWhole(merge.FileName);
            errno = 0;
            if (!WriteWhole(SavedCopy, original))
                RaiseFileError(errno, SavedCopy);
            undo.SavedCopy = SavedCopy;
            undo.FileName = merge.FileName;
        }
    } else {
        undo.CreatedFolders = CreateFolders(QFileInfo(merge.FileName).path());
        undo.FileName = merge.FileName;
    }
    merge.Document.SaveToFile(merge.FileName);
    return undo;
}

bool UndoMergeExternalFileExts(const TExternalFileExtsUndo &Undo)
{
    if (Undo.FileName.isEmpty())
        return true;
    if (Undo.SavedCopy.isEmpty()) {
        QFile::remove(Undo.FileName);
        // Only folders left empty go (rmdir refuses the others).
        for (auto it = Undo.CreatedFolders.crbegin(); it != Undo.CreatedFolders.crend(); ++it)
            QDir().rmdir(*it);
        return !QFileInfo::exists(Undo.FileName);
    }
    QFile saved(Undo.SavedCopy);
    if (!saved.open(QIODevice::ReadOnly))
        return false;
    const QByteArray original = saved.readAll();
    saved.close();
    if (!WriteWhole(Undo.FileName, original))
        return false;
    QFile::remove(Undo.SavedCopy);
    return true;
}

QString MergedExternalFileExts(const QString &ExternalFileExts)
{
    if (ExternalFileExts.isEmpty())
        return QString();
    TMerge merge;
    PrepareMerge(merge, ExternalFileExts);
    return merge.Value;
}
