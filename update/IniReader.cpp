/*
 * Parses small INI text into an ordered list of sections, each holding its key/value entries in
 * file order. LoadFromFile checks the size, reads the bytes and hands them to LoadFromBytes, which
 * decodes them and passes the text to LoadFromText. LoadFromText clears all earlier sections
 * first, so every load replaces the previous one; a file refused by LoadFromFile throws before
 * that point and leaves the old content in place. Every lookup is a linear, case-insensitive
 * search through FindSection, and ReadBool builds on ReadString and TryParseInteger.
 */
#include "IniReader.h"

#include "Common.Encoding.h"

#include <QFile>
#include <QRegularExpression>

#include <cctype>

namespace {

// Only a matching pair is stripped: "'abc'" gives abc, while "\"abc'" and a lone "\"" (size 1)
// come back unchanged.
QString Unquoted(const QString &value)
{
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == u'"' || first == u'\'') && value.back() == first)
            return value.mid(1, value.size() - 2);
    }
    return value;
}

bool SameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

void TIniReader::LoadFromFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EIniFileError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    // The size is checked before reading so an oversized file is refused without loading it.
    if (file.size() > MaxFileSize)
        throw EIniFileError(
            QStringLiteral("File \"%1\" is too large for a settings file (%2 bytes)")
                .arg(fileName, QString::number(file.size())));
    // One byte more than the limit is requested, so a file that grew past the limit after the size
    // check is still caught by the next test.
    const QByteArray bytes = file.read(MaxFileSize + 1);
    if (bytes.size() > MaxFileSize)
        throw EIniFileError(
            QStringLiteral("File \"%1\" is too large for a settings file").arg(fileName));
    // A read that failed partway can still return bytes, so the device error is checked separately
    // from the byte count.
    if (file.error() != QFileDevice::NoError)
        throw EIniFileError(
            QStringLiteral("Cannot read file \"%1\". %2").arg(fileName, file.errorString()));
    LoadFromBytes(bytes);
}

void TIniReader::LoadFromBytes(const QByteArray &bytes)
{
    LoadFromText(DecodeText(bytes, TTextEncoding::Utf8OrAnsi));
}

void TIniReader::LoadFromText(const QString &text)
{
    FSections.clear();
    TSection *current = nullptr;
    // "\r\n" is listed first so it counts as one break. The empty lines any split leaves behind
    // are skipped below anyway.
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (const QString &rawLine : lines) {
        const QString line = rawLine.trimmed();
        // Comments are recognised only after trimming, so an indented ";" line is a comment too.
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            const qsizetype close = line.indexOf(u']');
            // Text after "]" is ignored, and a missing "]" takes the rest of the line: "[ab]" has
            // close 3 and gives mid(1, 2) = "ab", while "[abc" gives "abc".
            const QString name = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
            current = nullptr;
            // A section name seen again reuses the earlier section, so its later keys are appended
            // to the same entry list.
            for (TSection &section : FSections) {
                if (SameName(section.Name, name)) {
                    current = &section;
                    break;
                }
            }
            if (!current) {
                FSections.append(TSection {name, {}});
                // The pointer is taken after append, which may move the list's elements; it stays
                // valid because only the entries of that section change until the next header.
                current = &FSections.last();
            }
            continue;
        }
        // The first "=" splits the line, so "a=b=c" gives key a and value "b=c".
        const qsizetype eq = line.indexOf(u'=');
        // Key lines before any section header, and lines without "=", are dropped.
        if (!current || eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        if (key.isEmpty())
            continue;
        // Trimming happens before unquoting, so key= " x " keeps the blanks inside the quotes and
        // yields " x ".
        current->Entries.append(TEntry {key, Unquoted(line.mid(eq + 1).trimmed())});
    }
}

// LoadFromText merges duplicate names, so at most one section can match.
const TIniReader::TSection *TIniReader::FindSection(const QString &section) const
{
    for (const TSection &s : FSections) {
        if (SameName(s.Name, section))
            return &s;
    }
    return nullptr;
}

bool TIniReader::SectionExists(const QString &section) const
{
    return FindSection(section) != nullptr;
}

QStringList TIniReader::ReadSection(const QString &section) const
{
    QStringList keys;
    for (const TEntry &entry : ReadSectionValues(section))
        keys.append(entry.Key);
    return keys;
}

QList<TIniReader::TEntry> TIniReader::ReadSectionValues(const QString &section) const
{
    const TSection *s = FindSection(section);
    return s ? s->Entries : QList<TEntry>();
}

QString TIniReader::ReadString(const QString &section, const QString &key,
                               const QString &defaultValue) const
{
    if (const TSection *s = FindSection(section)) {
        // The first key that matches wins; later duplicates are reachable only through
        // ReadSectionValues.
        for (const TEntry &entry : s->Entries) {
            if (SameName(entry.Key, key))
                return entry.Value;
        }
    }
    return defaultValue;
}

// An optional sign comes first, then an optional "$" or "0x" prefix: "-$10" gives base 16,
// magnitude 16 and the value -16.
bool TIniReader::TryParseInteger(const QString &text, qint64 &value)
{
    QString digits = text.trimmed();
    bool negative = false;
    if (digits.startsWith(u'-') || digits.startsWith(u'+')) {
        negative = digits.front() == u'-';
        digits.remove(0, 1);
    }
    int base = 10;
    if (digits.startsWith(u'$')) {
        base = 16;
        digits.remove(0, 1);
    } else if (digits.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)) {
        base = 16;
        digits.remove(0, 2);
    }
    // "", "-" and "0x" all leave no digits and are rejected.
    if (digits.isEmpty())
        return false;
    for (QChar c : digits) {
        // Each character must be an ASCII digit of the chosen base, so inner blanks or non-ASCII
        // digits are rejected here, before toULongLong sees them.
        const bool ok =
            base == 10 ? (c >= u'0' && c <= u'9') : std::isxdigit(c.unicode()) && c.unicode() < 128;
        if (!ok)
            return false;
    }
    bool ok = false;
    const qulonglong magnitude = digits.toULongLong(&ok, base);
    if (!ok)
        return false;
    // Decimal numbers are 32-bit signed; hexadecimal ones may use all 32 bits.
    const qulonglong limit =
        base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    // For example, "2147483648" fails, while "-2147483648" and "0xFFFFFFFF" (4294967295) pass.
    if (magnitude > limit)
        return false;
    value = negative ? -qint64(magnitude) : qint64(magnitude);
    return true;
}

bool TIniReader::ReadBool(const QString &section, const QString &key, bool defaultValue) const
{
    qint64 number = 0;
    // A missing key yields an empty string, which fails to parse and so gives defaultValue; "0"
    // gives false and "yes" gives defaultValue.
    if (!TryParseInteger(ReadString(section, key, QString()), number))
        return defaultValue;
    return number != 0;
}
