// Loading a string list from text with or without a byte-order mark, and the delimited
// and comma texts.
#include "Common.Exceptions.h"
#include "Common.StringList.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        TStringList list;
        list.LoadFromBytes(FuzzBytes(data, size));
        const QString text = list.Text();
        TStringList delimited;
        delimited.SetDelimitedText(text);
        delimited.SetCommaText(delimited.CommaText());
        delimited.SetText(text);
    } catch (const Exception &) { }
    return 0;
}
