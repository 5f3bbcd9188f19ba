// The container reader: header, directory, table, item streams and the single fetch.
#include "Common.VVSimpleDBase64.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzWriteFile(QStringLiteral("container.vvd5"), FuzzBytes(data, size));
    QString firstName = QStringLiteral("Info");
    try {
        TVVSimpleDBaseReader64 db(path);
        // The header's record count is capped at FuzzMaxSteps, so a header claiming 1000 records
        // reads only items 0 to 255.
        const int64_t count = std::min<int64_t>(db.RecordCount(), FuzzMaxSteps);
        for (int64_t i = 0; i < count; ++i) {
            const QString name = db.GetItemName(i);
            // The first item's name replaces the default "Info", so the later fetch tries both
            // names. With no item read it tries "Info" twice.
            if (i == 0)
                firstName = name;
            db.GetIndexFromName(name, false);
            TBytesStream work;
            db.GetItemWorkData(i, work);
            TBytesStream out;
            // Only items of at most 1 << 20 = 1048576 bytes have their data copied into memory.
            if (db.GetItemDataSize(i) <= 1 << 20)
                db.GetItemData(i, out);
            auto item = db.CreateItemStream(i);
            char buffer[64];
            // Seeking 3 bytes before the end and then asking for 64 bytes makes the read run past
            // the item's end.
            item->Seek(-3, TSeekOrigin::soEnd);
            item->Read(buffer, sizeof buffer);
        }
        db.GetIndexFromName(QStringLiteral("Info"), false);
    } catch (const Exception &) { }
    // This runs outside the first try, so it runs even when the reader threw. Each name has its
    // own try, so one failure does not skip the other.
    for (const QString &name : {QStringLiteral("Info"), firstName}) {
        try {
            TBytesStream out;
            TVVSimpleDBaseReader64::FastGetItemData(path, name, out);
        } catch (const Exception &) { }
    }
    return 0;
}
