#pragma once

// A reader for small INI files such as the package's settings.ini.
//
// Format: "[section]" lines open a section, "key=value" lines belong to the section
// above them. Section and key names match regardless of letter case. Names and values
// lose their surrounding blanks; a value enclosed in one pair of double or single
// quotation marks loses them. Lines starting with ";" are comments; lines without "="
// and lines before the first section are ignored. A section that appears twice is one
// section (its keys in file order); a key that appears twice in a section is kept twice,
// and a lookup by name finds the first.
//
// Text: a byte-order mark selects UTF-16 (LE or BE) or UTF-8; without one the bytes
// are Windows-1251.

#include "Common.Exceptions.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

QX_DECLARE_EXCEPTION(EIniFileError, Exception)

class TIniReader
{
public:
    // Files larger than this are refused; a settings file is a few lines.
    static constexpr qint64 MaxFileSize = 1024 * 1024;

    struct TEntry
    {
        QString Key;
        QString Value;
    };

    // Reads the file; raises EIniFileError when it cannot be read or is too large.
    void LoadFromFile(const QString &fileName);
    void LoadFromBytes(const QByteArray &bytes);
    void LoadFromText(const QString &text);

    bool SectionExists(const QString &section) const;
    // The key names of the section, in file order (empty for a missing section).
    QStringList ReadSection(const QString &section) const;
    // The entries of the section, in file order.
    QList<TEntry> ReadSectionValues(const QString &section) const;
    // The value of the first key named key in the section, or defaultValue.
    QString ReadString(const QString &section, const QString &key,
                       const QString &defaultValue) const;
    // The value read as an integer: decimal, or hexadecimal after "0x" or "$"; 0 is
    // false and any other number true. An absent, empty or non-numeric value (or one
    // out of the 32-bit range) gives defaultValue.
    bool ReadBool(const QString &section, const QString &key, bool defaultValue) const;

    // The integer reading of ReadBool: true and the number when text is one.
    static bool TryParseInteger(const QString &text, qint64 &value);

private:
    struct TSection
    {
        QString Name;
        QList<TEntry> Entries;
    };
    const TSection *FindSection(const QString &section) const;

    QList<TSection> FSections;
};
