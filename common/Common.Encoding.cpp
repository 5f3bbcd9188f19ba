/*
 * Converts between bytes and QString for the stored formats. Windows-1251 goes through a 128-entry
 * table for the upper half of the byte range, plus a reverse hash built on first use for encoding;
 * UTF-8 and UTF-16 go through Qt. DecodeText has DetectEncoding read a byte-order mark and strip
 * it, and falls back to the caller's default only when there is no mark. EncodeText adds the
 * matching mark on request. Win1251::Compare orders stored bytes against a QString one byte at a
 * time, so comparing needs no temporary string.
 */
#include "Common.Encoding.h"

#include <QHash>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <array>

namespace {

// Windows-1251 bytes 0x80..0xFF; U+FFFD marks the one byte (0x98) with no character.
constexpr std::array<char16_t, 128> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,};

// An empty view counts as ASCII.
bool IsAscii(QByteArrayView bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

namespace Win1251 {

QString Decode(const char *data, qsizetype size)
{
    // One byte gives exactly one UTF-16 code unit, so the result is allocated at its final length
    // and filled in place.
    QString result(size, Qt::Uninitialized);
    QChar *out = result.data();
    for (qsizetype i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        // Bytes below 0x80 map to themselves; the rest index the table at b - 0x80.
        out[i] = b < 0x80 ? QChar(b) : QChar(kHigh[b - 0x80]);
    }
    return result;
}

QString Decode(const QByteArray &bytes)
{
    return Decode(bytes.constData(), bytes.size());
}

// Returns the byte as an int, or -1 when the character has none.
static int EncodeChar(char16_t c)
{
    if (c < 0x80)
        return c;
    // The reverse map is a function-local static, so it is built once on first use. The table's
    // U+FFFD entry is left out, so U+FFFD itself has no byte and encodes to -1.
    static const QHash<char16_t, int> reverse = [] {
        QHash<char16_t, int> map;
        for (int i = 0; i < 128; ++i)
            if (kHigh[i] != 0xFFFD)
                map.insert(kHigh[i], 0x80 + i);
        return map;
    }();
    return reverse.value(c, -1);
}

QByteArray Encode(const QString &text)
{
    QByteArray result(text.size(), Qt::Uninitialized);
    char *out = result.data();
    const QChar *in = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int b = EncodeChar(in[i].unicode());
        out[i] = static_cast<char>(b < 0 ? '?' : b);
    }
    return result;
}

bool CanEncode(const QString &text)
{
    for (QChar c : text)
        if (EncodeChar(c.unicode()) < 0)
            return false;
    return true;
}

int Compare(QByteArrayView bytes, QStringView text)
{
    // Only the shared prefix is compared character by character; sizes decide the rest.
    const qsizetype common = std::min(bytes.size(), text.size());
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.data());
    const char16_t *t = text.utf16();
    qsizetype i = 0;
    // ASCII stands for itself.
    while (i < common && in[i] < 0x80 && in[i] == t[i])
        ++i;
    // The first loop stops at the first non-ASCII or differing byte, and this loop resumes from
    // that index. Each byte is decoded through the table and compared as an unsigned code unit.
    for (; i < common; ++i) {
        const unsigned char b = in[i];
        const char16_t c = b < 0x80 ? char16_t(b) : kHigh[b - 0x80];
        if (c != t[i])
            return c < t[i] ? -1 : 1;
    }
    // An equal prefix leaves the shorter side first. Bytes "ab" against text "abc" pass both loops
    // and return -1.
    return bytes.size() < text.size() ? -1 : bytes.size() > text.size() ? 1 : 0;
}

} // namespace Win1251

TTextEncoding DetectEncoding(const QByteArray &bytes, int *bomLength, TTextEncoding defaultEncoding)
{
    int len = 0;
    TTextEncoding enc = defaultEncoding;
    // A mark overrides defaultEncoding. An input starting EF BB BF is UTF-8 even when the caller
    // asked for Ansi.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        enc = TTextEncoding::Utf8;
        len = 3;
    } else if (bytes.startsWith("\xFF\xFE")) {
        enc = TTextEncoding::Utf16LE;
        len = 2;
    } else if (bytes.startsWith("\xFE\xFF")) {
        enc = TTextEncoding::Utf16BE;
        len = 2;
    }
    // The length is stored as 0 when there is no mark.
    if (bomLength)
        *bomLength = len;
    return enc;
}

QString DecodeText(const QByteArray &bytes, TTextEncoding defaultEncoding)
{
    int bom = 0;
    const TTextEncoding enc = DetectEncoding(bytes, &bom, defaultEncoding);
    // The mark's bytes are cut off before decoding, so they never appear as a character.
    const QByteArrayView body = QByteArrayView(bytes).sliced(bom);
    switch (enc) {
    case TTextEncoding::Utf8OrAnsi:
        // Pure ASCII reads the same either way.
        if (!IsAscii(body) && body.isValidUtf8())
            return QString::fromUtf8(body);
        return Win1251::Decode(body.data(), body.size());
    case TTextEncoding::Ansi:
        return Win1251::Decode(body.data(), body.size());
    case TTextEncoding::Utf8:
        return QString::fromUtf8(body);
    case TTextEncoding::Utf16LE: {
        QStringDecoder dec(QStringDecoder::Utf16LE);
        return dec(body);
    }
    case TTextEncoding::Utf16BE: {
        QStringDecoder dec(QStringDecoder::Utf16BE);
        return dec(body);
    }
    }
    // Reached only for a value outside the enumerators handled above.
    return QString();
}

QByteArray EncodeText(const QString &text, TTextEncoding encoding, bool writeBom)
{
    switch (encoding) {
    case TTextEncoding::Ansi:
        return Win1251::Encode(text);
    case TTextEncoding::Utf8:
    case TTextEncoding::Utf8OrAnsi:
        // Utf8OrAnsi is written as UTF-8, so a file written this way reads back through the UTF-8
        // branch when it holds non-ASCII text.
        return (writeBom ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + text.toUtf8();
    case TTextEncoding::Utf16LE: {
        QStringEncoder enc(QStringEncoder::Utf16LE);
        return (writeBom ? QByteArray("\xFF\xFE") : QByteArray()) + QByteArray(enc(text));
    }
    case TTextEncoding::Utf16BE: {
        QStringEncoder enc(QStringEncoder::Utf16BE);
        return (writeBom ? QByteArray("\xFE\xFF") : QByteArray()) + QByteArray(enc(text));
    }
    }
    return QByteArray();
}
