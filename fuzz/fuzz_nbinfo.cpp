// The information record of a normative base, and its property lines.
#include "FuzzSupport.h"
#include "NBData.Region.Types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TBytesStream stream(FuzzBytes(data, size));
    try {
        TNB_InfoStruct info;
        info.LoadFromStream(stream);
        info.GetPropsStrings();
        info.Code.DefaultTitle();
        TBytesStream copy;
        info.SaveToStream(copy);
    } catch (const Exception &) { }
    return 0;
}
