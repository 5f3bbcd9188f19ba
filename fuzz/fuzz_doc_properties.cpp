// A document's properties in their text form ("Name=Value" lines). Whatever is read
// is written back in a form that reads the same again.
#include "Common.Exceptions.h"
#include "Common.Streams.h"
#include "FuzzSupport.h"
#include "Vv.Doc.Properties.h"

#include <cstdlib>

namespace {

QByteArray Saved(const TVvDocCommonProperties &p)
{
    TBytesStream s;
    p.SaveToStream(s);
    return s.Bytes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TVvDocCommonProperties first;
    try {
        TBytesStream input(FuzzBytes(data, size));
        first.LoadFromStream(input);
    } catch (const Exception &) {
        return 0;
    }
    const QByteArray once = Saved(first);
    TVvDocCommonProperties second;
    TBytesStream again(once);
    second.LoadFromStream(again);
    if (Saved(second) != once)
        std::abort();
    return 0;
}
