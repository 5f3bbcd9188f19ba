/*
 * Helpers shared by the packaging tests: paths under the source and build trees fixed at compile
 * time, a program lookup, and a runner that resolves a program name and hands it to RunEasySetup.
 * MakeUpdatePackage and both archive readers go through RunCommand, each starting from
 * HeadlessEnvironment and adding what its tool needs. A missing program or a failed tar is
 * recorded as a non-fatal gtest failure, so the test goes on with whatever result came back.
 */
#include "Packaging.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

QString SourcePath(const QString &relative)
{
    // QX_SOURCE_DIR is a string literal joined to "/" at compile time, and relative is appended as
    // given, so "scripts/x" gives the source root followed by /scripts/x.
    return QStringLiteral(QX_SOURCE_DIR "/") + relative;
}

QString BinaryPath(const QString &relative)
{
    return QStringLiteral(QX_BINARY_DIR "/") + relative;
}

bool HaveProgram(const QString &name)
{
    // PATH is searched first, then /usr/sbin and /sbin, which an unprivileged user's PATH may not
    // include.
    return !QStandardPaths::findExecutable(name).isEmpty()
        || !QStandardPaths::findExecutable(name,
                                           {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                .isEmpty();
}

TProcessResult RunCommand(const QStringList &command, const QProcessEnvironment &environment,
                          int timeoutMs)
{
    // command must not be empty. A bare name is looked up on PATH, and any name holding a slash is
    // passed on unchanged.
    QString program = command.first();
    if (!program.contains(u'/'))
        program = QStandardPaths::findExecutable(program);
    if (program.isEmpty()) {
        ADD_FAILURE() << "no program " << command.first().toStdString();
        return TProcessResult();
    }
    return RunEasySetup(program, command.mid(1), timeoutMs, environment);
}

TProcessResult MakeUpdatePackage(const QString &source, const QString &out,
                                 const QList<QPair<QString, QString>> &extra,
                                 const QStringList &options)
{
    QProcessEnvironment environment = HeadlessEnvironment();
    environment.insert(QStringLiteral("QX_TOOLS_DIR"), QStringLiteral(QX_TOOLS_DIR));
    // This is removed before extra is applied, so the script gets no fixed time from the caller's
    // environment unless extra sets one.
    environment.remove(QStringLiteral("SOURCE_DATE_EPOCH"));
    for (const auto &[name, value] : extra) {
        // An empty value means removal, so a variable cannot be passed as set but empty.
        if (value.isEmpty())
            environment.remove(name);
        else
            environment.insert(name, value);
    }
    // The script runs through bash, so it needs no execute bit; options come before SOURCE and
    // OUT.
    return RunCommand(QStringList {QStringLiteral("bash"),
                                   SourcePath(QStringLiteral("scripts/make-update-package"))}
                          + options + QStringList {source, out},
                      environment);
}

QStringList ArchiveListing(const QString &archive)
{
    QProcessEnvironment environment = HeadlessEnvironment();
    // UTC and the C locale, with --full-time, make each line's date and time read the same on any
    // machine.
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    const TProcessResult r = RunCommand(
        {QStringLiteral("tar"), QStringLiteral("--full-time"), QStringLiteral("-tvJf"), archive},
        environment);
    EXPECT_EQ(r.ExitCode, 0) << r.Describe().toStdString();
    return r.OutLines();
}

QStringList ArchiveNames(const QString &archive)
{
    const TProcessResult r = RunCommand({QStringLiteral("tar"), QStringLiteral("-tJf"), archive});
    EXPECT_EQ(r.ExitCode, 0) << r.Describe().toStdString();
    return r.OutLines();
}
