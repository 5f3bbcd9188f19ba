#pragma once

// A reader of the version resource (VS_VERSIONINFO) and the first icon group of a
// Portable Executable file. It works on the file's bytes alone and trusts none of
// them: every offset and length is checked against the file, so a truncated or
// malformed file, or one that is no PE at all, just has no version information.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>

// VS_FIXEDFILEINFO.
struct TPeFixedFileInfo
{
    quint32 Signature = 0; // 0xFEEF04BD
    quint32 StrucVersion = 0;
    quint32 FileVersionMS = 0;
    quint32 FileVersionLS = 0;
    quint32 ProductVersionMS = 0;
    quint32 ProductVersionLS = 0;
    quint32 FileFlagsMask = 0;
    quint32 FileFlags = 0;
    quint32 FileOS = 0;
    quint32 FileType = 0;
    quint32 FileSubtype = 0;
    quint32 FileDateMS = 0;
    quint32 FileDateLS = 0;
};

// One table of \StringFileInfo: its language key ("040904E4") and its name/text pairs
// in file order.
struct TPeStringTable
{
    QString Key;
    QList<QPair<QString, QString>> Strings;
};

class TPeVersionInfo
{
public:
    bool HasFixedInfo = false;
    TPeFixedFileInfo FixedInfo;
    QList<TPeStringTable> StringTables;
    // The raw bytes of \VarFileInfo\Translation (pairs of little-endian language and
    // code-page words); HasTranslation is false when the value is missing.
    bool HasTranslation = false;
    QByteArray Translation;

    // The text of \StringFileInfo\<tableKey>\<name>; keys and names compare without
    // regard to letter case. False when there is no such string.
    bool QueryString(const QString &tableKey, const QString &name, QString &value) const;
};

// Reads the version resource of the PE file fileName. False when the file cannot be
// read, is no PE or has no (readable) version resource.
bool PlatformReadPeVersionInfo(const QString &fileName, TPeVersionInfo &info);
// The same over the bytes of a file already in memory.
bool PlatformParsePeVersionInfo(const uchar *data, qint64 size, TPeVersionInfo &info);
bool PlatformParsePeVersionInfo(const QByteArray &bytes, TPeVersionInfo &info);

// The first icon group of the PE file as the bytes of a .ico file (all its images).
// False when the file has no icon group or it cannot be read whole.
bool PlatformReadPeIcon(const QString &fileName, QByteArray &icoImage);
bool PlatformExtractPeIcon(const QByteArray &bytes, QByteArray &icoImage);
