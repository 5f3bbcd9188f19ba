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
    // cannot be opened.
    void OpenLogFile(const QString &FileName, const QString &Title, const QString &Package);

    // A line of the log: standard output and the log file.
    void Line(const QString &Text);
    // A message or an error: standard error and the log file ("\r\n" becomes "\n").
    void Error(const QString &Text);
    // The progress in whole percent; shown on a terminal only, and only when it changes.
    void Progress(int Percent);

private:
    void ToLogFile(const QString &Text);
    void EndProgress();

    std::FILE *FOut;
    std::FILE *FErr;
    QFile FLogFile;
    bool FProgressShown = false;
    bool FErrIsTerminal = false;
    int FLastPercent = -1;
};
