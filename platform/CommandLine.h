#pragma once

// The program's command line. Tests replace it to play a program started with
// particular switches.

#include <QStringList>

// The arguments the program was started with, the program itself first
// (QCoreApplication::arguments()), or the override while one is set.
QStringList PlatformCommandLine();

// Makes PlatformCommandLine() answer args until the override is cleared.
void PlatformSetCommandLineOverride(const QStringList &args);
void PlatformClearCommandLineOverride();

// Sets an override for its lifetime and restores the previous state afterwards.
class TCommandLineOverride
{
public:
    explicit TCommandLineOverride(const QStringList &args);
    ~TCommandLineOverride();
    TCommandLineOverride(const TCommandLineOverride &) = delete;
    TCommandLineOverride &operator=(const TCommandLineOverride &) = delete;

private:
    bool FHadOverride;
    QStringList FPrevious;
};
