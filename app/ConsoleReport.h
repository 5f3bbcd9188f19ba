#pragma once

// What a run without a window tells: the lines of the copy log on standard output and,
// when asked for, appended to a log file (UTF-8, one line each, every run headed by its
// moment and its package); messages and errors on standard error and in the log file;
// the progress as a percentage on standard error, only when that is a terminal (a
// script's captured output stays clean). Every line is written through at once, so
// what a killed run did is on record up to its last line.

#include <QFile>
#include <QString>

#include <cstdio>

class TConsoleReport
{
public:
    // Streams are the program's standard output and error; tests may pass others.
    explicit TConsoleReport(std::FILE *Out = stdout, std::FILE *Err = stderr);
    ~TConsoleReport();
    TConsoleReport(const TConsoleReport &) = delete;
    TConsoleReport &operator=(const TConsoleReport &) = delete;

    // Opens FileName for appending (created when missing) and writes the run's heading:
    // Title, the local date and time, and the package. Raises EFOpenError when the file
    // cannot be opened or is no regular file (a folder, a named pipe, a device): the log
    // must neither block the run nor vanish unseen.
    void OpenLogFile(const QString &FileName, const QString &Title, const QString &Package);

    // A line of the log: standard output and the log file. Control characters a name may
    // carry are shown escaped, so a line is always one line.
    void Line(const QString &Text);
    // A message or an error: standard error and the log file ("\r\n" becomes "\n").
    void Error(const QString &Text);
    // The progress in whole percent; shown on a terminal only, and only when it changes.
    void Progress(int Percent);
    // Whether a line could not be written to the log file: the record of the run is
    // incomplete from there on.
    bool LogFailed() const { return FLogFailed; }

    // Whether a line could not be written to standard output or the log file (a full
    // disk, a closed pipe): the run's record is then incomplete, which a run must not
    // end as a success. WriteFailure() tells the first such failure.
    bool WriteFailed() const { return !FWriteFailure.isEmpty(); }
    const QString &WriteFailure() const { return FWriteFailure; }

private:
    void ToLogFile(const QString &Text);
    void EndProgress();
    // Writes Bytes to Stream at once; a failure is remembered, told as written Where.
    bool WriteThrough(std::FILE *Stream, const QByteArray &Bytes, const QString &Where);

    std::FILE *FOut;
    std::FILE *FErr;
    QFile FLogFile;
    QString FLogFileName;
    bool FProgressShown = false;
    bool FOutFailed = false;
    bool FLogFailed = false;
    bool FErrIsTerminal = false;
    int FLastPercent = -1;
    QString FWriteFailure;
};
