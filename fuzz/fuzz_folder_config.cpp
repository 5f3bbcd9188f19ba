// A folder's ".vvdata/config.xml" (its properties in a document storage): loaded,
// saved back over itself and loaded again, which must give the same properties.
#include "Common.Exceptions.h"
#include "FuzzSupport.h"
#include "Vv_VeltaStorage.Types.h"

#include <QDir>

#include <cstdlib>

namespace {

QStringList Fields(const TFolderProperties &p)
{
    return {p.ObjName, p.ConName, p.StgName, p.Comment, p.RegNum, p.LocNum};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString folder = FuzzScratchDir() + QStringLiteral("/folder");
    QDir().mkpath(folder + QStringLiteral("/.vvdata"));
    FuzzWriteFile(QStringLiteral("folder/.vvdata/config.xml"), FuzzBytes(data, size));
    TFolderProperties properties;
    try {
        properties = TFolderProperties::Load(folder);
        properties.Save(folder);
    } catch (const Exception &) {
        return 0;
    }
    if (Fields(TFolderProperties::Load(folder)) != Fields(properties))
        std::abort();
    return 0;
}
