#pragma once

// Text encodings at the edges of the system. In memory text is QString (UTF-16);
// the "ANSI code page" of the stored formats is Windows-1251 on every platform.

#include <QByteArray>
#include <QString>

// Utf8OrAnsi is for reading text files without a byte-order mark that may come from
// Linux (UTF-8) or from Windows (Windows-1251): valid UTF-8 holding non-ASCII bytes is
// UTF-8, anything else Windows-1251 (its Cyrillic text is practically never valid
// UTF-8). Written, it is UTF-8.
enum class TTextEncoding { Ansi, Utf8, Utf16LE, Utf16BE, Utf8OrAnsi };

namespace Win1251 {
QString Decode(const char *data, qsizetype size);
QString Decode(const QByteArray &bytes);
// Characters that have no Windows-1251 byte become '?'.
QByteArray Encode(const QString &text);
// True when every character of text has a Windows-1251 byte.
bool CanEncode(const QString &text);
// Compares the text the bytes decode to with text as QString's operators do (UTF-16
// code units in order), without decoding into a string of its own: negative, zero or
// positive as the bytes' text sorts before, equal to or after text.
int Compare(QByteArrayView bytes, QStringView text);
} // namespace Win1251

// Looks at a byte-order mark: UTF-8 (EF BB BF), UTF-16LE (FF FE), UTF-16BE (FE FF).
// Without one the text is taken as defaultEncoding. bomLength receives the mark's size.
TTextEncoding DetectEncoding(const QByteArray &bytes, int *bomLength,
                             TTextEncoding defaultEncoding = TTextEncoding::Ansi);

// Decodes bytes whose byte-order mark (if any) selects the encoding; without a mark
// they are taken as defaultEncoding. The mark itself is not part of the result.
QString DecodeText(const QByteArray &bytes, TTextEncoding defaultEncoding = TTextEncoding::Ansi);

// Encodes text in encoding, with a byte-order mark when writeBom (never for Ansi).
QByteArray EncodeText(const QString &text, TTextEncoding encoding, bool writeBom);
