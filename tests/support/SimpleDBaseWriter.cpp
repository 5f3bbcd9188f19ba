/*
 * Serializes test records into the simple database container format, in memory or into a file. The
 * output is "SDB", a version byte, a header, a directory of length-prefixed name and WorkData
 * strings, a position table and then each record's Data in directory order. For version 4 the
 * header holds only the record count. Every other version gets the advanced header: its size, the
 * count, the table's offset, the sorted flag and zero padding. The table's offset can only be
 * patched in once the directory has been written, because only then is its length known.
 */
#include "SimpleDBaseWriter.h"

#include "Common.Encoding.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace {

void AppendLE32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void AppendLE64(QByteArray &out, qint64 value)
{
    char bytes[8];
    qToLittleEndian(value, bytes);
    out.append(bytes, 8);
}

// A string is a byte K, then the low K bytes of its length in little-endian order, then the text.
// Automatically 300 bytes gives K=2 and the length bytes 2C 01; an explicit K is written as given.
void AppendString(QByteArray &out, const QByteArray &text, int k)
{
    const quint32 length = quint32(text.size());
    if (k < 0)
        k = length == 0          ? 0
            : length < 0x100     ? 1
            : length < 0x10000   ? 2
            : length < 0x1000000 ? 3
                                 : 4;
    out.append(char(k));
    for (int i = 0; i < k; ++i)
        out.append(char((length >> (8 * i)) & 0xFF));
    out.append(text);
}

} // namespace

QByteArray BuildSimpleDBase(QList<TSimpleDBaseRecord> records, const TSimpleDBaseLayout &layout)
{
    // Sorting happens only for version 5 and uses QString's operator<, so records are ordered by
    // UTF-16 code units of the name, not by the Windows-1251 bytes written.
    if (layout.Version == 5 && layout.Sorted)
        std::sort(records.begin(), records.end(),
                  [](const auto &a, const auto &b) { return a.Name < b.Name; });

    QByteArray out("SDB");
    out.append(char(layout.Version));
    if (layout.Version == 4) {
        AppendLE32(out, records.size());
    } else {
        AppendLE32(out, layout.AdvancesHeaderSize);
        AppendLE32(out, records.size());
        AppendLE32(out, 0); // the table's offset, filled in below
        AppendLE32(out, layout.Sorted ? 1 : 0);
        // The count, the offset and the flag after the size field take 12 bytes, and the zeros top
        // them up to AdvancesHeaderSize; 20 adds 8 zeros, and values below 12 add none.
        out.append(QByteArray(std::max(0, layout.AdvancesHeaderSize - 12), '\0'));
    }
    for (const TSimpleDBaseRecord &r : records) {
        AppendString(out, Win1251::Encode(r.Name), r.NameLengthSize);
        AppendString(out, r.WorkData, -1);
    }
    const qsizetype table = out.size();
    if (layout.Version != 4)
        qToLittleEndian(quint32(table), out.data() + 12);
    // A version 4 entry is a 32-bit offset and a 32-bit size (8 bytes); any other version uses a
    // 64-bit offset (12 bytes). Two records in version 5 with the table at 40 place the first data
    // at 40 + 24 = 64.
    qint64 offset = table + records.size() * (layout.Version == 4 ? 8 : 12);
    for (const TSimpleDBaseRecord &r : records) {
        if (layout.Version == 4)
            AppendLE32(out, quint32(offset));
        else
            AppendLE64(out, offset);
        AppendLE32(out, r.Data.size());
        // Offsets accumulate sizes, so each record's data begins right after the previous
        // record's, matching the append order below.
        offset += r.Data.size();
    }
    for (const TSimpleDBaseRecord &r : records)
        out.append(r.Data);
    return out;
}

bool WriteSimpleDBase(const QString &path, const QList<TSimpleDBaseRecord> &records,
                      const TSimpleDBaseLayout &layout)
{
    QFile file(path);
    // Yields false when the file cannot be opened, the write reports an error or the flush fails.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(BuildSimpleDBase(records, layout)) >= 0 && file.flush();
}
