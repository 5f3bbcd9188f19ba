// The version resource and the first icon of a Portable Executable file.
#include "Common.Exceptions.h"
#include "FuzzSupport.h"
#include "PeVersionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    try {
        TPeVersionInfo info;
        PlatformParsePeVersionInfo(bytes, info);
        QByteArray icon;
        PlatformExtractPeIcon(bytes, icon);
    } catch (const Exception &) { }
    return 0;
}
