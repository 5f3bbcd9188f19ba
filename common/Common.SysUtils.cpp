/*
 * Implements the common library's general routines: reading a file's version resource into plain
 * fields, string search, replace, join and escape, an ISO 8601 reader, special folders and file
 * listing, a growable UTF-16 buffer, code page 866 conversion, and small system probes.
 * Case-insensitive search and replace rely on UpperSameLength, which keeps every character at its
 * index, so positions found in an upper-cased copy can slice the original text. StringReplaceFast
 * and TStringUtils::Join build their results in TFastStringBuffer. Temp and special folders, the
 * registry, the command line and version resources come from Platform* routines, and this file
 * only shapes their results.
 */
#include "Common.SysUtils.h"

#include "CommandLine.h"
#include "Common.Encoding.h"
#include "PeVersionInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <array>
#include <cerrno>
#include <climits>
#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

IObjectDestroyer::~IObjectDestroyer() = default;

QString SysUtilsDetail::DemangledTypeName(const std::type_info &type)
{
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer and sets status to 0 on success; on any other
    // status the mangled name is shown as it is. free(nullptr) does nothing, so the buffer is
    // freed without a check.
    char *name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    const QString result = QString::fromLatin1(status == 0 && name ? name : type.name());
    free(name);
    return result;
}

void SysUtilsDetail::ScopedGuardQueried()
{
    // Called by TScopedObjectGuard::QueryInterface for any interface other than IObjectDestroyer.
    // The header declares it [[noreturn]], so AssertionFailure must not return.
    AssertionFailure(QString(), QStringLiteral("lib\\Common\\Common.SysUtils"), 3380);
}

void SysUtilsDetail::ScopedGuardReferencedTwice()
{
    // Called by TScopedObjectGuard::Reference while an earlier reference to the same guard is
    // still alive.
    AssertionFailure(QStringLiteral("Нафиг две ссылки на один и тот же объект, сидящий на "
                                    "стеке?? Хотим стек порушить?"),
                     QStringLiteral("lib\\Common\\Common.SysUtils"), 3386);
}

namespace {

// Upper case one UTF-16 unit (or surrogate pair) at a time, so that positions in the
// result are positions in the original: the full mappings of QString::toUpper() can
// make a text longer ("ß" -> "SS").
QString UpperSameLength(const QString &s)
{
    // The edits go through data() on a copy, so the caller's string is untouched and the result
    // has the same length.
    QString result = s;
    QChar *p = result.data();
    const qsizetype n = result.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i].isHighSurrogate() && i + 1 < n && p[i + 1].isLowSurrogate()) {
            const char32_t upper = QChar::toUpper(QChar::surrogateToUcs4(p[i], p[i + 1]));
            // The pair is replaced only when the upper-case form still needs a pair. A form that
            // would fit one unit keeps the original pair, so the length never changes.
            if (QChar::requiresSurrogates(upper)) {
                p[i] = QChar(QChar::highSurrogate(upper));
                p[i + 1] = QChar(QChar::lowSurrogate(upper));
            }
            ++i;
            continue;
        }
        const char32_t upper = QChar::toUpper(p[i].unicode());
        // For the same reason, a BMP unit whose upper-case form lies beyond U+FFFF keeps its
        // original value.
        if (!QChar::requiresSurrogates(upper))
            p[i] = QChar(static_cast<char16_t>(upper));
    }
    return result;
}

bool IsBlank(QChar c)
{
    // Every unit up to U+0020 counts as blank, NUL and the space included.
    return c.unicode() <= 0x20;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Version information

void TDigitalFileVersionInfo::ReadFromFile(const QString &fileName)
{
    // Uses the full reader, which resets its fields first, so a file without a version resource
    // yields 0.0.0.0.
    TFileVersionInfo info;
    info.ReadFromFile(fileName);
    *this = info.DigitalFileVersion;
}

TDigitalFileVersionInfo TDigitalFileVersionInfo::FromFile(const QString &fileName)
{
    TDigitalFileVersionInfo v;
    v.ReadFromFile(fileName);
    return v;
}

QString TDigitalFileVersionInfo::ShortVerAsString() const
{
    return QStringLiteral("%1.%2.%3").arg(Major).arg(Minor).arg(Release);
}

QString TDigitalFileVersionInfo::FullVerAsString() const
{
    return QStringLiteral("%1.%2.%3.%4").arg(Major).arg(Minor).arg(Release).arg(Build);
}

void TFileVersionInfo::ReadFromFile(const QString &fileName)
{
    *this = TFileVersionInfo();
    // When the platform cannot read the resource, nothing is filled: after the reset every string
    // is empty, FileSize is 0 and ModifiedDate is null.
    TPeVersionInfo resource;
    if (!PlatformReadPeVersionInfo(fileName, resource))
        return;

    static const QString kDefaultKey = QStringLiteral("040904E4");
    QString key = kDefaultKey;
    // Translation holds little-endian language and code page words. With fewer than four bytes,
    // the default key stays.
    if (resource.HasTranslation && resource.Translation.size() >= 4) {
        const auto *t = reinterpret_cast<const uchar *>(resource.Translation.constData());
        // Example: bytes 19 04 E3 04 give language 0x0419 and code page 0x04E3, so key becomes
        // "041904E3", each word zero-padded to four upper-case hex digits.
        const unsigned language = t[0] | t[1] << 8;
        const unsigned codePage = t[2] | t[3] << 8;
        key = QStringLiteral("%1%2")
                  .arg(language, 4, 16, QLatin1Char('0'))
                  .arg(codePage, 4, 16, QLatin1Char('0'))
                  .toUpper();
        // LanguageInfo is set only from a translation entry, never from the default key.
        LanguageInfo = key;
    }

    const TPeFixedFileInfo &fixed = resource.FixedInfo;
    // Each 32-bit half holds two 16-bit numbers, high word first. FileVersionMS 0x00020005 gives
    // Major 2, Minor 5.
    DigitalFileVersion.Major = static_cast<int>(fixed.FileVersionMS >> 16);
    DigitalFileVersion.Minor = static_cast<int>(fixed.FileVersionMS & 0xFFFF);
    DigitalFileVersion.Release = static_cast<int>(fixed.FileVersionLS >> 16);
    DigitalFileVersion.Build = static_cast<int>(fixed.FileVersionLS & 0xFFFF);
    // FileVersion is built from the fixed numbers, not read from the string table.
    FileVersion = DigitalFileVersion.FullVerAsString();

    // An empty text counts as not found, so the default table or "n/a" fills in.
    auto text = [&](const QString &name) {
        QString value;
        if (resource.QueryString(key, name, value) && !value.isEmpty())
            return value;
        // The default table is tried only when it differs from the key already tried.
        if (key != kDefaultKey && resource.QueryString(kDefaultKey, name, value)
            && !value.isEmpty())
            return value;
        return QStringLiteral("n/a");
    };
    CompanyName = text(QStringLiteral("CompanyName"));
    FileDescription = text(QStringLiteral("FileDescription"));
    InternalName = text(QStringLiteral("InternalName"));
    LegalCopyRight = text(QStringLiteral("LegalCopyright"));
    LegalTradeMark = text(QStringLiteral("LegalTrademark"));
    OriginalFileName = text(QStringLiteral("OriginalFilename"));
    ProductName = text(QStringLiteral("ProductName"));
    ProductVersion = text(QStringLiteral("ProductVersion"));
    Comments = text(QStringLiteral("Comments"));

    const QFileInfo entry(fileName);
    // A size past INT_MAX is clamped, so the int field never wraps.
    FileSize = static_cast<int>(qMin<qint64>(entry.size(), INT_MAX));
    ModifiedDate = entry.lastModified().toLocalTime();
}

// ---------------------------------------------------------------------------------------
// Free routines

QString NewGUIDString(bool withBraces)
{
    // A null UUID means creation failed and is raised as EAPICallError instead of returned.
    const QUuid id = QUuid::createUuid();
    if (id.isNull())
        throw EAPICallError(QStringLiteral("Cannot create a unique identifier"));
    return id.toString(withBraces ? QUuid::WithBraces : QUuid::Id128).toUpper();
}

bool SameText(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        // Only ASCII a to z are folded. Any other unit must match exactly, so "Path" equals "PATH"
        // but "é" does not equal "É".
        if (x >= u'a' && x <= u'z')
            x -= u'a' - u'A';
        if (y >= u'a' && y <= u'z')
            y -= u'a' - u'A';
        if (x != y)
            return false;
    }
    return true;
}

QString IncludeTrailingPathDelimiter(const QString &path)
{
    // An empty path does not end with '/', so it becomes "/".
    return path.endsWith(u'/') ? path : path + u'/';
}

namespace {

bool NeedsEscape(char16_t c)
{
    // The left-to-right and right-to-left marks U+200E and U+200F are escaped as well.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029
        || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E
        || c == 0x200F;
}

void AppendEscaped(QString &out, char16_t c)
{
    switch (c) {
    case u'\n':
        out += QLatin1String("\\n");
        return;
    case u'\r':
        out += QLatin1String("\\r");
        return;
    case u'\t':
        out += QLatin1String("\\t");
        return;
    default:
        break;
    }
    out += c < 0x100 ? QLatin1String("\\x") : QLatin1String("\\u");
    out += QString::number(c, 16).toUpper().rightJustified(c < 0x100 ? 2 : 4, u'0');
}

} // namespace

QString EscapeControlChars(const QString &text)
{
    return EscapeControlChars(text, -1);
}

QString EscapeControlChars(const QString &text, qsizetype maxChars)
{
    QString result;
    // With a limit, one unit beyond maxChars is reserved, because the loop stops only after the
    // result exceeds the limit.
    result.reserve(maxChars >= 0 ? qMin(text.size(), maxChars + 1) : text.size());
    // A text far longer than maxChars is read only up to its cut.
    for (qsizetype i = 0; i < text.size() && (maxChars < 0 || result.size() <= maxChars); ++i) {
        const char16_t c = text.at(i).unicode();
        if (NeedsEscape(c))
            AppendEscaped(result, c);
        else
            result += QChar(c);
    }
    // Example: maxChars 5 and "abcdefgh" stop the loop at "abcdef". It is cut to four units and
    // the ellipsis is added, giving "abcd…", five units. A result of exactly maxChars units is not
    // cut.
    if (maxChars >= 0 && result.size() > maxChars) {
        result.truncate(qMax<qsizetype>(0, maxChars - 1));
        // Never half a surrogate pair before the mark.
        if (!result.isEmpty() && result.back().isHighSurrogate())
            result.chop(1);
        result += QChar(0x2026);
    }
    return result;
}

bool IsEmptyString(const QString &s, bool trimFirst)
{
    if (!trimFirst)
        return s.isEmpty();
    // With trimming, the string is empty when every unit is blank, the same as trimming both ends
    // and testing what is left.
    for (QChar c : s)
        if (!IsBlank(c))
            return false;
    return true;
}

int IndexOfStr(const QString &s, const QStringList &values, bool caseSensitive)
{
    // Without case, both sides are upper-cased with toUpper and then compared with
    // localeAwareCompare. A match is therefore whatever the locale's comparison reports as equal,
    // and the first one wins.
    const QString key = caseSensitive ? s : s.toUpper();
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QString &v = values.at(i);
        if (QString::localeAwareCompare(key, caseSensitive ? v : v.toUpper()) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

int PosText(const QString &subStr, const QString &s)
{
    if (subStr.isEmpty())
        return 0;
    // indexOf's -1 for a miss becomes 0, and a hit at index 3 becomes 4. The index found in the
    // upper-cased s is valid for s itself.
    return static_cast<int>(UpperSameLength(s).indexOf(UpperSameLength(subStr))) + 1;
}

QString StringReplaceFast(const QString &s, const QString &oldPattern, const QString &newPattern,
                          TReplaceFlags flags)
{
    const bool all = flags.testFlag(TReplaceFlag::rfReplaceAll);
    const bool ignoreCase = flags.testFlag(TReplaceFlag::rfIgnoreCase);
    if (oldPattern.isEmpty())
        return s;

    // When one unit replaces one unit, a copy is edited in place and no buffer is needed.
    if (oldPattern.size() == 1 && newPattern.size() == 1) {
        QString result = s;
        const QChar from = ignoreCase ? UpperSameLength(oldPattern).at(0) : oldPattern.at(0);
        // The probe has the same length as s, so its index i addresses the same character in
        // result.
        const QString probe = ignoreCase ? UpperSameLength(s) : s;
        for (qsizetype i = 0; i < probe.size(); ++i) {
            if (probe.at(i) == from) {
                result[i] = newPattern.at(0);
                if (!all)
                    break;
            }
        }
        return result;
    }

    // Matches are found in the upper-cased copy, but the text between them is copied from the
    // original s. This works only because UpperSameLength keeps every position.
    const QString text = ignoreCase ? UpperSameLength(s) : s;
    const QString pattern = ignoreCase ? UpperSameLength(oldPattern) : oldPattern;
    TFastStringBuffer out;
    qsizetype from = 0;
    for (;;) {
        // Example: s "FooBARfoo", pattern "foo", new "-", all and ignore case. The text is
        // "FOOBARFOO". The hit at 0 appends "" and "-" and sets from to 3. The hit at 6 appends
        // "BAR" and "-" and sets from to 9. No hit follows, so the empty tail is added: "-BAR-".
        const qsizetype at = text.indexOf(pattern, from);
        if (at < 0)
            break;
        out.Append(QStringView(s).mid(from, at - from));
        out.Append(newPattern);
        // The search resumes after each match, so matches never overlap and inserted text is never
        // searched.
        from = at + pattern.size();
        if (!all)
            break;
    }
    out.Append(QStringView(s).mid(from));
    return out.ToString();
}

QString JoinPath(const QStringList &parts, QChar separator)
{
    if (parts.isEmpty())
        return QString();
    QString result = parts.first();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        if (part.isEmpty())
            continue;
        const bool endsWith = result.endsWith(separator);
        const bool beginsWith = part.startsWith(separator);
        // Where both sides carry a separator, one is dropped. Where neither does, one is inserted
        // unless the result is still empty. Otherwise the part is appended as it is. {"a/", "/b",
        // "c"} gives "a/b/c", and {"", "b"} gives "b".
        if (endsWith && beginsWith)
            result += QStringView(part).mid(1);
        else if (!endsWith && !beginsWith && !result.isEmpty())
            result += separator + part;
        else
            result += part;
    }
    return result;
}

QString JoinPath(const QString &part1, const QString &part2, QChar separator)
{
    return JoinPath(QStringList {part1, part2}, separator);
}

// ---------------------------------------------------------------------------------------
// ISO 8601

namespace {

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Skips to the next digit, then takes up to maxDigits digits; fails when fewer than
// maxDigits characters remain from that digit on.
bool ReadNumber(const QString &s, qsizetype &pos, int maxDigits, int &value)
{
    qsizetype p = pos;
    while (p < s.size() && !IsDigit(s.at(p)))
        ++p;
    // The length test counts every remaining unit, not only digits. "2024-5-07" still reads month
    // 5, because the digit loop stops at the '-'.
    if (p >= s.size() || s.size() - p < maxDigits)
        return false;
    value = 0;
    int taken = 0;
    while (taken < maxDigits && p < s.size() && IsDigit(s.at(p))) {
        value = value * 10 + (s.at(p).unicode() - u'0');
        ++p;
        ++taken;
    }
    // pos moves only on success.
    pos = p;
    return true;
}

bool IsZone(QStringView z)
{
    // The digits are only checked to be digits; they are not range-tested.
    return z.size() == 6 && (z.at(0) == u'+' || z.at(0) == u'-') && IsDigit(z.at(1))
        && IsDigit(z.at(2)) && z.at(3) == u':' && IsDigit(z.at(4)) && IsDigit(z.at(5));
}

bool IsValidRest(QStringView rest)
{
    // Accepted tails are nothing, a zone alone, or a dot with at least one digit followed by
    // nothing or a zone, as in ".123+02:00".
    if (rest.isEmpty() || IsZone(rest))
        return true;
    if (rest.at(0) != u'.')
        return false;
    qsizetype p = 1;
    while (p < rest.size() && IsDigit(rest.at(p)))
        ++p;
    if (p == 1)
        return false;
    return p == rest.size() || IsZone(rest.mid(p));
}

} // namespace

bool TryISO8601ToDateTime(const QString &s, QDateTime &value)
{
    // A capital P anywhere is checked before everything else and raises instead of returning
    // false.
    if (s.contains(u'P'))
        throw Exception(QStringLiteral("Не поддерживаются промежутки времени"));
    if (s.isEmpty())
        return false;

    // Missing parts keep these defaults, so "2024" alone reads as 2024-01-01 00:00:00.
    int parts[6] = {0, 1, 1, 0, 0, 0}; // year, month, day, hour, minute, second
    qsizetype pos = 0;
    if (!ReadNumber(s, pos, 4, parts[0]))
        return false;
    // Parts are read in order until one cannot be read or the text ends. "2024-05-07T10:20:30"
    // reads 2024, 05, 07, 10, 20 and 30, each ReadNumber skipping the separator before it, and
    // leaves an empty rest.
    for (int i = 1; i < 6 && pos < s.size(); ++i) {
        if (!ReadNumber(s, pos, 2, parts[i]))
            break;
    }
    // The fraction and zone are only validated; their values are dropped.
    if (!IsValidRest(QStringView(s).mid(pos)))
        return false;

    const QDate date(parts[0], parts[1], parts[2]);
    // Unreadable text returns false, but readable text with impossible values raises: "2024-02-30"
    // gives an invalid QDate.
    if (!date.isValid() || parts[0] < 1)
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    const QTime time(parts[3], parts[4], parts[5]);
    // An hour of 24 or more, or a minute or second of 60 or more, is invalid for QTime and raises.
    if (!time.isValid())
        throw EConvertError(QStringLiteral("Invalid argument to time encode"));
    // The zone is not applied, so the value is built in local time.
    value = QDateTime(date, time);
    return true;
}

QDateTime ISO8601ToDateTimeDef(const QString &s, const QDateTime &defaultValue)
{
    QDateTime value;
    // Only a false result falls back to defaultValue. Exceptions from the reader pass through to
    // the caller.
    return TryISO8601ToDateTime(s, value) ? value : defaultValue;
}

// ---------------------------------------------------------------------------------------
// Folders and files

QString GetTempFolder()
{
    QString folder = PlatformTempFolder();
    // An empty platform result stays empty instead of becoming "/".
    if (!folder.isEmpty() && !folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

bool TryGetSpecialFolder(int csidl, QString &path, const QString &wanted)
{
    return PlatformTryGetSpecialFolder(csidl, path, wanted);
}

QString GetSpecialFolder(int csidl, const QString &wanted)
{
    QString path;
    // Any false result becomes RaiseLastOSError with ENOENT, whatever made the lookup fail.
    if (!TryGetSpecialFolder(csidl, path, wanted))
        RaiseLastOSError(ENOENT);
    return path;
}

QString GetMyDocumentsFolder()
{
    return GetSpecialFolder(CSIDL_PERSONAL);
}

QString GetCommonAppDataFolder(const QString &wanted)
{
    return GetSpecialFolder(CSIDL_COMMON_APPDATA, wanted);
}

QString GetAppDataFolder()
{
    return GetSpecialFolder(CSIDL_APPDATA);
}

namespace {

// "*" any run, "?" any one character; letter case ignored as the masks' authors expect.
bool MatchesMask(QStringView name, QStringView mask)
{
    // n and m walk the name and the mask. starM holds the last '*' seen, and starN holds the name
    // position that star currently covers up to.
    qsizetype n = 0, m = 0, starM = -1, starN = 0;
    while (n < name.size()) {
        if (m < mask.size()
            && (mask.at(m) == u'?' || mask.at(m).toCaseFolded() == name.at(n).toCaseFolded())) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask.at(m) == u'*') {
            starM = m++;
            starN = n;
        } else if (starM >= 0) {
            // On a mismatch after a '*', the star swallows one more character and matching resumes
            // after it. For "abbc" against "a*c", both b's fail against 'c' and are swallowed,
            // then 'c' matches.
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Once the name is used up, only stars may remain, so "abc" matches "abc*" but not "abc?".
    while (m < mask.size() && mask.at(m) == u'*')
        ++m;
    return m == mask.size();
}

void ListFiles(const QString &path, const QString &mask, bool recursive, TStringList &list)
{
    const QDir dir(path);
    if (!dir.exists())
        return;
    const QFileInfoList files =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &f : files) {
        // The mask is tested against the bare name only.
        if (MatchesMask(f.fileName(), mask))
            list.Add(JoinPath(path, f.fileName(), u'/'));
    }
    if (!recursive)
        return;
    // Linked folders are not followed: a link to a parent would never end.
    const QFileInfoList dirs =
        dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &d : dirs) {
        if (!d.isSymLink())
            ListFiles(JoinPath(path, d.fileName(), u'/'), mask, recursive, list);
    }
}

} // namespace

std::unique_ptr<TStringList> GetFileList(const QString &path, const QString &mask, bool recursive)
{
    auto list = std::make_unique<TStringList>();
    // An empty path gives an empty list instead of listing the current folder.
    if (path.isEmpty())
        return list;
    // "*.*" means every file here, names without a dot included.
    const QString effectiveMask = mask == QLatin1String("*.*") ? QStringLiteral("*") : mask;
    // Any exception while listing empties the whole list, so a walk that raised returns nothing.
    try {
        ListFiles(path, effectiveMask, recursive, *list);
    } catch (...) {
        list->Clear();
    }
    return list;
}

// ---------------------------------------------------------------------------------------
// TFastStringBuffer

void TFastStringBuffer::Reserve(qsizetype needed)
{
    // FData's size is the capacity, and FLength counts the units in use.
    if (needed <= FData.size())
        return;
    // Example: capacity 0 with 3 needed grows to 10, capacity 10 with 11 needed doubles to 20, and
    // capacity 10 with 50 needed jumps to 50.
    qsizetype capacity = qMax<qsizetype>(qMax<qsizetype>(FData.size() * 2, 10), needed);
    // The new units stay unused, since ToString takes only the first FLength.
    FData.resize(capacity);
}

void TFastStringBuffer::Append(QStringView text)
{
    AppendBytes(text.data(), text.size() * qsizetype(sizeof(QChar)));
}

void TFastStringBuffer::Append(QChar c)
{
    Reserve(FLength + 1);
    FData[FLength++] = c;
}

void TFastStringBuffer::AppendBytes(const void *data, qsizetype byteCount)
{
    constexpr int kUnit = sizeof(QChar);
    if (byteCount % kUnit != 0)
        throw Exception(QStringLiteral("Добавить можно только кратное %1 число байт").arg(kUnit));
    const qsizetype count = byteCount / kUnit;
    // A zero or negative even count changes nothing.
    if (count <= 0)
        return;
    Reserve(FLength + count);
    memcpy(FData.data() + FLength, data, static_cast<size_t>(byteCount));
    FLength += count;
}

// ---------------------------------------------------------------------------------------
// TStringUtils

QString TStringUtils::Join(const QStringList &strings, const QString &delimiter)
{
    return Join(strings, 0, static_cast<int>(strings.size()), delimiter);
}

QString TStringUtils::Join(const QStringList &strings, int index, int count,
                           const QString &delimiter)
{
    const qsizetype first = qMax(index, 0);
    // The sum uses 64 bits, so count cannot overflow int. With five items, index 3 and count 10
    // take items 3 and 4, index -2 and count 4 take items 0 and 1, and a count of 0 or less gives
    // "".
    const qsizetype last = qMin<qsizetype>(qint64(index) + count - 1, strings.size() - 1);
    TFastStringBuffer out;
    bool any = false;
    for (qsizetype i = first; i <= last; ++i) {
        const QString &item = strings.at(i);
        // Empty items are skipped together with their delimiter: {"a", "", "b"} with "," gives
        // "a,b".
        if (item.isEmpty())
            continue;
        if (any)
            out.Append(delimiter);
        out.Append(item);
        any = true;
    }
    return out.ToString();
}

namespace {

// Code page 866, bytes 0x80..0xFF.
constexpr std::array<char16_t, 128> kOemHigh = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};

char OemByte(QChar c)
{
    if (c.unicode() < 0x80)
        return static_cast<char>(c.unicode());
    // Other units are found by a linear search, and position i gives byte 0x80 + i.
    for (int i = 0; i < 128; ++i)
        if (kOemHigh[i] == c.unicode())
            return static_cast<char>(0x80 + i);
    // A character the table lacks becomes '?'.
    return '?';
}

} // namespace

QByteArray TStringUtils::CharToOemA(const QByteArray &win)
{
    // The result has one byte per decoded UTF-16 unit.
    const QString text = Win1251::Decode(win);
    QByteArray result(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        result[i] = OemByte(text.at(i));
    return result;
}

QByteArray TStringUtils::OemToCharA(const QByteArray &oem)
{
    QString text(oem.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < oem.size(); ++i) {
        const auto b = static_cast<uchar>(oem.at(i));
        // Low bytes map to themselves and high bytes go through the table, then the text is
        // encoded back with Win1251::Encode.
        text[i] = b < 0x80 ? QChar(b) : QChar(kOemHigh[b - 0x80]);
    }
    return Win1251::Encode(text);
}

bool TStringUtils::CharIsNumeric(char c, bool includeMinus)
{
    return (c >= '0' && c <= '9') || (includeMinus && c == '-');
}

bool TStringUtils::CharIsNumeric(QChar c, bool includeMinus)
{
    return (c >= u'0' && c <= u'9') || (includeMinus && c == u'-');
}

QString TStringUtils::AddLeadingChars(const QString &s, int resLength, QChar charForAdd)
{
    // A string already resLength or longer is returned as it is, never cut. "7" padded to 3 with
    // '0' gives "007".
    if (s.size() >= resLength)
        return s;
    return QString(resLength - s.size(), charForAdd) + s;
}

QByteArray TStringUtils::AddLeadingChars(const QByteArray &s, int resLength, char charForAdd)
{
    if (s.size() >= resLength)
        return s;
    return QByteArray(resLength - s.size(), charForAdd) + s;
}

QString TStringUtils::DropLastChar(const QString &s, QChar lastChar)
{
    // Only one trailing lastChar is removed: "a//" becomes "a/".
    return s.endsWith(lastChar) ? s.left(s.size() - 1) : s;
}

QString TStringUtils::DropFirstChar(const QString &s, QChar firstChar)
{
    return s.startsWith(firstChar) ? s.mid(1) : s;
}

QString TStringUtils::DropFirstStr(const QString &s, const QString &firstStr)
{
    return !firstStr.isEmpty() && s.startsWith(firstStr) ? s.mid(firstStr.size()) : s;
}

QString TStringUtils::AddFirstStr(const QString &s, const QString &firstStr)
{
    // An empty firstStr counts as already present, so s comes back unchanged.
    return s.startsWith(firstStr) ? s : firstStr + s;
}

QString TStringUtils::AddLastChar(const QString &s, QChar lastChar)
{
    if (s.isEmpty() || s.endsWith(lastChar))
        return s;
    return s + lastChar;
}

// ---------------------------------------------------------------------------------------
// System information

bool CheckFolderWritePrivilege(const QString &folder)
{
    // JoinPath gives the same probe name whether or not the folder ends with '/'.
    const QString probe = JoinPath(folder, QStringLiteral("CheckFolderWritePrivilege.bin"), u'/');
    // A link of that name is not followed: the probe must never truncate a file elsewhere
    // that the link points to.
    const int fd = ::open(QFile::encodeName(probe).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    // The open creates the file or empties an existing regular one, and the process umask narrows
    // the 0666 mode. Any failure, including a link of that name, leaves fd negative and makes the
    // result false.
    const bool created = fd >= 0;
    if (created)
        ::close(fd);
    // Only a file this probe made is removed: when creating failed, a file of that name
    // (if any) belongs to someone else.
    if (created)
        QFile::remove(probe);
    return created;
}

QString ReadRegistryString(const QString &key, const QString &name)
{
    QString value;
    // A failed read returns "", so a missing value looks like a stored empty string.
    if (!PlatformRegistryReadString(key, name, value))
        return QString();
    return value;
}

int ReadRegistryInteger(const QString &key, const QString &name)
{
    int value = 0;
    // Likewise, a failed read returns 0, the same as a stored 0.
    if (!PlatformRegistryReadInteger(key, name, value))
        return 0;
    return value;
}

bool IsPortableSwitch(const QString &argument)
{
    // The argument must be one '-' or '/' followed by "portable" in any case. "/Portable" matches,
    // but "--portable" and "-portable=1" do not.
    return argument.size() > 1 && (argument.at(0) == u'-' || argument.at(0) == u'/')
        && QStringView(argument).mid(1).compare(QLatin1String("portable"), Qt::CaseInsensitive)
        == 0;
}

TInstallationMode GetInstallationMode()
{
    const QStringList args = PlatformCommandLine();
    // The scan starts at index 1, skipping the first entry, and stops at the first portable
    // switch.
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (IsPortableSwitch(args.at(i)))
            return TInstallationMode::Portable;
    }
    return TInstallationMode::Registered;
}
