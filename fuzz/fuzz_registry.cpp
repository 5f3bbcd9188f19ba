// The .reg text hive of the local-machine registry.
#include "FuzzSupport.h"
#include "Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The static initializer runs once per process. It creates the scratch xdg/Vorno folder and
    // points XDG_CONFIG_DIRS at its parent, which is the folder where HKLM.reg is written below.
    static const bool once = [] {
        QDir().mkpath(FuzzScratchDir() + QStringLiteral("/xdg/Vorno"));
        qputenv("XDG_CONFIG_DIRS", (FuzzScratchDir() + QStringLiteral("/xdg")).toLocal8Bit());
        return true;
    }();
    (void)once;
    FuzzWriteFile(QStringLiteral("xdg/Vorno/HKLM.reg"), FuzzBytes(data, size));
    const QString key =
        QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VornoVelta 6");
    // Three value names are tried: a named one, an empty QString and "A". Each gets a string read
    // and an integer read, each in its own try, so one exception does not skip the other.
    for (const QString &name :
         {QStringLiteral("InstallLocation"), QString(), QStringLiteral("A")}) {
        try {
            QString text;
            PlatformRegistryReadString(key, name, text);
        } catch (const Exception &) { }
        try {
            int number = 0;
            PlatformRegistryReadInteger(QStringLiteral("SOFTWARE\\A"), name, number);
        } catch (const Exception &) { }
    }
    return 0;
}
