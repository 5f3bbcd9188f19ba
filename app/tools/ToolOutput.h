#pragma once

// What the command-line tools share when they write for people: UTF-8 text with "\n"
// line ends, names kept to one line, and an error shown with the whole chain of causes.

#include "Common.Exceptions.h"
#include "Common.SysUtils.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <exception>

namespace ToolOutput {

inline void Write(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// Messages made for message boxes end their lines with "\r\n"; a terminal wants "\n".
inline void Print(FILE *stream, QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Write(stream, text.toUtf8());
}

// Names from a server or a file may hold tabs, line breaks or terminal controls: shown
// escaped by the program's one rule ("\n", "\x1B"), so every entry keeps to one line.
inline QString Printable(const QString &name)
{
    return EscapeControlChars(name);
}

// The error's whole chain of messages, one per line, ending with a line break.
inline QString ErrorText(std::exception_ptr error)
{
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const ExceptionEx &e) {
        text = e.GetMessageList();
    } catch (const std::exception &e) {
        text = ExceptionMessage(e);
    }
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!text.endsWith(u'\n'))
        text += u'\n';
    return text;
}

} // namespace ToolOutput
