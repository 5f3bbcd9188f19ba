/*
 * Base class reference for application information. Its naming operations raise ECustomApplication
 * until a descendant overrides them. Its lookups (path, install folder, version, presence, running
 * state) are built on those virtual operations, so overriding RegistryKey, ApplicationExeName or
 * InstallFolder changes every lookup that uses them. The single base instance is created on the
 * first call of TCustomApplicationInformation::Class.
 */
#include "SysInfo.Core.Application.h"

#include "NamedMutex.h"
#include "Folders.h"

#include <QFileInfo>

namespace {

// Ends with a backslash, so UninstallKey appends RegistryKey directly.
const QString UninstallRoot =
    QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");

} // namespace

// TCustomApplicationInformationClass

TCustomApplicationInformationClass::TCustomApplicationInformationClass()
    : FClassName(QStringLiteral("TCustomApplicationInformation"))
{ }

TCustomApplicationInformationClass::TCustomApplicationInformationClass(const QString &className)
    : FClassName(className)
{ }

TCustomApplicationInformationClass::~TCustomApplicationInformationClass() = default;

// Every base naming operation ends here. The message carries FClassName, so a descendant
// constructed with its own name reports that name.
void TCustomApplicationInformationClass::RaiseNotImplemented(const char *operation) const
{
    throw ECustomApplication(QStringLiteral("%1 exception. %2() not implemented.")
                                 .arg(FClassName, QLatin1String(operation)));
}

QString TCustomApplicationInformationClass::RegistryKey() const
{
    RaiseNotImplemented("RegistryKey");
}

QString TCustomApplicationInformationClass::ApplicationDisplayName() const
{
    RaiseNotImplemented("ApplicationDisplayName");
}

QString TCustomApplicationInformationClass::ApplicationExeName() const
{
    RaiseNotImplemented("ApplicationExeName");
}

QString TCustomApplicationInformationClass::ApplicationPath() const
{
    const QString folder = IncludeTrailingPathDelimiter(InstallFolder());
    return folder + ApplicationExeName();
}

QString TCustomApplicationInformationClass::DBaseFolder() const
{
    RaiseNotImplemented("DBaseFolder");
}

// In registered mode the registry is read on every call. IsApplicationInstalled reaches this
// several times (through ApplicationPath, ApplicationVersion and directly), so it reads the
// registry more than once.
QString TCustomApplicationInformationClass::InstallFolder() const
{
    if (GetInstallationMode() == TInstallationMode::Portable)
        return PlatformProgramFolder();
    return IncludeTrailingPathDelimiter(
        ReadRegistryString(UninstallKey(), QStringLiteral("InstallLocation")));
}

bool TCustomApplicationInformationClass::IsApplicationInstalled() const
{
    if (!IsApplicationPresent())
        return false;
    const QString path = ApplicationPath();
    // Cuts the path after its last "/": "C:/App/Client/VVelta.exe" gives "C:/App/Client/". A path
    // without "/" gives an empty folder, because lastIndexOf returns -1 and left(0) is empty.
    const QString folder = path.left(path.lastIndexOf(u'/') + 1);
    // With a one-entry list, IndexOfStr gives 0 only when the folder matches InstallFolder.
    if (IndexOfStr(folder, {InstallFolder()}, false) != 0)
        return false;
    // MajorVersionDigit raises in the base class, so only a descendant that overrides it can get
    // here and answer true.
    return ApplicationVersion().Major == MajorVersionDigit();
}

bool TCustomApplicationInformationClass::IsApplicationRuning() const
{
    return PlatformNamedMutexExists(MutexName());
}

QString TCustomApplicationInformationClass::MutexName() const
{
    RaiseNotImplemented("MutexName");
}

QString TCustomApplicationInformationClass::PortableRelativePath() const
{
    RaiseNotImplemented("PortableRelativePath");
}

int TCustomApplicationInformationClass::MajorVersionDigit() const
{
    RaiseNotImplemented("MajorVersionDigit");
}

TDigitalFileVersionInfo TCustomApplicationInformationClass::ApplicationVersion() const
{
    const QString path = ApplicationPath();
    if (!QFileInfo::exists(path))
        return {};
    return TDigitalFileVersionInfo::FromFile(path);
}

quint32 TCustomApplicationInformationClass::ApplicationVersionInt() const
{
    // The registry integer is cast to unsigned, so a negative stored value comes back as a large
    // number.
    return static_cast<quint32>(ReadRegistryInteger(UninstallKey(), QStringLiteral("Version")));
}

bool TCustomApplicationInformationClass::IsApplicationPresent() const
{
    return QFileInfo(ApplicationPath()).isFile();
}

QString TCustomApplicationInformationClass::UninstallKey() const
{
    return UninstallRoot + RegistryKey();
}

// TCustomApplicationInformation

TCustomApplicationInformation::~TCustomApplicationInformation() = default;

// Function-local static: it is constructed once, on the first call, and every caller shares it.
const TCustomApplicationInformationClass &TCustomApplicationInformation::Class()
{
    static const TCustomApplicationInformationClass instance;
    return instance;
}
