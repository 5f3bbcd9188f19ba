// A WebDAV PROPFIND answer as a server might send it.
#include "Common.Net.WebDAV.h"
#include "Common.Net.h"
#include "Common.XMLUtils.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        TBytesStream answer(FuzzBytes(data, size));
        TPropFind listing(LoadUntrustedXMLFromStream(answer));
        for (const auto &entry : listing.Entries())
            ExtractUriFileName(entry->EntryName() + entry->Url() + entry->Status());
    } catch (const Exception &) { }
    return 0;
}
