/*
 * Reads string and dword values from a registry hive stored as a text export file. Each query
 * finds the hive through PlatformRegistryHivePath, reads it whole, parses it into a map of key
 * paths to value maps, looks up one value and then discards the map, so nothing is kept between
 * calls. ParseHive walks the lines, ReadQuoted reads the quoted names, and ParseData turns each
 * data part into a typed TValue. The two public readers return false when the hive, key or value
 * is missing, and raise ERegistryException when the value is of the other kind.
 */
#include "Registry.h"

#include "Common.Encoding.h"
#include "Common.StringList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QtDebug>

#include <optional>

namespace {

const QString kHiveRelativePath = QStringLiteral("Vorno/HKLM.reg");
// A real hive of the uninstall information is a few kilobytes; anything this large is
// not one and is not loaded into memory.
constexpr qint64 kMaxHiveSize = 64 * 1024 * 1024;

// Other stands for values that exist but can be read neither as a string nor as a dword, such as
// binary data; either reader raises a type error for them.
enum class TValueKind { String, DWord, Other };

struct TValue
{
    TValueKind kind = TValueKind::Other;
    QString text;
    // A dword is kept as its 32 bits in an int, so dword:ffffffff reads as -1.
    int number = 0;
};

struct TKey
{
    QHash<QString, TValue> values; // by upper-cased name
};

using THive = QHash<QString, TKey>; // by upper-cased key path without the root

// Strips every leading and trailing backslash and upper-cases the rest, so "\Software\App\" and
// "SOFTWARE\APP" give the same map key "SOFTWARE\APP".
QString NormalizeKeyPath(QString path)
{
    while (path.startsWith(u'\\'))
        path.remove(0, 1);
    while (path.endsWith(u'\\'))
        path.chop(1);
    return path.toUpper();
}

// Reads a quoted string starting at text[pos] == '"' with the \\ and \" escapes;
// pos moves behind the closing quote. False when the quote is never closed.
bool ReadQuoted(const QString &text, qsizetype &pos, QString &out)
{
    out.clear();
    qsizetype i = pos + 1;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == u'"') {
            pos = i + 1;
            return true;
        }
        // A backslash before any other character, or at the very end, is kept as it stands, so
        // "C:\dir" reads unchanged.
        if (c == u'\\' && i + 1 < text.size()) {
            const QChar next = text.at(i + 1);
            if (next == u'\\' || next == u'"') {
                out += next;
                i += 2;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return false;
}

bool ParseHexNumber(QStringView digits, int maxDigits, quint64 &value)
{
    // maxDigits bounds the result: 8 digits always fit in 32 bits and 2 digits in a byte. An empty
    // digit string is rejected rather than read as zero.
    if (digits.isEmpty() || digits.size() > maxDigits)
        return false;
    value = 0;
    for (QChar c : digits) {
        // The digit's position in this string is its value, and the comparison ignores letter
        // case.
        const int d = QStringLiteral("0123456789abcdef").indexOf(c.toLower());
        if (d < 0)
            return false;
        value = value * 16 + d;
    }
    return true;
}

bool ParseHexBytes(QStringView list, QByteArray &bytes)
{
    bytes.clear();
    // Blanks are removed first, so "41, 00" and "41,00" read the same. A trailing comma leaves an
    // empty last item, which fails and rejects the whole value.
    const QString compact = list.toString().remove(u' ').remove(u'\t');
    if (compact.isEmpty())
        return true;
    for (const QString &item : compact.split(u',')) {
        quint64 b;
        if (!ParseHexNumber(item, 2, b))
            return false;
        bytes.append(static_cast<char>(b));
    }
    return true;
}

// The data part of a value line (after "="). Nothing when it cannot be read.
std::optional<TValue> ParseData(const QString &data)
{
    TValue value;
    if (data.startsWith(u'"')) {
        qsizetype pos = 0;
        // Anything after the closing quote other than blanks makes the line unreadable instead of
        // being ignored.
        if (!ReadQuoted(data, pos, value.text) || !data.mid(pos).trimmed().isEmpty())
            return std::nullopt;
        value.kind = TValueKind::String;
        return value;
    }
    if (data.startsWith(QStringLiteral("dword:"), Qt::CaseInsensitive)) {
        quint64 n;
        if (!ParseHexNumber(QStringView(data).mid(6).trimmed(), 8, n))
            return std::nullopt;
        value.kind = TValueKind::DWord;
        // The number is read as 32 bits, so "dword:0000001f" gives 31.
        value.number = static_cast<int>(static_cast<quint32>(n));
        return value;
    }
    if (data.startsWith(QStringLiteral("hex"), Qt::CaseInsensitive)) {
        quint64 type = 3; // REG_BINARY
        qsizetype colon = data.indexOf(u':');
        if (colon < 0)
            return std::nullopt;
        const QStringView head = QStringView(data).left(colon);
        // A head longer than "hex" must have the form hex(n), where n is the type in hex digits;
        // for "hex(2)" the digits are head.mid(4, 1) = "2". A plain "hex:" keeps type 3.
        if (head.size() > 3) {
            if (!head.endsWith(u')') || head.at(3) != u'('
                || !ParseHexNumber(head.mid(4, head.size() - 5), 8, type))
                return std::nullopt;
        }
        QByteArray bytes;
        if (!ParseHexBytes(QStringView(data).mid(colon + 1), bytes))
            return std::nullopt;
        if (type == 1 || type == 2) { // REG_SZ, REG_EXPAND_SZ in UTF-16LE
            // An odd trailing byte cannot form a UTF-16 unit and is dropped before decoding.
            if (bytes.size() % 2)
                bytes.chop(1);
            QString text = QStringDecoder(QStringDecoder::Utf16LE)(bytes);
            const qsizetype nul = text.indexOf(QChar(0));
            // Stored strings carry their terminating NUL. Text is cut at the first NUL, so
            // 41,00,42,00,00,00 gives "AB".
            if (nul >= 0)
                text.truncate(nul);
            value.kind = TValueKind::String;
            value.text = text;
        } else if (type == 4 && bytes.size() == 4) { // REG_DWORD
            value.kind = TValueKind::DWord;
            value.number = static_cast<int>(static_cast<quint32>(
                static_cast<quint8>(bytes[0]) | static_cast<quint8>(bytes[1]) << 8
                | static_cast<quint8>(bytes[2]) << 16
                | static_cast<quint32>(static_cast<quint8>(bytes[3])) << 24));
        } else {
            value.kind = TValueKind::Other;
        }
        return value;
    }
    return std::nullopt;
}

THive ParseHive(const QString &text)
{
    THive hive;
    // Lines end with CR LF, LF or CR.
    TStringList lineList;
    lineList.SetText(text);
    const QStringList lines = lineList.ToStringList();
    qsizetype i = 0;
    // The first line that is not blank names the format.
    while (i < lines.size() && lines.at(i).trimmed().isEmpty())
        ++i;
    if (i >= lines.size())
        return hive;
    const QString header = lines.at(i).trimmed();
    if (header != QLatin1String("Windows Registry Editor Version 5.00")
        && header != QLatin1String("REGEDIT4")) {
        qWarning("The registry hive has no known header; it is ignored");
        return hive;
    }
    ++i;

    TKey *current = nullptr;
    for (; i < lines.size(); ++i) {
        QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            // Any section line clears the current key first, so a malformed header, a deleted key
            // or a non-HKLM root stops later values from landing in the previous key.
            current = nullptr;
            if (!line.endsWith(u']'))
                continue;
            const QString path = line.mid(1, line.size() - 2);
            if (path.startsWith(u'-'))
                continue; // a key deletion: nothing to read under it
            const qsizetype slash = path.indexOf(u'\\');
            const QString root = slash < 0 ? path : path.left(slash);
            if (root.compare(QLatin1String("HKEY_LOCAL_MACHINE"), Qt::CaseInsensitive) != 0
                && root.compare(QLatin1String("HKLM"), Qt::CaseInsensitive) != 0)
                continue;
            // Asking the hash with [] creates the key or returns the existing one, so a key listed
            // twice merges its values. A bare [HKLM] maps to the empty path.
            current = &hive[NormalizeKeyPath(slash < 0 ? QString() : path.mid(slash + 1))];
            continue;
        }
        // Binary data runs on over lines that end with a backslash.
        while (line.endsWith(u'\\') && i + 1 < lines.size()) {
            line.chop(1);
            line += lines.at(++i).trimmed();
        }
        if (!current)
            continue;
        QString name;
        qsizetype pos = 0;
        // The default value @ keeps the empty name, which is how callers reach it.
        if (line.startsWith(u'@')) {
            pos = 1;
        } else if (line.startsWith(u'"')) {
            if (!ReadQuoted(line, pos, name))
                continue;
        } else {
            continue;
        }
        while (pos < line.size() && line.at(pos).isSpace())
            ++pos;
        if (pos >= line.size() || line.at(pos) != u'=')
            continue;
        const QString data = line.mid(pos + 1).trimmed();
        const QString valueKey = name.toUpper();
        // A "-" entry removes a value given earlier in the file. Otherwise a later line for the
        // same name replaces the earlier one through insert.
        if (data == QLatin1String("-")) {
            current->values.remove(valueKey);
            continue;
        }
        if (std::optional<TValue> value = ParseData(data))
            current->values.insert(valueKey, *value);
    }
    return hive;
}

std::optional<TValue> FindValue(const QString &key, const QString &name)
{
    // The hive is located and parsed again on every lookup, so edits to the file show up on the
    // next call.
    const QString path = PlatformRegistryHivePath();
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (file.size() > kMaxHiveSize) {
        qWarning("The registry hive %s is too large; it is ignored", qPrintable(path));
        return std::nullopt;
    }
    // Reading at most kMaxHiveSize bytes also caps the read if the file grows after the size
    // check.
    const QByteArray bytes = file.read(qMin(file.size(), kMaxHiveSize));
    const THive hive = ParseHive(DecodeText(bytes, TTextEncoding::Utf8));
    const auto k = hive.constFind(NormalizeKeyPath(key));
    if (k == hive.constEnd())
        return std::nullopt;
    const auto v = k->values.constFind(name.toUpper());
    if (v == k->values.constEnd())
        return std::nullopt;
    return *v;
}

[[noreturn]] void RaiseDataTypeError(const QString &name)
{
    throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
}

} // namespace

QString PlatformRegistryHivePath()
{
    // SkipEmptyParts means an unset variable and one holding only colons both fall back to
    // /etc/xdg.
    QStringList dirs = qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':', Qt::SkipEmptyParts);
    if (dirs.isEmpty())
        dirs << QStringLiteral("/etc/xdg");
    for (const QString &dir : std::as_const(dirs)) {
        // Relative entries are skipped; the first absolute folder that holds a regular file at
        // Vorno/HKLM.reg wins.
        if (!QDir::isAbsolutePath(dir))
            continue;
        const QString candidate = QDir(dir).filePath(kHiveRelativePath);
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return QString();
}

bool PlatformRegistryReadString(const QString &key, const QString &name, QString &value)
{
    const std::optional<TValue> found = FindValue(key, name);
    if (!found)
        return false;
    // A value that exists under the wrong kind raises instead of returning false, so callers can
    // tell "missing" from "wrong type". On false, value is left untouched.
    if (found->kind != TValueKind::String)
        RaiseDataTypeError(name);
    value = found->text;
    return true;
}

bool PlatformRegistryReadInteger(const QString &key, const QString &name, int &value)
{
    const std::optional<TValue> found = FindValue(key, name);
    if (!found)
        return false;
    if (found->kind != TValueKind::DWord)
        RaiseDataTypeError(name);
    value = found->number;
    return true;
}
