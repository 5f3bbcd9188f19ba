// Splitting and building addresses, and the percent coding.
#include "Common.Net.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(FuzzBytes(data, size));
    try {
        TUri uri(text);
        uri.Build();
    } catch (const Exception &) { }
    // A "%" without two hexadecimal digits is the integer-conversion error.
    try {
        UriEncode(UriDecode(text));
    } catch (const Exception &) { }
    ExtractUriFileName(text);
    return 0;
}
