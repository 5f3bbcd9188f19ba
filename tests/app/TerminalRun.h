#pragma once

// Runs a tool on a pseudo-terminal of its own, as a person at a terminal would, typing
// each answer once its prompt has appeared.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

struct TTerminalRun
{
    int ExitCode = -1;
    QByteArray Output; // standard output and error as the terminal showed them
};

// answers: pairs of (prompt text to wait for, line to type after it).
TTerminalRun RunOnTerminal(const QString &program, const QStringList &arguments,
                           const QList<std::pair<QByteArray, QByteArray>> &answers = {});
