#pragma once

// What is known about one installed desktop application of the maker: where it is
// installed, what its program file is called, which version is installed and
// whether it runs.
//
// Everything here is a class operation. A class is represented by its class
// reference object (a TCustomApplicationInformationClass, one per class), which
// answers the operations; a descendant class overrides the naming operations in its
// class reference and inherits the lookups built on them. Callers write, for example,
// TVelta6Information::Class().IsApplicationInstalled().

#include "Common.Exceptions.h"
#include "Common.SysUtils.h"

#include <QString>

// Raised by the base versions of the naming operations.
QX_DECLARE_EXCEPTION(ECustomApplication, Exception)

class TCustomApplicationInformationClass
{
public:
    TCustomApplicationInformationClass();
    virtual ~TCustomApplicationInformationClass();
    TCustomApplicationInformationClass(const TCustomApplicationInformationClass &) = delete;
    TCustomApplicationInformationClass &
    operator=(const TCustomApplicationInformationClass &) = delete;

    // The name of the class this reference stands for.
    const QString &ClassName() const { return FClassName; }

    // The registry key below the uninstall root that describes the application.
    virtual QString RegistryKey() const;
    virtual QString ApplicationDisplayName() const;
    // The name of the program file.
    virtual QString ApplicationExeName() const;
    // InstallFolder (with a trailing "/") followed by ApplicationExeName.
    virtual QString ApplicationPath() const;
    virtual QString DBaseFolder() const;
    // Registered mode: the uninstall key's "InstallLocation" with a trailing "/" (a
    // bare "/" when nothing is registered); portable mode: the program's own folder.
    virtual QString InstallFolder() const;
    // The program file is present, lies in InstallFolder and has the major version
    // MajorVersionDigit.
    virtual bool IsApplicationInstalled() const;
    // Some process holds the application's named mutex.
    virtual bool IsApplicationRuning() const;
    virtual QString MutexName() const;
    virtual QString PortableRelativePath() const;
    virtual int MajorVersionDigit() const;

    // The program file's version numbers; all zero when the file does not exist.
    TDigitalFileVersionInfo ApplicationVersion() const;
    // The integer "Version" of the uninstall key; 0 when the key or the value is
    // missing. A value of another type raises the registry's data-type error.
    quint32 ApplicationVersionInt() const;
    // The program file exists.
    bool IsApplicationPresent() const;

    // "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\" + RegistryKey.
    QString UninstallKey() const;

protected:
    // For descendants: the name of the class they stand for.
    explicit TCustomApplicationInformationClass(const QString &className);

    // Raises ECustomApplication "<class name> exception. <operation>() not implemented.".
    [[noreturn]] void RaiseNotImplemented(const char *operation) const;

private:
    QString FClassName;
};

// The class itself. It is never instantiated by this program; an object of it can be
// handed to an auto-destroy guard like any other library object.
class TCustomApplicationInformation
{
public:
    virtual ~TCustomApplicationInformation();

    // The class reference of TCustomApplicationInformation.
    static const TCustomApplicationInformationClass &Class();
    // The class reference of the object's own class.
    virtual const TCustomApplicationInformationClass &ClassType() const { return Class(); }

    IObjectDestroyerPtr AutoDestroy() { return ::AutoDestroy(this); }
};
