/*
 * These helpers run the built program the way the header describes. InstallEasySetup puts the
 * binary beside a package. RunEasySetup and RunEasySetupAs each set up a QProcess, one with the
 * given environment and one dropping to another user, and hand it to Run. Run starts the process,
 * closes its input, waits and kills it on time-out. CollectResult then freezes the outcome and
 * both output streams into a TProcessResult.
 */
#include "EasySetupProcess.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>

namespace {

// A final newline does not produce an empty last line. For example, "a\nb\n" gives ["a","b"] and
// "" gives []. A real blank line is kept: "a\n\n" gives ["a",""].
QStringList Lines(const QString &text)
{
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

QStringList TProcessResult::OutLines() const
{
    return Lines(Out);
}

QStringList TProcessResult::ErrLines() const
{
    return Lines(Err);
}

QString TProcessResult::Describe() const
{
    // The time-out is checked first, because a process killed after its time-out would otherwise
    // be reported as crashed.
    const QString ending = TimedOut ? QStringLiteral("timed out")
        : Exited                    ? QStringLiteral("exit code %1").arg(ExitCode)
                                    : QStringLiteral("crashed");
    // Out and Err follow their headers unchanged. Output that lacks a final newline therefore runs
    // straight into the next header.
    return QStringLiteral("%1\n--- stdout:\n%2--- stderr:\n%3").arg(ending, Out, Err);
}

QString InstallEasySetup(const QString &folder)
{
    const QString built = QStringLiteral(QX_EASYSETUP_BINARY);
    QString installed = folder;
    if (!installed.endsWith(u'/'))
        installed += u'/';
    installed += QStringLiteral("EasySetup");
    // The old file is removed first, because link() refuses a target that already exists.
    QFile::remove(installed);
    // A hard link is tried first. The copy is only a fallback, for when the link fails, for
    // example across file systems. If both fail, the test is marked failed but the path is still
    // returned.
    if (::link(QFile::encodeName(built).constData(), QFile::encodeName(installed).constData()) != 0
        && !QFile::copy(built, installed))
        ADD_FAILURE() << "cannot put the program into " << folder.toStdString();
    return installed;
}

QProcessEnvironment HeadlessEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"),
                                QStringLiteral("QT_QPA_PLATFORM")})
        environment.remove(name);
    return environment;
}

TProcessResult CollectResult(QProcess &process, bool timedOut)
{
    TProcessResult result;
    result.TimedOut = timedOut;
    // A process that timed out counts as not exited, even if it ended normally while being killed.
    // ExitCode stays -1 whenever Exited is false.
    result.Exited = !timedOut && process.exitStatus() == QProcess::NormalExit;
    result.ExitCode = result.Exited ? process.exitCode() : -1;
    // Both streams are read only here, after the process has ended. Anything the child printed is
    // decoded as UTF-8.
    result.Out = QString::fromUtf8(process.readAllStandardOutput());
    result.Err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

namespace {

TProcessResult Run(QProcess &process, const QString &program, const QStringList &arguments,
                   int timeoutMs)
{
    // The program runs from its own folder, where it looks for its package.
    process.setWorkingDirectory(QFileInfo(program).absolutePath());
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << "cannot start " << program.toStdString() << ": "
                      << process.errorString().toStdString();
        // A program that never started returns the default result: not exited, not timed out, exit
        // code -1.
        return TProcessResult();
    }
    // With standard input closed, a child that tries to read an answer gets end of file instead of
    // waiting until the time-out.
    process.closeWriteChannel();
    bool timedOut = false;
    if (!process.waitForFinished(timeoutMs)) {
        timedOut = true;
        // After the kill, the second wait lets the exit status and the remaining output settle
        // before they are collected.
        process.kill();
        process.waitForFinished(10000);
    }
    return CollectResult(process, timedOut);
}

} // namespace

TProcessResult RunEasySetupAs(uint uid, uint gid, const QString &program,
                              const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(HeadlessEnvironment());
    // This runs in the child between fork and exec. Supplementary groups are dropped first, and
    // the group is set before the user, because once the process is no longer root it can no
    // longer change its groups. If any step fails, the child exits with 127, which the caller sees
    // as Exited with ExitCode 127.
    process.setChildProcessModifier([uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(gid)) != 0 || ::setuid(uid_t(uid)) != 0)
            ::_exit(127);
    });
    return Run(process, program, arguments, timeoutMs);
}

TProcessResult RunEasySetup(const QString &program, const QStringList &arguments, int timeoutMs,
                            const QProcessEnvironment &environment)
{
    QProcess process;
    // Unlike RunEasySetupAs, the environment is the caller's, so a test can pass one that still
    // has a display.
    process.setProcessEnvironment(environment);
    return Run(process, program, arguments, timeoutMs);
}
