#pragma once

// The built program as a child process, the way an administrator's script runs it on a
// machine without a display: in the test's sandbox (the child inherits HOME, XDG_* and
// TMPDIR), with DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset, so that a run that
// tried to open a window would fail instead of passing unseen. Standard output, error and
// the exit code are captured.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct TProcessResult
{
    // Meaningful when Exited.
    int ExitCode = -1;
    // Ended by itself (not by a signal, not killed after the time-out).
    bool Exited = false;
    bool TimedOut = false;
    QString Out;
    QString Err;

    QStringList OutLines() const;
    QStringList ErrLines() const;
    // For failure messages: how it ended and what it said.
    QString Describe() const;
};

// Puts the built program into folder (a hard link, or a copy across file systems) and
// returns its path: the program takes its package from its own folder.
QString InstallEasySetup(const QString &folder);

// This process's environment without any way to a display.
QProcessEnvironment HeadlessEnvironment();

// Runs program with arguments to its end (killed after timeoutMs).
TProcessResult RunEasySetup(const QString &program, const QStringList &arguments,
                            int timeoutMs = 120000,
                            const QProcessEnvironment &environment = HeadlessEnvironment());

// Runs program as the user uid and group gid (only root may), as RunEasySetup does.
TProcessResult RunEasySetupAs(uint uid, uint gid, const QString &program,
                              const QStringList &arguments, int timeoutMs = 120000);

// Collects what a finished (or killed) process said.
TProcessResult CollectResult(QProcess &process, bool timedOut);
