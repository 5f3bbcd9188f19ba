// The package's settings.ini reader.
#include "FuzzSupport.h"
#include "IniReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TIniReader ini;
    try {
        ini.LoadFromBytes(FuzzBytes(data, size));
        // Every key of the three sections is read as a bool with default false. An exception stops
        // the remaining sections.
        for (const char *section : {"links", "connections", "CommonSettings.XML"}) {
            for (const TIniReader::TEntry &e : ini.ReadSectionValues(QLatin1String(section)))
                ini.ReadBool(QLatin1String(section), e.Key, false);
        }
    } catch (const Exception &) { }
    return 0;
}
