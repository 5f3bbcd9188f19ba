#include "ConsoleReport.h"

#include "Common.Exceptions.h"

#include <QDateTime>

#include <unistd.h>

namespace {

void WriteThrough(std::FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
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
    FLogFile.setFileName(FileName);
    if (!FLogFile.open(QIODevice::WriteOnly | QIODevice::Append))
        throw EFOpenError(QStringLiteral("Не удалось открыть файл журнала \"%1\": %2")
                              .arg(FileName, FLogFile.errorString()));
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
    WriteThrough(FOut, Text.toUtf8() + '\n');
    ToLogFile(Text);
}

void TConsoleReport::Error(const QString &Text)
{
    // Messages made for message boxes break their lines the Windows way.
    QString text = Text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EndProgress();
    WriteThrough(FErr, text.toUtf8() + '\n');
    ToLogFile(text);
}

void TConsoleReport::Progress(int Percent)
{
    if (!FErrIsTerminal || Percent == FLastPercent)
        return;
    FLastPercent = Percent;
    FProgressShown = true;
    WriteThrough(FErr, QStringLiteral("\r%1%").arg(Percent, 3).toUtf8());
}

void TConsoleReport::ToLogFile(const QString &Text)
{
    if (!FLogFile.isOpen())
        return;
    FLogFile.write(Text.toUtf8() + '\n');
    FLogFile.flush();
}

void TConsoleReport::EndProgress()
{
    // The next line starts where the percentage stood.
    if (FProgressShown) {
        WriteThrough(FErr, "\r    \r");
        FProgressShown = false;
        FLastPercent = -1;
    }
}
