// The client's Connections.xml through the connection pool: loaded, walked, saved back
// and loaded again. What the pool read must survive its own save.
#include "Common.Exceptions.h"
#include "FuzzSupport.h"
#include "Vv_Storage.ConnectionPool.h"
#include "Vv_Storage.Registration.h"

#include <cstdlib>

namespace {

QStringList Describe(const TConnectionsPool &pool)
{
    QStringList result;
    for (const TConnection *c : pool.Connections())
        result << c->ClassType().ClassID() + u'|' + c->Caption() + u'|' + c->GetAddress();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    RegisterConnectionClasses();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzWriteFile(QStringLiteral("Connections.xml"), FuzzBytes(data, size));
    QStringList loaded;
    try {
        TConnectionsPool pool(path);
        pool.LoadFromOptionsStorage(false);
        loaded = Describe(pool);
        for (TConnection *c : pool.Connections())
            pool.GetLocationDisplayName(TDocumentLocation::Make(
                c->ClassType().ClassID(), c->GetAddress(), QStringLiteral("a/b")));
        pool.SaveToOptionsStorage();
    } catch (const Exception &) {
        return 0;
    }
    // A file the pool accepted and wrote is read back the same.
    TConnectionsPool again(path);
    again.LoadFromOptionsStorage(false);
    if (Describe(again) != loaded)
        std::abort();
    return 0;
}
