/*
 * Reads Windows PE executables, from a byte buffer or a mapped file, to get the version resource
 * and the icon, and checks every offset the file gives against the bytes actually present. TSpan
 * bounds each read. TPeImage checks the headers, loads the section table, maps resource addresses
 * to file offsets and walks the three-level resource tree of type, id and language. The version
 * resource is parsed as a tree of length-prefixed blocks into TPeVersionInfo. The icon group and
 * its images are put back together as a standalone .ico byte stream. The version entry points
 * leave info empty unless parsing succeeds.
 */
#include "PeVersionInfo.h"

#include <QFile>
#include <QtEndian>

namespace {

// Resource type ids in the PE resource tree: single icon images, icon groups and version
// information.
constexpr quint32 kRtIcon = 3;
constexpr quint32 kRtGroupIcon = 14;
constexpr quint32 kRtVersion = 16;
constexpr quint32 kFixedInfoSignature = 0xFEEF04BD;
// Thirteen 32-bit fields, 52 bytes: the thirteen fields that ParseVersionResource copies.
constexpr quint64 kFixedInfoSize = 13 * 4;
// No honest icon group is larger; a group that names one image over and over must not
// make us build an image of gigabytes.
constexpr qint64 kMaxIconSize = 32 * 1024 * 1024;

// A window on bytes; every read says whether it stayed inside.
class TSpan
{
public:
    TSpan(const uchar *data, quint64 size) : FData(data), FSize(size) { }

    quint64 Size() const { return FSize; }
    bool Contains(quint64 offset, quint64 length) const
    {
        // Written as length <= FSize - offset so that a huge offset plus length cannot wrap
        // around; with size 10, offset 8 and length 4, the check fails because 4 > 2.
        return offset <= FSize && length <= FSize - offset;
    }
    bool U8(quint64 offset, quint8 &v) const
    {
        if (!Contains(offset, 1))
            return false;
        v = FData[offset];
        return true;
    }
    bool U16(quint64 offset, quint16 &v) const
    {
        if (!Contains(offset, 2))
            return false;
        v = qFromLittleEndian<quint16>(FData + offset);
        return true;
    }
    bool U32(quint64 offset, quint32 &v) const
    {
        if (!Contains(offset, 4))
            return false;
        v = qFromLittleEndian<quint32>(FData + offset);
        return true;
    }
    QByteArray Bytes(quint64 offset, quint64 length) const
    {
        if (!Contains(offset, length))
            return QByteArray();
        return QByteArray(reinterpret_cast<const char *>(FData + offset),
                          static_cast<qsizetype>(length));
    }
    TSpan Sub(quint64 offset, quint64 length) const
    {
        // An out-of-range window gives an empty span rather than a clipped one, so every later
        // read on it fails.
        if (!Contains(offset, length))
            return TSpan(FData, 0);
        return TSpan(FData + offset, length);
    }

private:
    const uchar *FData;
    quint64 FSize;
};

quint64 Align4(quint64 v)
{
    // Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
    return (v + 3) & ~quint64(3);
}

struct TSection
{
    quint32 VirtualAddress = 0;
    quint32 RawSize = 0;
    quint32 RawPointer = 0;
};

class TPeImage
{
public:
    explicit TPeImage(TSpan file) : FFile(file) { }

    bool Open()
    {
        // Follows the pointer at 0x3C to the PE signature, then reads the COFF header, the
        // optional header, the resource directory entry and the section table; any read outside
        // the file returns false.
        quint16 mz, sectionCount, optionalSize, magic;
        quint32 peOffset, signature;
        if (!FFile.U16(0, mz) || mz != 0x5A4D) // "MZ"
            return false;
        if (!FFile.U32(0x3C, peOffset) || !FFile.U32(peOffset, signature)
            || signature != 0x00004550) // "PE\0\0"
            return false;
        // The COFF header follows the 4-byte signature: the section count is at +2, the optional
        // header size at +16, and the optional header starts at +20.
        const quint64 coff = quint64(peOffset) + 4;
        if (!FFile.U16(coff + 2, sectionCount) || !FFile.U16(coff + 16, optionalSize))
            return false;
        const quint64 optional = coff + 20;
        if (!FFile.U16(optional, magic))
            return false;
        quint64 countOffset;
        // The directory count sits at a different offset in the 32-bit and 64-bit layouts, because
        // the fields before it differ in size.
        if (magic == 0x10B) // PE32
            countOffset = 92;
        else if (magic == 0x20B) // PE32+
            countOffset = 108;
        else
            return false;
        quint32 directoryCount;
        // The count must lie inside the optional header size the COFF header gives, not merely
        // inside the file.
        if (countOffset + 4 > optionalSize || !FFile.U32(optional + countOffset, directoryCount))
            return false;
        // Data directory 2 holds the resources.
        const quint64 resourceEntry = countOffset + 4 + 2 * 8;
        // Each directory entry is eight bytes (address, size), so entry 2 starts 16 bytes past the
        // count; a count of 2 or fewer has no resource entry.
        if (directoryCount <= 2 || resourceEntry + 8 > optionalSize
            || !FFile.U32(optional + resourceEntry, FResourceRva)
            || !FFile.U32(optional + resourceEntry + 4, FResourceSize))
            return false;

        const quint64 sections = optional + optionalSize;
        // Each section header is 40 bytes, and only the virtual address, raw size and raw pointer
        // (at +12, +16, +20) are kept; a truncated table fails the whole Open.
        for (quint16 i = 0; i < sectionCount; ++i) {
            const quint64 s = sections + quint64(i) * 40;
            TSection section;
            if (!FFile.U32(s + 12, section.VirtualAddress) || !FFile.U32(s + 16, section.RawSize)
                || !FFile.U32(s + 20, section.RawPointer))
                return false;
            FSections.append(section);
        }
        // Checked after the sections are loaded, because RvaToOffset needs that table.
        if (FResourceRva == 0 || FResourceSize == 0)
            return false;
        // The directory tree: from its start to the end of its section's data in the file.
        quint64 offset, available;
        if (!RvaToOffset(FResourceRva, offset, available))
            return false;
        // Offsets inside the resource tree are relative to its start, so FResources becomes their
        // base and bounds them.
        FResources = FFile.Sub(offset, available);
        return FResources.Size() > 0;
    }

    // The data of the resource type/id (the first one of the type when id < 0), in its
    // first language, as a window on the file.
    bool FindResource(quint32 type, qint64 id, TSpan &data) const
    {
        quint32 typeDir, nameDir, leaf;
        // Three levels: type, then id, then the first language. The last level must be a data
        // entry, which starts with the data's RVA and size.
        if (!FindEntry(0, type, true, typeDir) || !FindEntry(typeDir, id, true, nameDir)
            || !FindEntry(nameDir, -1, false, leaf))
            return false;
        quint32 dataRva, dataSize;
        if (!FResources.U32(leaf, dataRva) || !FResources.U32(quint64(leaf) + 4, dataSize))
            return false;
        quint64 offset, available;
        // The data must fit in the raw bytes of its section that are present in the file.
        if (!RvaToOffset(dataRva, offset, available) || dataSize > available)
            return false;
        data = FFile.Sub(offset, dataSize);
        // A zero-size resource passes here; ExtractIcon checks size where it matters.
        return data.Size() == dataSize;
    }

private:
    // The file offset of rva and how many bytes of its section follow it in the file.
    bool RvaToOffset(quint32 rva, quint64 &offset, quint64 &available) const
    {
        for (const TSection &s : FSections) {
            // A section covers VirtualAddress up to VirtualAddress + RawSize, compared in 64 bits
            // so the sum cannot wrap. With VA 0x1000, raw size 0x200 and rva 0x1080, delta is
            // 0x80.
            if (rva >= s.VirtualAddress && quint64(rva) < quint64(s.VirtualAddress) + s.RawSize) {
                const quint64 delta = rva - s.VirtualAddress;
                offset = quint64(s.RawPointer) + delta;
                if (offset >= FFile.Size())
                    return false;
                // The smaller of what remains of the section and what remains of the file, so a
                // truncated file still gives a bounded window.
                available = qMin<quint64>(s.RawSize - delta, FFile.Size() - offset);
                return true;
            }
        }
        return false;
    }

    // In the resource directory at dirOffset, the entry with the numeric id (the first
    // entry when id < 0); target receives its subdirectory (wantDirectory) or data
    // entry offset.
    bool FindEntry(quint32 dirOffset, qint64 id, bool wantDirectory, quint32 &target) const
    {
        quint16 named, ids;
        // A directory has a 16-byte header whose last two 16-bit fields count named entries and id
        // entries; the 8-byte entries follow it.
        if (!FResources.U16(quint64(dirOffset) + 12, named)
            || !FResources.U16(quint64(dirOffset) + 14, ids))
            return false;
        const quint32 count = quint32(named) + ids;
        for (quint32 i = 0; i < count; ++i) {
            const quint64 e = quint64(dirOffset) + 16 + quint64(i) * 8;
            quint32 name, offset;
            if (!FResources.U32(e, name) || !FResources.U32(e + 4, offset))
                return false;
            // The high bit marks an entry named by text; such an entry never matches a numeric id,
            // but it can be the first entry taken when id < 0.
            const bool byName = name & 0x80000000u;
            if (id >= 0 && (byName || name != quint64(id)))
                continue;
            const bool isDirectory = offset & 0x80000000u;
            // The first matching entry decides: a directory where data was expected, or the
            // reverse, fails instead of searching further.
            if (isDirectory != wantDirectory)
                return false;
            // The tree has a fixed depth of three, so odd offsets cannot make it loop.
            target = offset & 0x7FFFFFFFu;
            return true;
        }
        return false;
    }

    TSpan FFile;
    // Empty until Open succeeds, so FindResource on an unopened image fails on its first read.
    TSpan FResources {nullptr, 0};
    quint32 FResourceRva = 0;
    quint32 FResourceSize = 0;
    QList<TSection> FSections;
};

// One node of the VS_VERSIONINFO tree.
struct TVersionBlock
{
    quint64 Start = 0;
    quint64 End = 0; // behind the block (clamped to its parent)
    QString Key;
    quint16 ValueLength = 0;
    quint16 Type = 0;
    // Both offsets are 4-aligned and clamped to End.
    quint64 ValueOffset = 0;
    quint64 ChildrenOffset = 0;
};

// Reads a UTF-16 text from offset up to a NUL or limit. False when no NUL is met.
bool ReadZString(const TSpan &s, quint64 offset, quint64 limit, QString &text, quint64 &after)
{
    text.clear();
    // Stops at limit rather than at the span's end, so a key cannot run into the next block; a
    // limit of offset + 4 allows two characters.
    for (quint64 p = offset; p + 2 <= limit; p += 2) {
        quint16 c;
        if (!s.U16(p, c))
            return false;
        if (c == 0) {
            after = p + 2;
            return true;
        }
        text += QChar(c);
    }
    return false;
}

bool ReadBlock(const TSpan &s, quint64 offset, quint64 limit, TVersionBlock &b)
{
    quint16 length;
    // A block starts with three 16-bit fields: total length, value length and type. A length under
    // 6 cannot hold them.
    if (!s.U16(offset, length) || length < 6 || !s.U16(offset + 2, b.ValueLength)
        || !s.U16(offset + 4, b.Type))
        return false;
    b.Start = offset;
    // Clamped to the parent's limit and to the span, so a child that claims to be longer than its
    // parent is cut at the parent's end.
    b.End = qMin<quint64>(offset + length, qMin(limit, s.Size()));
    quint64 afterKey;
    if (!ReadZString(s, offset + 6, b.End, b.Key, afterKey))
        return false;
    b.ValueOffset = qMin(Align4(afterKey), b.End);
    // Type 1 marks text, whose value length counts 16-bit units; a ValueLength of 5 with type 1
    // spans 10 bytes.
    const quint64 valueBytes = b.Type == 1 ? quint64(b.ValueLength) * 2 : b.ValueLength;
    b.ChildrenOffset = qMin(Align4(b.ValueOffset + valueBytes), b.End);
    return true;
}

template<typename F> void ForEachChild(const TSpan &s, const TVersionBlock &parent, F &&f)
{
    quint64 p = parent.ChildrenOffset;
    // At least a 6-byte header must remain. Siblings are 4-aligned, so a child of 0x1E bytes at p
    // moves the walk to p + 0x20.
    while (p + 6 <= parent.End) {
        TVersionBlock child;
        // A malformed child ends the walk over its siblings, and the children already handed to f
        // stay.
        if (!ReadBlock(s, p, parent.End, child))
            return;
        f(child);
        quint16 length = 0;
        // ReadBlock accepted a length of at least 6, so p always moves forward and the loop ends.
        s.U16(p, length);
        p = Align4(p + length);
    }
}

void ReadStringFileInfo(const TSpan &s, const TVersionBlock &block, TPeVersionInfo &info)
{
    ForEachChild(s, block, [&](const TVersionBlock &table) {
        TPeStringTable t;
        t.Key = table.Key;
        ForEachChild(s, table, [&](const TVersionBlock &str) {
            // Writers disagree on whether the length counts characters or bytes; the
            // text ends at its NUL or at the end of its block, whichever comes first.
            QString text;
            quint64 after;
            // A ValueLength of 0 gives empty text. Otherwise a NUL-terminated read is tried first;
            // with no NUL before End, every 16-bit unit up to End is kept.
            if (str.ValueLength > 0 && !ReadZString(s, str.ValueOffset, str.End, text, after)) {
                text.clear();
                for (quint64 p = str.ValueOffset; p + 2 <= str.End; p += 2) {
                    quint16 c = 0;
                    s.U16(p, c);
                    text += QChar(c);
                }
            }
            t.Strings.append({str.Key, text});
        });
        info.StringTables.append(t);
    });
}

void ReadVarFileInfo(const TSpan &s, const TVersionBlock &block, TPeVersionInfo &info)
{
    ForEachChild(s, block, [&](const TVersionBlock &var) {
        // Only the first Translation entry is taken; other entries are skipped.
        if (info.HasTranslation
            || var.Key.compare(QLatin1String("Translation"), Qt::CaseInsensitive))
            return;
        const quint64 bytes = var.Type == 1 ? quint64(var.ValueLength) * 2 : var.ValueLength;
        // ReadBlock clamps ValueOffset to End, so this cannot wrap; the raw bytes are kept as they
        // are.
        const quint64 available = var.End - var.ValueOffset;
        info.HasTranslation = true;
        info.Translation = s.Bytes(var.ValueOffset, qMin(bytes, available));
    });
}

bool ParseVersionResource(const TSpan &s, TPeVersionInfo &info)
{
    TVersionBlock root;
    // The root must start at offset 0 of the resource and carry the key VS_VERSION_INFO, compared
    // without case.
    if (!ReadBlock(s, 0, s.Size(), root)
        || root.Key.compare(QLatin1String("VS_VERSION_INFO"), Qt::CaseInsensitive) != 0)
        return false;
    quint32 signature;
    // The fixed part counts only when all the value claims to be lies inside the block.
    if (root.ValueLength >= kFixedInfoSize && root.ValueOffset + root.ValueLength <= root.End
        && s.U32(root.ValueOffset, signature) && signature == kFixedInfoSignature) {
        // Filled in order from ValueOffset, 4 bytes each; the checks above keep all 52 bytes in
        // range.
        quint32 *fields[] = {&info.FixedInfo.Signature,        &info.FixedInfo.StrucVersion,
                             &info.FixedInfo.FileVersionMS,    &info.FixedInfo.FileVersionLS,
                             &info.FixedInfo.ProductVersionMS, &info.FixedInfo.ProductVersionLS,
                             &info.FixedInfo.FileFlagsMask,    &info.FixedInfo.FileFlags,
                             &info.FixedInfo.FileOS,           &info.FixedInfo.FileType,
                             &info.FixedInfo.FileSubtype,      &info.FixedInfo.FileDateMS,
                             &info.FixedInfo.FileDateLS};
        for (int i = 0; i < 13; ++i)
            s.U32(root.ValueOffset + i * 4, *fields[i]);
        info.HasFixedInfo = true;
    }
    // Children with other keys are skipped; a kind that appears more than once adds its tables
    // each time.
    ForEachChild(s, root, [&](const TVersionBlock &child) {
        if (child.Key.compare(QLatin1String("StringFileInfo"), Qt::CaseInsensitive) == 0)
            ReadStringFileInfo(s, child, info);
        else if (child.Key.compare(QLatin1String("VarFileInfo"), Qt::CaseInsensitive) == 0)
            ReadVarFileInfo(s, child, info);
    });
    return true;
}

// Calls f with the file's bytes, mapped when possible.
template<typename F> bool WithFileBytes(const QString &fileName, F &&f)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    // An empty file, or one whose size cannot be read, fails before any mapping.
    if (size <= 0)
        return false;
    // The mapping lives as long as file, which outlives the call to f.
    if (uchar *mapped = file.map(0, size))
        return f(static_cast<const uchar *>(mapped), size);
    // The fallback when mapping fails; bytes stays alive until f returns.
    const QByteArray bytes = file.readAll();
    return f(reinterpret_cast<const uchar *>(bytes.constData()), bytes.size());
}

bool ExtractIcon(const TSpan &file, QByteArray &ico)
{
    TPeImage image(file);
    TSpan group(nullptr, 0);
    if (!image.Open() || !image.FindResource(kRtGroupIcon, -1, group))
        return false;
    quint16 reserved, type, count;
    // A group starts with reserved, type (1 for icons) and count; a count of 3 needs 6 + 3 * 14 =
    // 48 bytes.
    if (!group.U16(0, reserved) || !group.U16(2, type) || !group.U16(4, count) || type != 1
        || count == 0)
        return false;
    struct Entry
    {
        QByteArray header; // width, height, colours, reserved, planes, bit count
        TSpan data;
    };
    QList<Entry> entries;
    qint64 total = 6;
    for (quint16 i = 0; i < count; ++i) {
        const quint64 e = 6 + quint64(i) * 14;
        quint16 id;
        // The image id is the last 16-bit field of each 14-byte entry; a truncated entry fails the
        // whole group.
        if (!group.Contains(e, 14) || !group.U16(e + 12, id))
            return false;
        TSpan data(nullptr, 0);
        // A missing or empty image is skipped, so the result can hold fewer entries than the group
        // names.
        if (!image.FindResource(kRtIcon, id, data) || data.Size() == 0)
            continue;
        // Each kept image adds a 16-byte directory entry plus its bytes to the 6-byte header; the
        // total is capped before anything is copied.
        total += 16 + qint64(data.Size());
        if (total > kMaxIconSize)
            return false;
        entries.append({group.Bytes(e, 8), data});
    }
    if (entries.isEmpty())
        return false;
    QByteArray out;
    out.reserve(total);
    auto put16 = [&out](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    auto put32 = [&out](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    put16(0);
    put16(1);
    put16(static_cast<quint16>(entries.size()));
    // Each .ico directory entry ends with a file offset where the group entry had an id. Two
    // images of 100 and 200 bytes get offsets 38 and 138.
    quint32 offset = 6 + 16 * entries.size();
    for (const Entry &e : std::as_const(entries)) {
        // The 8 header bytes carry over unchanged; size and offset fill the remaining 8.
        out.append(e.header);
        put32(static_cast<quint32>(e.data.Size()));
        put32(offset);
        offset += static_cast<quint32>(e.data.Size());
    }
    for (const Entry &e : std::as_const(entries))
        out.append(e.data.Bytes(0, e.data.Size()));
    // ico is written only when the whole image was built.
    ico = out;
    return true;
}

} // namespace

// Table keys and string names both match without case. A table lacking the name does not stop the
// search; the first table holding it wins.
bool TPeVersionInfo::QueryString(const QString &tableKey, const QString &name, QString &value) const
{
    for (const TPeStringTable &table : StringTables) {
        if (table.Key.compare(tableKey, Qt::CaseInsensitive) != 0)
            continue;
        for (const auto &entry : table.Strings) {
            if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
                value = entry.second;
                return true;
            }
        }
    }
    return false;
}

bool PlatformParsePeVersionInfo(const uchar *data, qint64 size, TPeVersionInfo &info)
{
    // Cleared first so that a failure leaves an empty result; parsed is copied in only after the
    // whole resource was read.
    info = TPeVersionInfo();
    if (!data || size <= 0)
        return false;
    const TSpan file(data, static_cast<quint64>(size));
    TPeImage image(file);
    TSpan resource(nullptr, 0);
    // The version resource is number 1 (VS_VERSION_INFO); take any when that is absent.
    if (!image.Open()
        || (!image.FindResource(kRtVersion, 1, resource)
            && !image.FindResource(kRtVersion, -1, resource)))
        return false;
    TPeVersionInfo parsed;
    if (!ParseVersionResource(resource, parsed))
        return false;
    info = parsed;
    return true;
}

bool PlatformParsePeVersionInfo(const QByteArray &bytes, TPeVersionInfo &info)
{
    return PlatformParsePeVersionInfo(reinterpret_cast<const uchar *>(bytes.constData()),
                                      bytes.size(), info);
}

bool PlatformReadPeVersionInfo(const QString &fileName, TPeVersionInfo &info)
{
    // Cleared here as well, since WithFileBytes can fail before the parser runs.
    info = TPeVersionInfo();
    return WithFileBytes(fileName, [&info](const uchar *data, qint64 size) {
        return PlatformParsePeVersionInfo(data, size, info);
    });
}

bool PlatformExtractPeIcon(const QByteArray &bytes, QByteArray &icoImage)
{
    // The icon bytes are copied into icoImage, so nothing refers to bytes once the call returns.
    return ExtractIcon(TSpan(reinterpret_cast<const uchar *>(bytes.constData()),
                             static_cast<quint64>(bytes.size())),
                       icoImage);
}

bool PlatformReadPeIcon(const QString &fileName, QByteArray &icoImage)
{
    // The same extraction over the mapped or read file; icoImage is left as it was when the file
    // cannot be opened or is empty.
    return WithFileBytes(fileName, [&icoImage](const uchar *data, qint64 size) {
        return ExtractIcon(TSpan(data, static_cast<quint64>(size)), icoImage);
    });
}
