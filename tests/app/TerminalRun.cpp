/*
 * The program runs as the child of forkpty, so its standard input, output and error are the slave
 * side of a new pseudo-terminal. The parent reads the master side for up to 60 seconds and
 * collects everything shown. It types each answer only after its prompt has appeared, in the given
 * order. Afterwards it reaps the child, killing it if the child has not ended about 10 seconds
 * later, and returns the exit code with the captured text.
 */
#include "TerminalRun.h"

#include "EasySetupProcess.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <vector>

TTerminalRun RunOnTerminal(const QString &program, const QStringList &arguments,
                           const QList<std::pair<QByteArray, QByteArray>> &answers)
{
    // Everything the child needs is made before the fork.
    std::vector<QByteArray> argStore = {program.toUtf8()};
    for (const QString &a : arguments)
        argStore.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envStore;
    for (const QString &v : HeadlessEnvironment().toStringList()) {
        // Any "NAME=value" entry containing "proxy=" in any letter case is dropped. This removes,
        // for example, "http_proxy=…" and "HTTPS_PROXY=…".
        if (!v.contains(u"proxy=", Qt::CaseInsensitive))
            envStore.push_back(v.toUtf8());
    }
    std::vector<char *> envp;
    for (QByteArray &v : envStore)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    TTerminalRun run;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return run;
    }
    if (pid == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int answered = 0;
    qsizetype searchFrom = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000) {
        pollfd p {master, POLLIN, 0};
        // A quiet half-second does not end the loop. Only the 60-second limit or a closed terminal
        // does.
        if (::poll(&p, 1, 500) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // the child has closed the terminal
        run.Output.append(buffer, n);
        if (answered < answers.size()) {
            // The prompt is searched for in everything gathered so far, so a prompt split across
            // two reads is still found. The search starts after the previous prompt's end, so the
            // same prompt text printed twice answers two successive entries.
            const qsizetype at = run.Output.indexOf(answers[answered].first, searchFrom);
            if (at >= 0) {
                searchFrom = at + answers[answered].first.size();
                // The newline acts as the Enter key, so the child receives a complete line.
                const QByteArray line = answers[answered].second + "\n";
                EXPECT_EQ(::write(master, line.constData(), size_t(line.size())), line.size());
                ++answered;
            }
        }
    }
    // The terminal closes as the program ends; give it a moment to be gone.
    int status = 0;
    pid_t ended = 0;
    // The child is polled up to 100 times at 100 ms intervals, about 10 seconds, without blocking.
    for (int i = 0; i < 100 && (ended = ::waitpid(pid, &status, WNOHANG)) == 0; ++i)
        ::usleep(100 * 1000);
    if (ended != pid) {
        ::kill(pid, SIGKILL);
        ADD_FAILURE() << program.toStdString() << " did not end: " << run.Output.toStdString();
        ::waitpid(pid, &status, 0);
    }
    ::close(master);
    // A child ended by a signal, including the kill above, reports -1.
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
