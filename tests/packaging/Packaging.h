#pragma once

// What the packaging tests share: the source and build folders, the package maker run
// as a vendor runs it, and other programs run to their end.

#include "EasySetupProcess.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A file of the source tree and of the build tree.
QString SourcePath(const QString &relative);
QString BinaryPath(const QString &relative);

// Runs command (a program found on PATH, or a path, and its arguments) to its end.
TProcessResult RunCommand(const QStringList &command,
                          const QProcessEnvironment &environment = HeadlessEnvironment(),
                          int timeoutMs = 300000);

// scripts/make-update-package [OPTIONS] SOURCE OUT, with the built programs; extra
// environment variables in extra (an empty value removes one).
TProcessResult MakeUpdatePackage(const QString &source, const QString &out,
                                 const QList<QPair<QString, QString>> &extra = {},
                                 const QStringList &options = {});

// "tar -tv" of an archive, times in UTC to the second: one line per entry.
QStringList ArchiveListing(const QString &archive);
// The names in an archive, in archive order.
QStringList ArchiveNames(const QString &archive);

// Whether a program is on PATH.
bool HaveProgram(const QString &name);
