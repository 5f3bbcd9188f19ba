#pragma once

// Text encodings at the edges of the system. In memory text is QString (UTF-16);
// the "ANSI code page" of the stored formats is Windows-1251 on every platform.

#include <QByteArray>
#include <QString>

enum class TTextEncoding { Ansi, Utf8, Utf16LE, Utf16BE };

namespace Win1251 {
QString Decode(const char *data, qsizetype size);
QString Decode(const QByteArray &bytes);
// Characters that have no Windows-1251 byte become '?'.
QByteArray Encode(const QString &text);
// True when every character of text has a Windows-1251 byte.
bool CanEncode(const QString &text);
} // namespace Win1251

// Looks at a byte-order mark: UTF-8 (EF BB BF), UTF-16LE (FF FE), UTF-16BE (FE FF).
// Without one the text is taken as defaultEncoding. bomLength receives the mark's size.
TTextEncoding DetectEncoding(const QByteArray &bytes, int *bomLength,
                             TTextEncoding defaultEncoding = TTextEncoding::Ansi);

// Decodes bytes whose byte-order mark (if any) selects the encoding; without a mark
// they are taken as defaultEncoding, except that with the Ansi default bytes that are
// valid UTF-8 and not pure ASCII are read as UTF-8. The mark is not part of the result.
QString DecodeText(const QByteArray &bytes, TTextEncoding defaultEncoding = TTextEncoding::Ansi);

// Encodes text in encoding, with a byte-order mark when writeBom (never for Ansi).
QByteArray EncodeText(const QString &text, TTextEncoding encoding, bool writeBom);
