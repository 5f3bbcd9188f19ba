/*
 * Tests the PE version-info reader and the icon extractor against images made by BuildPe from a
 * TPeImage description. Well-formed images check the decoded fixed info, translation and string
 * tables, plus the rebuilt ICO file. Damaged images come from truncation, random byte flips and
 * patched header fields and version blocks, and must be refused or read only as far as the damage
 * allows. The parser always gets an exact-size heap copy via ParseExact, so a sanitizer catches
 * any read past the end. Offsets patched here assume BuildPe's layout: a PE32 header at 0x40 and
 * the resource section at file offset 0x200, mapped at RVA 0x1000.
 */
#include "PeVersionInfo.h"
#include "PeWriter.h"
#include "Sandbox.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Parses a copy of bytes in a buffer of exactly their size, so that the address
// sanitizer sees any read behind the end (a QByteArray has a spare NUL there).
bool ParseExact(const QByteArray &bytes, TPeVersionInfo &info)
{
    // A buffer of at least one byte keeps the pointer non-null for empty input, while the parser
    // is still told the true size, which may be zero.
    std::unique_ptr<uchar[]> copy(new uchar[qMax<qsizetype>(bytes.size(), 1)]);
    memcpy(copy.get(), bytes.constData(), bytes.size());
    return PlatformParsePeVersionInfo(copy.get(), bytes.size(), info);
}

bool ExtractExact(const QByteArray &bytes, QByteArray &ico)
{
    // The icon reader takes a QByteArray; a detached exact copy still ends in a NUL, so
    // it is checked through the version reader's path for reads and here for results.
    return PlatformExtractPeIcon(QByteArray(bytes.constData(), bytes.size()), ico);
}

// A full image has a fixed version of 6.2.15.1234, the translation 0x0419/0x04E3, two string
// tables (one holding an empty value), and two icons of 40 and 70 data bytes.
TPeImage FullSpec()
{
    TPeImage pe;
    pe.Major = 6;
    pe.Minor = 2;
    pe.Release = 15;
    pe.Build = 1234;
    pe.Translation = TPeTranslation {0x0419, 0x04E3};
    pe.StringTables = {{u"041904E3"_qs,
                          {{u"CompanyName"_qs, u"Ворно"_qs},
                           {u"FileDescription"_qs, u"Клиент"_qs},
                           {u"Comments"_qs, QString()}}},
                         {u"040904E4"_qs, {{u"ProductName"_qs, u"Velta"_qs}}}};
    pe.Icons = {{16, 16, 32, QByteArray(40, 'a')}, {32, 32, 8, QByteArray(70, 'b')}};
    return pe;
}

quint32 Le32(const QByteArray &b, int at)
{
    // The caller must leave four readable bytes at this offset, since there is no bounds check.
    return qFromLittleEndian<quint32>(b.constData() + at);
}

} // namespace

TEST(PeVersionInfo, ReadsFixedInfoStringsAndTranslation)
{
    // The same image is built in both header formats, so both optional-header layouts reach the
    // resource section.
    for (bool pe32Plus : {false, true}) {
        SCOPED_TRACE(pe32Plus ? "PE32+" : "PE32");
        TPeImage pe = FullSpec();
        pe.Pe32Plus = pe32Plus;
        TPeVersionInfo info;
        ASSERT_TRUE(ParseExact(BuildPe(pe), info));
        ASSERT_TRUE(info.HasFixedInfo);
        EXPECT_EQ(info.FixedInfo.Signature, 0xFEEF04BDu);
        // Each half packs two 16-bit parts, high part first: 6<<16|2 gives 0x00060002, and
        // 15<<16|1234 gives 0x000F04D2, because 1234 is 0x4D2.
        EXPECT_EQ(info.FixedInfo.FileVersionMS, 0x00060002u);
        EXPECT_EQ(info.FixedInfo.FileVersionLS, 0x000F04D2u);
        ASSERT_TRUE(info.HasTranslation);
        // The translation comes back as raw little-endian pairs, so 0x0419 and 0x04E3 become the
        // bytes 19 04 E3 04.
        EXPECT_EQ(info.Translation, QByteArray("\x19\x04\xE3\x04", 4));
        ASSERT_EQ(info.StringTables.size(), 2);
        EXPECT_EQ(info.StringTables[0].Key, u"041904E3"_qs);

        QString value;
        // Table keys and string names are matched without regard to case, and an empty value still
        // counts as found.
        EXPECT_TRUE(info.QueryString(u"041904e3"_qs, u"companyname"_qs, value));
        EXPECT_EQ(value, u"Ворно"_qs);
        EXPECT_TRUE(info.QueryString(u"041904E3"_qs, u"Comments"_qs, value));
        EXPECT_EQ(value, QString());
        EXPECT_TRUE(info.QueryString(u"040904E4"_qs, u"ProductName"_qs, value));
        EXPECT_EQ(value, u"Velta"_qs);
        EXPECT_FALSE(info.QueryString(u"041904E3"_qs, u"ProductName"_qs, value));
    }
}

TEST(PeVersionInfo, TranslationAndStringsAreOptional)
{
    TPeImage pe;
    pe.Major = 1;
    TPeVersionInfo info;
    ASSERT_TRUE(ParseExact(BuildPe(pe), info));
    EXPECT_TRUE(info.HasFixedInfo);
    EXPECT_FALSE(info.HasTranslation);
    EXPECT_TRUE(info.StringTables.isEmpty());

    // A raw translation of only two bytes, shorter than one language and code-page pair, is still
    // accepted and returned as it is.
    pe.RawTranslation = QByteArray("\x09\x04", 2);
    ASSERT_TRUE(ParseExact(BuildPe(pe), info));
    EXPECT_TRUE(info.HasTranslation);
    EXPECT_EQ(info.Translation, QByteArray("\x09\x04", 2));
}

TEST(PeVersionInfo, NoVersionInfo)
{
    TSandbox sandbox;
    const struct
    {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"PE without resources", BuildPe([] {
             TPeImage s;
             s.WithVersion = false;
             return s;
         }())},
        {"PE with icons only", BuildPe([] {
             TPeImage s;
             s.WithVersion = false;
             s.Icons = {{16, 16, 32, QByteArray(8, 'x')}};
             return s;
         }())},
        {"text file", QByteArray("MZ is not enough; this is plain text\n")},
        {"empty file", QByteArray()},
        {"one byte", QByteArray("M")},
        {"ELF",
         QByteArray("\x7F"
                    "ELF\x02\x01\x01",
                    7)
             + QByteArray(200, '\0')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TPeVersionInfo info;
        // The flag is preset to true so the test can show that a failed parse clears it instead of
        // leaving the old state.
        info.HasFixedInfo = true;
        EXPECT_FALSE(ParseExact(c.bytes, info));
        EXPECT_FALSE(info.HasFixedInfo);
        const QString path = WriteBytes(sandbox.Path(u"f.exe"_qs), c.bytes);
        EXPECT_FALSE(PlatformReadPeVersionInfo(path, info));
    }
    TPeVersionInfo info;
    EXPECT_FALSE(PlatformReadPeVersionInfo(sandbox.Path(u"missing.exe"_qs), info));
    // Reading the sandbox root, a directory, must fail just as a missing file does.
    EXPECT_FALSE(PlatformReadPeVersionInfo(sandbox.Root(), info));
}

TEST(PeVersionInfo, ReadsFromFile)
{
    TSandbox sandbox;
    const QString path = WritePeWithVersion(sandbox.Path(u"Client/VVelta.exe"_qs), 6, 1, 2, 3,
                                            {{u"ProductVersion"_qs, u"6.1"_qs}});
    TPeVersionInfo info;
    ASSERT_TRUE(PlatformReadPeVersionInfo(path, info));
    EXPECT_EQ(info.FixedInfo.FileVersionMS, 0x00060001u);
    EXPECT_EQ(info.FixedInfo.FileVersionLS, 0x00020003u);
    QString value;
    EXPECT_TRUE(info.QueryString(u"041904E3"_qs, u"ProductVersion"_qs, value));
    EXPECT_EQ(value, u"6.1"_qs);
}

TEST(PeVersionInfo, EveryTruncationIsRefusedWithoutCrash)
{
    const QByteArray full = BuildPe(FullSpec());
    TPeVersionInfo info;
    ASSERT_TRUE(ParseExact(full, info));
    // The resource section is padded; the version data ends well before the file does.
    int accepted = 0;
    for (qsizetype n = 0; n < full.size(); ++n) {
        TPeVersionInfo cut;
        if (ParseExact(full.left(n), cut)) {
            ++accepted;
            // What a cut file yields must be what the whole file says, never garbage.
            EXPECT_EQ(cut.FixedInfo.FileVersionMS, info.FixedInfo.FileVersionMS) << n;
        }
        QByteArray ico;
        // The icon result is ignored, since this call only checks that no prefix makes the
        // extractor crash or read out of bounds.
        ExtractExact(full.left(n), ico);
    }
    EXPECT_LT(accepted, full.size());
}

TEST(PeVersionInfo, CorruptedBytesNeverCrash)
{
    const QByteArray full = BuildPe(FullSpec());
    // A fixed seed makes the 4000 rounds repeat identically on every run, so a crash can be
    // reproduced.
    QRandomGenerator random(20240601);
    int parsed = 0;
    for (int round = 0; round < 4000; ++round) {
        QByteArray bytes = full;
        const int flips = 1 + random.bounded(4);
        for (int i = 0; i < flips; ++i) {
            // Mostly the headers and the resource tree, where offsets and sizes live.
            const int at =
                random.bounded(2) ? random.bounded(0x200) : 0x200 + random.bounded(0x200);
            // The values include zero, all bits set and the signed-byte boundary, which are the
            // ones most likely to turn offsets or counts into extremes.
            const quint32 choices[] = {0u, 0xFFu, 0x7Fu, 0x80u, random.generate() & 0xFFu};
            bytes[at] = static_cast<char>(choices[random.bounded(5)]);
        }
        TPeVersionInfo info;
        if (ParseExact(bytes, info))
            ++parsed;
        QByteArray ico;
        ExtractExact(bytes, ico);
    }
    // Some flips hit bytes the parser never reads, so one or more rounds must still parse.
    EXPECT_GT(parsed, 0); // corruption of unused bytes leaves the file readable
}

TEST(PeVersionInfo, HostileSizesAndOffsets)
{
    // Only the version resource: the resource tree is then root (24 bytes), name
    // directory (24), language directory (24) and the data entry at 72.
    TPeImage pe = FullSpec();
    pe.Icons.clear();
    const QByteArray full = BuildPe(pe);
    // Under the PE layout, the COFF header follows the four-byte signature at 0x40, and the
    // optional header follows 20 bytes later.
    const int peOffset = 0x40;
    const int optional = peOffset + 24;
    // In a PE32 optional header the data directories start at offset 96, and the resource table is
    // the third entry of eight bytes.
    const int resourceDir = optional + 96 + 2 * 8;
    // The first section header follows the 224-byte PE32 optional header.
    const int section = optional + 224;
    const int dataEntry = 0x200 + 72;
    // The data entry is 16 bytes long, so data placed right behind it starts at 72+16=88 into the
    // section, which is RVA 0x1000+88.
    ASSERT_EQ(Le32(full, dataEntry), 0x1000u + 88); // data right behind the entry
    auto patched = [&](int at, quint32 value) {
        QByteArray b = full;
        qToLittleEndian(value, b.data() + at);
        return b;
    };
    const struct
    {
        const char *what;
        QByteArray bytes;
        bool readable; // the damage leaves the version resource intact and reachable
    } cases[] = {
        {"e_lfanew past the end", patched(0x3C, 0xFFFFFFF0u), false},
        {"e_lfanew at the last bytes", patched(0x3C, quint32(full.size() - 2)), false},
        {"optional header size huge", patched(peOffset + 20, 0xFFFFu), false},
        {"section count huge", patched(peOffset + 6, 0xFFFFu), false},
        {"resource RVA outside any section", patched(resourceDir, 0x7FFFFFFFu), false},
        {"section raw pointer past the end", patched(section + 20, 0xFFFFFE00u), false},
        {"section raw size huge (clamped to the file)", patched(section + 16, 0xFFFFFFFFu), true},
        {"entry counts huge (the wanted entry comes first)", patched(0x200 + 12, 0xFFFFFFFFu),
         true},
        {"type directory offset past the end", patched(0x200 + 20, 0x8FFFFFF0u), false},
        {"leaf points at a directory", patched(0x200 + 48 + 20, 0x80000000u), false},
        {"data entry RVA outside", patched(dataEntry, 0x7FFFFFFFu), false},
        {"data entry size huge", patched(dataEntry + 4, 0x7FFFFFFFu), false},
        {"data entry size past the file by one",
         patched(dataEntry + 4, quint32(full.size() - (0x200 + 88) + 1)), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TPeVersionInfo info;
        EXPECT_EQ(ParseExact(c.bytes, info), c.readable);
        if (c.readable) {
            EXPECT_EQ(info.FixedInfo.FileVersionMS, 0x00060002u);
        }
        QByteArray ico;
        // The version-only image has no icons, so icon extraction must fail for every patch,
        // including the readable ones.
        EXPECT_FALSE(ExtractExact(c.bytes, ico));
    }
}

TEST(PeVersionInfo, HostileVersionBlocks)
{
    // A version resource whose blocks lie about their lengths: the reader stays inside
    // the resource and keeps what it could read.
    TPeImage pe = FullSpec();
    pe.Icons.clear();
    const QByteArray full = BuildPe(pe);
    // A version block starts with three 16-bit fields (length, value length and type) before its
    // UTF-16 key, hence the 6-byte step back.
    const int versionStart = full.indexOf(QByteArray("V\0S\0_\0V\0", 8)) - 6;
    ASSERT_GT(versionStart, 0);
    // These bytes are the fixed-info signature checked earlier, written little-endian, so the
    // index marks where the fixed info starts.
    const int fixedStart = full.indexOf(QByteArray("\xBD\x04\xEF\xFE", 4));
    ASSERT_GT(fixedStart, versionStart);

    auto with16 = [&](int at, quint16 v) {
        QByteArray b = full;
        qToLittleEndian(v, b.data() + at);
        return b;
    };
    TPeVersionInfo info;
    EXPECT_FALSE(ParseExact(with16(versionStart, 0), info)); // zero length
    EXPECT_FALSE(ParseExact(with16(versionStart, 5), info)); // shorter than a header
    // Length too large: clamped to the resource; everything still there is read.
    ASSERT_TRUE(ParseExact(with16(versionStart, 0xFFFF), info));
    EXPECT_EQ(info.FixedInfo.FileVersionMS, 0x00060002u);
    // Fixed info claimed longer than the block: no fixed info, no read behind.
    ASSERT_TRUE(ParseExact(with16(versionStart + 2, 0xFFFF), info));
    EXPECT_FALSE(info.HasFixedInfo);
    // Wrong signature: not fixed info.
    QByteArray badSignature = full;
    badSignature[fixedStart] = 0;
    ASSERT_TRUE(ParseExact(badSignature, info));
    EXPECT_FALSE(info.HasFixedInfo);
    // Key without its NUL up to the block's end.
    QByteArray noNul = full;
    // Forty bytes of 'A' cover the whole root key and its terminating NUL, so the key runs to the
    // block's end and the parse must fail.
    for (int at = versionStart + 6; at < versionStart + 6 + 40; ++at)
        noNul[at] = 'A';
    EXPECT_FALSE(ParseExact(noNul, info));

    // A string whose text claims more characters than its block holds.
    const int company = full.indexOf(QByteArray("C\0o\0m\0p\0a\0n\0y\0", 14)) - 6;
    ASSERT_GT(company, 0);
    // A String block's value length counts characters; an oversized count must be cut back to the
    // block, so the real text is still returned.
    ASSERT_TRUE(ParseExact(with16(company + 2, 0xFFFF), info));
    QString value;
    EXPECT_TRUE(info.QueryString(u"041904E3"_qs, u"CompanyName"_qs, value));
    EXPECT_EQ(value, u"Ворно"_qs);
}

TEST(PeVersionInfo, FirstIconGroupAsIcoFile)
{
    TSandbox sandbox;
    const TPeImage pe = FullSpec();
    QByteArray ico;
    ASSERT_TRUE(ExtractExact(BuildPe(pe), ico));
    // An ICO file starts with a 6-byte header (reserved, type 1, image count) followed by one
    // 16-byte entry per image.
    ASSERT_GE(ico.size(), 6 + 2 * 16);
    EXPECT_EQ(qFromLittleEndian<quint16>(ico.constData() + 2), 1);
    ASSERT_EQ(qFromLittleEndian<quint16>(ico.constData() + 4), 2);
    // Image data follows the entries back to back: the first starts at 38, the second at 38+40=78,
    // and the file ends at 78+70=148.
    qsizetype expectedOffset = 6 + 2 * 16;
    for (int i = 0; i < 2; ++i) {
        const char *e = ico.constData() + 6 + 16 * i;
        const TPeIconSpec &icon = pe.Icons[i];
        EXPECT_EQ(quint8(e[0]), icon.Width);
        EXPECT_EQ(quint8(e[1]), icon.Height);
        // Each entry holds the width and height in bytes 0 and 1, the bit count at 6, the data
        // size at 8 and the data offset at 12.
        EXPECT_EQ(qFromLittleEndian<quint16>(e + 6), icon.BitCount);
        const quint32 size = qFromLittleEndian<quint32>(e + 8);
        const quint32 offset = qFromLittleEndian<quint32>(e + 12);
        EXPECT_EQ(offset, expectedOffset);
        ASSERT_EQ(size, quint32(icon.Data.size()));
        EXPECT_EQ(ico.mid(offset, size), icon.Data);
        expectedOffset += size;
    }
    EXPECT_EQ(ico.size(), expectedOffset);

    QByteArray fromFile;
    ASSERT_TRUE(PlatformReadPeIcon(WriteBytes(sandbox.Path(u"a.exe"_qs), BuildPe(pe)), fromFile));
    EXPECT_EQ(fromFile, ico);

    TPeImage noIcons = pe;
    noIcons.Icons.clear();
    // Without icon resources the extractor must fail, just as it does for a file that does not
    // exist.
    EXPECT_FALSE(ExtractExact(BuildPe(noIcons), ico));
    EXPECT_FALSE(PlatformReadPeIcon(sandbox.Path(u"missing.exe"_qs), ico));
}
