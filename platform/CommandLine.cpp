/*
 * Answers the program's arguments, or a process-wide override while one is set;
 * TCommandLineOverride records whether an override existed and restores that state on destruction,
 * so nested overrides unwind in reverse order.
 */
#include "CommandLine.h"

#include <QCoreApplication>

#include <optional>

namespace {
std::optional<QStringList> &Override()
{
    static std::optional<QStringList> value;
    return value;
}
} // namespace

QStringList PlatformCommandLine()
{
    if (Override())
        return *Override();
    if (QCoreApplication::instance())
        return QCoreApplication::arguments();
    // With no override and no application object yet, the answer is an empty list.
    return QStringList();
}

void PlatformSetCommandLineOverride(const QStringList &args)
{
    Override() = args;
}

void PlatformClearCommandLineOverride()
{
    Override().reset();
}

TCommandLineOverride::TCommandLineOverride(const QStringList &args)
    : FHadOverride(Override().has_value()), FPrevious(Override().value_or(QStringList()))
{
    PlatformSetCommandLineOverride(args);
}

TCommandLineOverride::~TCommandLineOverride()
{
    if (FHadOverride)
        PlatformSetCommandLineOverride(FPrevious);
    else
        PlatformClearCommandLineOverride();
}
