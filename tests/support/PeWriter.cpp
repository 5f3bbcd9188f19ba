/*
 * Writes minimal PE images in memory and on disk for tests. BuildPe gathers the requested
 * resources into a map of type, id and data, and ResourceSection lays that map out as one resource
 * section. BuildPe then places the section behind a 0x200-byte header block that holds the DOS
 * fields, the COFF and optional headers and a single section header. VersionResource builds the
 * version data as nested nodes through VersionBlock, and every multi-byte number is written
 * little-endian. WriteBytes puts the bytes on disk, and WritePeWithVersion and
 * WritePeWithoutVersion fill a TPeImage before calling BuildPe.
 */
#include "PeWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// The section's virtual address. Data entries in the resource directory store image-relative
// addresses, so they add this to their offset inside the section.
constexpr quint32 kSectionRva = 0x1000;
// Section and header sizes on disk are rounded up to multiples of this.
constexpr quint32 kFileAlignment = 0x200;

void Put16(QByteArray &b, qsizetype at, quint16 v)
{
    qToLittleEndian(v, b.data() + at);
}

void Put32(QByteArray &b, qsizetype at, quint32 v)
{
    qToLittleEndian(v, b.data() + at);
}

// Grows the array by two zero bytes and fills them in place, so appended numbers land in
// little-endian order.
void Append16(QByteArray &b, quint16 v)
{
    b.append(2, '\0');
    Put16(b, b.size() - 2, v);
}

void Append32(QByteArray &b, quint32 v)
{
    b.append(4, '\0');
    Put32(b, b.size() - 4, v);
}

// Version nodes and their values start on 4-byte boundaries; this pads with zero bytes and does
// nothing when the size is already aligned.
void Pad4(QByteArray &b)
{
    while (b.size() % 4)
        b.append('\0');
}

// One 16-bit unit per QChar plus a zero unit, so "ab" gives 6 bytes.
QByteArray Utf16z(const QString &s)
{
    QByteArray b;
    for (QChar c : s)
        Append16(b, c.unicode());
    Append16(b, 0);
    return b;
}

// One VS_VERSIONINFO node: length, value length, type, key, value, children.
QByteArray VersionBlock(const QString &key, const QByteArray &value, quint16 valueLength,
                        quint16 type, const QList<QByteArray> &children = {})
{
    // Six bytes are reserved for length, value length and type, which are filled in at the end,
    // once the node's full size is known.
    QByteArray b(6, '\0');
    b += Utf16z(key);
    Pad4(b);
    b += value;
    for (const QByteArray &child : children) {
        Pad4(b);
        b += child;
    }
    // The length covers the header, key, padding, value and children, but no padding after the
    // last child.
    Put16(b, 0, static_cast<quint16>(b.size()));
    Put16(b, 2, valueLength);
    Put16(b, 4, type);
    return b;
}

QByteArray VersionResource(const TPeImage &image)
{
    QByteArray fixed;
    Append32(fixed, 0xFEEF04BD);
    Append32(fixed, 0x00010000);
    Append32(fixed, quint32(image.Major) << 16 | image.Minor);
    Append32(fixed, quint32(image.Release) << 16 | image.Build);
    Append32(fixed, quint32(image.Major) << 16 | image.Minor);
    Append32(fixed, quint32(image.Release) << 16 | image.Build);
    Append32(fixed, 0x3F);
    Append32(fixed, 0);
    Append32(fixed, 0x00040004); // VOS_NT_WINDOWS32
    Append32(fixed, 1); // VFT_APP
    Append32(fixed, 0);
    Append32(fixed, 0);
    Append32(fixed, 0);

    QList<QByteArray> children;
    if (!image.StringTables.isEmpty()) {
        QList<QByteArray> tables;
        for (const TPeStringTableSpec &table : image.StringTables) {
            QList<QByteArray> strings;
            for (const auto &s : table.Strings) {
                const QByteArray text = Utf16z(s.second);
                // For strings the value length counts 16-bit units including the terminator, so
                // "ab" gives 3, while the Translation value below counts bytes.
                strings.append(
                    VersionBlock(s.first, text, static_cast<quint16>(text.size() / 2), 1));
            }
            tables.append(VersionBlock(table.Key, {}, 0, 1, strings));
        }
        children.append(VersionBlock(QStringLiteral("StringFileInfo"), {}, 0, 1, tables));
    }
    if (image.Translation || image.RawTranslation) {
        QByteArray value;
        // RawTranslation wins over Translation, so a test can write a value of any length.
        if (image.RawTranslation) {
            value = *image.RawTranslation;
        } else {
            Append16(value, image.Translation->Language);
            Append16(value, image.Translation->CodePage);
        }
        const QByteArray var = VersionBlock(QStringLiteral("Translation"), value,
                                            static_cast<quint16>(value.size()), 0);
        children.append(VersionBlock(QStringLiteral("VarFileInfo"), {}, 0, 1, {var}));
    }
    return VersionBlock(QStringLiteral("VS_VERSION_INFO"), fixed,
                        static_cast<quint16>(fixed.size()), 0, children);
}

// The resource section: a three-level directory (type, id, language) over the data.
QByteArray ResourceSection(const QMap<quint32, QMap<quint32, QByteArray>> &resources)
{
    // Every leaf gets this one language id.
    const quint32 language = 0x0419;
    // Sizes of the directory part, to place the data entries and the data behind it.
    quint32 directories = 16 + 8 * resources.size();
    quint32 leaves = 0;
    // Each type adds a 16-byte directory header plus 8 bytes per id, and each id adds a one-entry
    // language directory (16 + 8) and a 16-byte data entry. With only the version resource this
    // gives 24 + 24 + 24, so data entries start at 72 and data at 88.
    for (const auto &ids : resources) {
        directories += 16 + 8 * ids.size();
        directories += (16 + 8) * ids.size();
        leaves += ids.size();
    }
    const quint32 dataEntries = directories;
    quint32 dataStart = dataEntries + 16 * leaves;

    QByteArray b(dataStart, '\0');
    auto directoryHeader = [&b](quint32 at, quint16 ids) { Put16(b, at + 14, ids); };

    quint32 next = 16 + 8 * resources.size(); // where the next directory goes
    quint32 leaf = 0;
    QByteArray data;
    directoryHeader(0, static_cast<quint16>(resources.size()));
    int t = 0;
    // QMap iterates keys in ascending order, so directory entries come out sorted by type and by
    // id.
    for (auto type = resources.cbegin(); type != resources.cend(); ++type, ++t) {
        const quint32 nameDir = next;
        Put32(b, 16 + 8 * t, type.key());
        // The high bit marks the offset as pointing to a subdirectory rather than to a data entry.
        Put32(b, 16 + 8 * t + 4, 0x80000000u | nameDir);
        directoryHeader(nameDir, static_cast<quint16>(type->size()));
        next += 16 + 8 * type->size();
        int n = 0;
        for (auto id = type->cbegin(); id != type->cend(); ++id, ++n) {
            const quint32 langDir = next;
            next += 16 + 8;
            Put32(b, nameDir + 16 + 8 * n, id.key());
            Put32(b, nameDir + 16 + 8 * n + 4, 0x80000000u | langDir);
            directoryHeader(langDir, 1);
            const quint32 entry = dataEntries + 16 * leaf++;
            Put32(b, langDir + 16, language);
            Put32(b, langDir + 16 + 4, entry);
            Pad4(data);
            // With the example layout the first blob's address is 0x1000 + 88; Pad4 keeps each
            // following blob on a 4-byte boundary.
            Put32(b, entry, kSectionRva + dataStart + data.size());
            Put32(b, entry + 4, static_cast<quint32>(id->size()));
            data += *id;
        }
    }
    return b + data;
}

} // namespace

QString TPeTranslation::Key() const
{
    // Each part becomes four uppercase hex digits, so 0x0409 and 0x04E4 give "040904E4".
    return QStringLiteral("%1%2")
        .arg(Language, 4, 16, QLatin1Char('0'))
        .arg(CodePage, 4, 16, QLatin1Char('0'))
        .toUpper();
}

QByteArray BuildPe(const TPeImage &image)
{
    QMap<quint32, QMap<quint32, QByteArray>> resources;
    // Type 16, id 1 holds the version resource.
    if (image.WithVersion)
        resources[16][1] = VersionResource(image);
    if (!image.Icons.isEmpty()) {
        // The group header (reserved, type, count) is followed by one 14-byte entry per icon. The
        // entry's last field is the id, i + 1, under which type 3 keeps that icon's bytes.
        QByteArray group;
        Append16(group, 0);
        Append16(group, 1);
        Append16(group, static_cast<quint16>(image.Icons.size()));
        for (int i = 0; i < image.Icons.size(); ++i) {
            const TPeIconSpec &icon = image.Icons.at(i);
            group.append(static_cast<char>(icon.Width));
            group.append(static_cast<char>(icon.Height));
            group.append('\0');
            group.append('\0');
            Append16(group, 1);
            Append16(group, icon.BitCount);
            Append32(group, static_cast<quint32>(icon.Data.size()));
            Append16(group, static_cast<quint16>(i + 1));
            resources[3][i + 1] = icon.Data;
        }
        resources[14][1] = group;
    }
    // A PE without resources still has a (tiny) section, as linkers make them.
    QByteArray section = resources.isEmpty() ? QByteArray(16, '\0') : ResourceSection(resources);
    // Rounds up to the file alignment, so a 100-byte section becomes 512 bytes.
    const quint32 rawSize = (section.size() + kFileAlignment - 1) / kFileAlignment * kFileAlignment;
    section.resize(rawSize, '\0');

    const quint16 optionalSize = image.Pe32Plus ? 240 : 224;
    // Offset 0x3C holds 0x40, the position of the PE signature; the COFF header follows it at
    // 0x44.
    QByteArray pe(kFileAlignment, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    Put32(pe, 0x3C, 0x40);
    pe.replace(0x40, 4, QByteArray("PE\0\0", 4));
    const int coff = 0x44;
    Put16(pe, coff, image.Pe32Plus ? 0x8664 : 0x014C);
    Put16(pe, coff + 2, 1);
    Put16(pe, coff + 16, optionalSize);
    Put16(pe, coff + 18, image.Pe32Plus ? 0x0022 : 0x0102);
    const int opt = coff + 20;
    Put16(pe, opt, image.Pe32Plus ? 0x20B : 0x10B);
    Put32(pe, opt + 32, 0x1000); // SectionAlignment
    Put32(pe, opt + 36, kFileAlignment);
    // The image size is the section address plus the raw size rounded up to the 0x1000 section
    // alignment, so 512 bytes give 0x2000.
    Put32(pe, opt + 56, kSectionRva + ((rawSize + 0xFFF) & ~0xFFFu)); // SizeOfImage
    Put32(pe, opt + 60, kFileAlignment); // SizeOfHeaders
    Put16(pe, opt + 68, 2); // GUI subsystem
    // The data-directory count sits 16 bytes later in PE32+. Its 8-byte entries (address, size)
    // follow it.
    const int countAt = image.Pe32Plus ? 108 : 92;
    Put32(pe, opt + countAt, 16);
    // Entry 2 of the data directory gets the section's address and size only when there are
    // resources. The 16-byte placeholder section is left unreferenced.
    if (!resources.isEmpty()) {
        Put32(pe, opt + countAt + 4 + 2 * 8, kSectionRva);
        Put32(pe, opt + countAt + 4 + 2 * 8 + 4, static_cast<quint32>(section.size()));
    }
    // The section header follows the optional header, at 0x138 for PE32 or 0x148 for PE32+, so its
    // 40 bytes end within the 0x200-byte header block.
    const int sec = opt + optionalSize;
    pe.replace(sec, 8, QByteArray(".rsrc\0\0\0", 8));
    Put32(pe, sec + 8, rawSize); // VirtualSize
    Put32(pe, sec + 12, kSectionRva);
    Put32(pe, sec + 16, rawSize);
    // Raw data starts right after the header block, which is why the section is appended directly
    // to pe.
    Put32(pe, sec + 20, kFileAlignment);
    Put32(pe, sec + 36, 0x40000040); // initialised data, readable
    return pe + section;
}

QString WriteBytes(const QString &path, const QByteArray &bytes)
{
    // Missing parent folders are created first. On a failed open or short write the test is marked
    // failed, but the path is still returned.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

QString WritePeWithVersion(const QString &path, int major, int minor, int release, int build,
                           const QList<QPair<QString, QString>> &strings,
                           std::optional<TPeTranslation> translation)
{
    TPeImage pe;
    // Values are cut to 16 bits, so 65536 becomes 0.
    pe.Major = static_cast<quint16>(major);
    pe.Minor = static_cast<quint16>(minor);
    pe.Release = static_cast<quint16>(release);
    pe.Build = static_cast<quint16>(build);
    pe.Translation = translation;
    // Without strings no StringFileInfo is written. The table key follows the translation when one
    // is given.
    if (!strings.isEmpty())
        pe.StringTables.append(
            {translation ? translation->Key() : QStringLiteral("040904E4"), strings});
    return WriteBytes(path, BuildPe(pe));
}

QString WritePeWithoutVersion(const QString &path)
{
    // With neither version nor icons the resource map stays empty, and BuildPe writes only the
    // placeholder section.
    TPeImage pe;
    pe.WithVersion = false;
    return WriteBytes(path, BuildPe(pe));
}
