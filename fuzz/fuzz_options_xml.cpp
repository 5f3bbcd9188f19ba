// Loading an XML options file and walking its keys.
#include "Common.OptionsStorage.XML.h"
#include "FuzzSupport.h"

namespace {
// Reads four typed values, each with its default, at this key, then recurses into every subkey.
// steps is passed by reference, so it counts subkeys opened across the whole tree, not per level.
void Walk(IOptionsReader &reader, int depth, int &steps)
{
    // Keys at depths 0 through 8 are read, which is nine levels in all.
    if (depth > 8)
        return;
    reader.ReadString(QStringLiteral("Caption"), QString());
    reader.ReadInteger(QStringLiteral("Count"), 0);
    reader.ReadBool(QStringLiteral("Enabled"), false);
    reader.ReadFloat(QStringLiteral("Value"), 0);
    for (const QString &name : reader.GetSubkeyNames()) {
        // The shared count stops the walk after FuzzMaxSteps subkeys, even inside a deeper call.
        if (++steps > FuzzMaxSteps)
            return;
        Walk(*reader.OpenSubkey(name), depth + 1, steps);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzWriteFile(QStringLiteral("options.xml"), FuzzBytes(data, size));
    try {
        TXmlOptionsReader reader(path);
        int steps = 0;
        Walk(reader, 0, steps);
    } catch (const Exception &) { }
    return 0;
}
