// The ISO 8601 reader and the WebDAV date reader (ISO 8601 or RFC 1123).
#include "Common.Exceptions.h"
#include "Common.Net.WebDAV.h"
#include "Common.SysUtils.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(FuzzBytes(data, size));
    // A duration ("P") and components out of their ranges are reported by exceptions.
    try {
        QDateTime value;
        TryISO8601ToDateTime(text, value);
    } catch (const Exception &) { }
    try {
        ReadDavDate(text);
    } catch (const Exception &) { }
    return 0;
}
