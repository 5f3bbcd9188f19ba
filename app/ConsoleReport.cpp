#include "ConsoleReport.h"

#include "Common.Exceptions.h"
#include "Common.SysUtils.h"

#include <QDateTime>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString LogOpenFailedText = QStringLiteral("Не удалось открыть файл журнала \"%1\": %2");
const QString OutName = QStringLiteral("в стандартный вывод");
const QString ErrName = QStringLiteral("в стандартный поток ошибок");
const QString NotRegularText = QStringLiteral("это не обычный файл");
const QString WriteFailedText = QStringLiteral("Не удалось записать %1: %2");

// The log file for appending, refused when it is no regular file. A named pipe is never
// waited on: it is told apart before it is opened, and opened without blocking should one
// take the file's place meanwhile. Answers the open handle, or -1 with the reason.
int OpenRegularFileForAppend(const QString &FileName, QString &Reason)
{
    const QByteArray native = QFile::encodeName(FileName);
    struct stat st;
    if (::stat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        Reason = NotRegularText;
        return -1;
    }
    // Never writable by every user, whatever the umask.
    const int fd = ::open(native.constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0664);
    if (fd < 0) {
        Reason = SysErrorMessage(errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Reason = S_ISREG(st.st_mode) ? SysErrorMessage(errno) : NotRegularText;
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

} // namespace

TConsoleReport::TConsoleReport(std::FILE *Out, std::FILE *Err)
    : FOut(Out), FErr(Err), FErrIsTerminal(::isatty(::fileno(Err)) == 1)
{ }

TConsoleReport::~TConsoleReport()
{
    EndProgress();
}

void TConsoleReport::OpenLogFile(const QString &FileName, const QString &Title,
                                 const QString &Package)
{
    QString reason;
    const int fd = OpenRegularFileForAppend(FileName, reason);
    if (fd < 0
        || !FLogFile.open(fd, QIODevice::WriteOnly | QIODevice::Append,
                          QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) {
            reason = FLogFile.errorString();
            ::close(fd);
        }
        throw EFOpenError(LogOpenFailedText.arg(EscapeControlChars(FileName), reason));
    }
    FLogFileName = FileName;
    // A run killed midway may have left its last line unfinished; the heading starts on
    // a line of its own all the same.
    if (FLogFile.size() > 0) {
        QFile reader(FileName);
        if (reader.open(QIODevice::ReadOnly) && reader.seek(reader.size() - 1)
            && reader.read(1) != "\n")
            FLogFile.write("\n");
    }
    ToLogFile(QStringLiteral("==== %1 %2, пакет: %3")
                  .arg(Title, QDateTime::currentDateTime().toString(Qt::ISODate), Package));
}

void TConsoleReport::Line(const QString &Text)
{
    EndProgress();
    const QString line = EscapeControlChars(Text);
    // A reader that went away (a pipe closed, a terminal hung up) gets no more lines; the
    // run itself goes on to its end, which the log file and the exit code tell.
    if (!FOutFailed && !WriteThrough(FOut, line.toUtf8() + '\n', OutName))
        FOutFailed = true;
    ToLogFile(line);
}

void TConsoleReport::Error(const QString &Text)
{
    // Messages made for message boxes break their lines the Windows way.
    // Its own line breaks stay; any other control character is a name's, shown escaped.
    QStringList lines = Text.split(QStringLiteral("\r\n"));
    for (QString &line : lines) {
        QStringList parts = line.split(u'\n');
        for (QString &part : parts)
            part = EscapeControlChars(part);
        line = parts.join(u'\n');
    }
    const QString text = lines.join(u'\n');
    EndProgress();
    WriteThrough(FErr, text.toUtf8() + '\n', ErrName);
    ToLogFile(text);
}

void TConsoleReport::Progress(int Percent)
{
    if (!FErrIsTerminal || Percent == FLastPercent)
        return;
    FLastPercent = Percent;
    FProgressShown = true;
    WriteThrough(FErr, QStringLiteral("\r%1%").arg(Percent, 3).toUtf8(), ErrName);
}

void TConsoleReport::ToLogFile(const QString &Text)
{
    if (!FLogFile.isOpen() || FLogFailed)
        return;
    const QByteArray bytes = Text.toUtf8() + '\n';
    if (FLogFile.write(bytes) == bytes.size() && FLogFile.flush())
        return;
    FLogFailed = true;
    if (!WriteFailed())
        FWriteFailure = WriteFailedText.arg(QStringLiteral("в файл журнала \"")
                                                + EscapeControlChars(FLogFileName) + u'"',
                                            FLogFile.errorString());
}

bool TConsoleReport::WriteThrough(std::FILE *Stream, const QByteArray &Bytes, const QString &Where)
{
    errno = 0;
    const bool written =
        std::fwrite(Bytes.constData(), 1, size_t(Bytes.size()), Stream) == size_t(Bytes.size())
        && std::fflush(Stream) == 0;
    if (!written && !WriteFailed()) {
        const int error = errno ? errno : EIO;
        FWriteFailure = WriteFailedText.arg(Where, SysErrorMessage(error));
    }
    return written;
}

void TConsoleReport::EndProgress()
{
    // The next line starts where the percentage stood.
    if (FProgressShown) {
        WriteThrough(FErr, "\r    \r", ErrName);
        FProgressShown = false;
        FLastPercent = -1;
    }
}
