// Document kinds and the text form of document properties.

#include "Vv.Doc.Properties.h"

#include "Common.Encoding.h"
#include "Common.Nullable.h"
#include "Common.Streams.h"

#include <gtest/gtest.h>

namespace {

// Serialises through SaveToStream into a fresh in-memory stream and returns every byte written, so
// tests compare the exact stored text, including line endings and encoding.
QByteArray Save(const TVvDocCommonProperties &properties)
{
    TBytesStream stream;
    properties.SaveToStream(stream);
    return stream.Bytes();
}

// Reads into a record that already holds a name and a set Crypted flag, so each expectation of an
// empty or false value also proves that LoadFromStream resets the fields its input does not
// mention.
TVvDocCommonProperties Load(const QByteArray &bytes)
{
    TBytesStream stream(bytes);
    TVvDocCommonProperties properties;
    // Whatever the record held before must go.
    properties.Attribs.ObjName = QStringLiteral("stale");
    properties.VVFXData.Crypted = true;
    properties.LoadFromStream(stream);
    return properties;
}

// Encodes the text as Windows-1251 with no byte-order mark, which is the form the loader assumes
// when no mark is present, so Cyrillic test values survive unchanged.
TVvDocCommonProperties LoadText(const QString &text)
{
    return Load(Win1251::Encode(text));
}

// The project's version in four numbers, as the program reports it.
QString ExpectedVersion()
{
    QStringList parts = QStringLiteral(QX_PROJECT_VERSION).split(u'.');
    while (parts.size() < 4)
        parts.append(QStringLiteral("0"));
    return parts.join(u'.');
}

} // namespace

// Each kind's name is its enumerator's spelling, and lookup ignores case. Any unrecognised or
// empty name falls back to sdtVelta, the first kind.
TEST(DocumentType, NamesAreTheTextFormAndReadBackIgnoringLetterCase)
{
    const struct
    {
        TVeltaDocumentType type;
        const char *name;
    } cases[] = {
        {sdtVelta, "sdtVelta"},
        {sdtObjVelta, "sdtObjVelta"},
        {sdtConsCalc, "sdtConsCalc"},
        {sdtCennik, "sdtCennik"},
        {sdtIndexes, "sdtIndexes"},
        {sdtNBDoc, "sdtNBDoc"},
        {sdtResSummary, "sdtResSummary"},
        {sdtUserNBDoc, "sdtUserNBDoc"},
        {sdtNBDocArticle, "sdtNBDocArticle"},
        {sdtProjectVelta, "sdtProjectVelta"},
    };
    // The table is in enumeration order, so counting along it checks that the kinds run from 0 to
    // 9 without gaps.
    int ordinal = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(int(c.type), ordinal++);
        EXPECT_EQ(DocTypeToStr(c.type), QLatin1String(c.name));
        EXPECT_EQ(DocTypeFromStr(QLatin1String(c.name)), c.type);
        EXPECT_EQ(DocTypeFromStr(QString::fromLatin1(c.name).toUpper()), c.type);
    }
    EXPECT_EQ(DocTypeFromStr(QStringLiteral("unknown")), sdtVelta);
    EXPECT_EQ(DocTypeFromStr(QString()), sdtVelta);
}

TEST(DocumentType, FromIntegerGivesAKindOnlyWithinTheOrdinalRange)
{
    // Each integer from 0 to 9 maps to the kind with that ordinal. The ValueOrDefault fallback is
    // not reached because HasValue was asserted first.
    for (int i = 0; i <= 9; ++i) {
        const TNullable<TVeltaDocumentType> kind = TEnum::FromInteger<TVeltaDocumentType>(i);
        ASSERT_TRUE(kind.HasValue()) << i;
        EXPECT_EQ(int(kind.ValueOrDefault(sdtVelta)), i);
    }
    for (int i : {-1, 10, 12, INT_MIN, INT_MAX})
        EXPECT_TRUE(TEnum::FromInteger<TVeltaDocumentType>(i).IsNull()) << i;
}

// Create sets the kind and a revision of 0. Empty text properties produce no lines, so only
// DocType, the four VVFX values and the version appear.
TEST(DocProperties, AnEmptyRecordOfAKindSavesItsKindTheTechnicalValuesAndTheVersion)
{
    const TVvDocCommonProperties properties = TVvDocCommonProperties::Create(sdtCennik);
    const QByteArray expected = "DocType=sdtCennik\r\n"
                                "Revision=0\r\n"
                                "Crypted=False\r\n"
                                "SignType=0\r\n"
                                "LicencePresent=False\r\n"
                                "VVeltaVersion="
        + ExpectedVersion().toLatin1() + "\r\n";
    EXPECT_EQ(Save(properties), expected);

    // Reading back the saved text gives revision 0 rather than the 1 seen when the line is absent.
    // It also clears the stale name and Crypted flag that Load set beforehand.
    const TVvDocCommonProperties loaded = Load(expected);
    EXPECT_EQ(loaded.DocType, sdtCennik);
    EXPECT_EQ(loaded.VVFXData.Revision, 0);
    EXPECT_TRUE(loaded.Attribs.ObjName.isEmpty());
    EXPECT_FALSE(loaded.VVFXData.Crypted);
}

TEST(DocProperties, EveryPropertyIsWrittenInOrderInWindows1251AndReadBack)
{
    TVvDocCommonProperties p = TVvDocCommonProperties::Create(sdtProjectVelta);
    // Attribs takes its seven values in the field order LocNum, RegNum, ObjName, ConName, StgName,
    // Description, Comment. The expected text below writes Comment before Description, so field
    // order and line order differ.
    p.Attribs = {u"Л-1"_qs,    u"Р-2"_qs,      u"Школа №5"_qs,   u"Корпус"_qs,
                 u"Этап 1"_qs, u"описание"_qs, u"комментарий"_qs};
    p.Total = QStringLiteral("1234,56");
    p.TotalDetails = {u"1"_qs, u"2"_qs, u"3"_qs, u"4"_qs, u"5"_qs,
                      u"6"_qs, u"7"_qs, u"8"_qs, u"9"_qs};
    p.OsDetails = {u"10"_qs, u"11"_qs, u"12"_qs, u"13"_qs};
    p.RegionInfo = {u"Москва"_qs, u"Зона 1"_qs};
    // In order, these are Revision 7, Crypted true, SignType 200 and LicencePresent true.
    p.VVFXData = {7, true, 200, true};

    // The full line order is DocType, the attributes, Total, the nine TotalDetails, the four
    // OsDetails, the region, the VVFX values and finally the version.
    const QString expected = u"DocType=sdtProjectVelta\r\n"
                             u"Attribs.LocNum=Л-1\r\nAttribs.RegNum=Р-2\r\n"
                             u"Attribs.ObjName=Школа №5\r\nAttribs.ConName=Корпус\r\n"
                             u"Attribs.StgName=Этап 1\r\nAttribs.Comment=комментарий\r\n"
                             u"Attribs.Description=описание\r\n"
                             u"Total=1234,56\r\n"
                             u"TotalDetails.Pz=1\r\nTotalDetails.Oz=2\r\nTotalDetails.Em=3\r\n"
                             u"TotalDetails.Zm=4\r\nTotalDetails.Mt=5\r\nTotalDetails.Tz=6\r\n"
                             u"TotalDetails.Tm=7\r\nTotalDetails.Nr=8\r\nTotalDetails.Sp=9\r\n"
                             u"OsDetails.Sr=10\r\nOsDetails.Mr=11\r\nOsDetails.Ob=12\r\n"
                             u"OsDetails.Pr=13\r\n"
                             u"RegionInfo.RegionName=Москва\r\nRegionInfo.ZoneName=Зона 1\r\n"
                             u"Revision=7\r\nCrypted=True\r\nSignType=200\r\n"
                             u"LicencePresent=True\r\nVVeltaVersion="_qs
        + ExpectedVersion() + u"\r\n"_qs;
    const QByteArray bytes = Save(p);
    // Windows-1251, no byte-order mark: "Л" is the single byte CB.
    EXPECT_EQ(bytes, Win1251::Encode(expected));
    // Checks the stored byte directly, independently of the Win1251::Encode call that built the
    // expected bytes.
    EXPECT_TRUE(bytes.contains("LocNum=\xCB-1"));

    const TVvDocCommonProperties back = Load(bytes);
    EXPECT_EQ(back.DocType, sdtProjectVelta);
    EXPECT_EQ(back.Attribs.LocNum, p.Attribs.LocNum);
    EXPECT_EQ(back.Attribs.RegNum, p.Attribs.RegNum);
    EXPECT_EQ(back.Attribs.ObjName, p.Attribs.ObjName);
    EXPECT_EQ(back.Attribs.ConName, p.Attribs.ConName);
    EXPECT_EQ(back.Attribs.StgName, p.Attribs.StgName);
    EXPECT_EQ(back.Attribs.Description, p.Attribs.Description);
    EXPECT_EQ(back.Attribs.Comment, p.Attribs.Comment);
    EXPECT_EQ(back.Total, p.Total);
    // Only the first and last of TotalDetails and OsDetails are checked on reading; the byte
    // comparison above covers the rest on the write side.
    EXPECT_EQ(back.TotalDetails.Pz, u"1"_qs);
    EXPECT_EQ(back.TotalDetails.Sp, u"9"_qs);
    EXPECT_EQ(back.OsDetails.Sr, u"10"_qs);
    EXPECT_EQ(back.OsDetails.Pr, u"13"_qs);
    EXPECT_EQ(back.RegionInfo.RegionName, p.RegionInfo.RegionName);
    EXPECT_EQ(back.RegionInfo.ZoneName, p.RegionInfo.ZoneName);
    EXPECT_EQ(back.VVFXData.Revision, 7);
    EXPECT_TRUE(back.VVFXData.Crypted);
    EXPECT_EQ(back.VVFXData.SignType, 200);
    EXPECT_TRUE(back.VVFXData.LicencePresent);
}

TEST(DocProperties, LineBreaksOfTheFreeTextAttributesAreEscaped)
{
    // A default-constructed record is used, so apart from the attributes set here every text
    // property is empty.
    TVvDocCommonProperties p;
    p.Attribs.Comment = QStringLiteral("a\r\nb");
    p.Attribs.StgName = QStringLiteral("c\nd");
    p.Attribs.Description = QStringLiteral("e\rf");
    p.Attribs.ObjName = QStringLiteral("   ");
    const QByteArray bytes = Save(p);
    // Each search includes the surrounding CR LF, which proves the escaped value sits on one whole
    // line: CR becomes #13 and LF becomes #10.
    EXPECT_TRUE(bytes.contains("\r\nAttribs.Comment=a#13#10b\r\n"));
    EXPECT_TRUE(bytes.contains("\r\nAttribs.StgName=c#10d\r\n"));
    EXPECT_TRUE(bytes.contains("\r\nAttribs.Description=e#13f\r\n"));
    // Blanks are a value; empty values get no line at all.
    EXPECT_TRUE(bytes.contains("\r\nAttribs.ObjName=   \r\n"));
    EXPECT_FALSE(bytes.contains("Attribs.ConName"));
    // This matches neither Total nor any TotalDetails key, so empty totals leave no line at all.
    EXPECT_FALSE(bytes.contains("Total"));

    // Reading turns each #13 and #10 back into CR and LF, restoring the multi-line values and the
    // all-blank ObjName.
    const TVvDocCommonProperties back = Load(bytes);
    EXPECT_EQ(back.Attribs.Comment, p.Attribs.Comment);
    EXPECT_EQ(back.Attribs.StgName, p.Attribs.StgName);
    EXPECT_EQ(back.Attribs.Description, p.Attribs.Description);
    EXPECT_EQ(back.Attribs.ObjName, p.Attribs.ObjName);
    EXPECT_TRUE(back.Attribs.ConName.isEmpty());

    // The stored form cannot tell an escaped CR from the text "#13".
    EXPECT_EQ(LoadText(u"Attribs.Comment=x#13y"_qs).Attribs.Comment, u"x\ry"_qs);
    // Each break is escaped on its own, so a CR LF pair followed by LF yields three codes.
    EXPECT_EQ(EscapeLineBreaks(u"\r\n\n"_qs), u"#13#10#10"_qs);
    // Only the exact codes #13 and #10 are replaced; a shorter #1 stays as text.
    EXPECT_EQ(UnescapeLineBreaks(u"#13#10#1"_qs), u"\r\n#1"_qs);
}

TEST(DocProperties, ValuesAreReadByTheirRules)
{
    // The rows show the reading rules. A key's case is ignored and its first occurrence wins. The
    // value is everything after the first '=', and lines may end in CR, LF or both. A non-integer
    // or empty Revision or SignType keeps its default, and negative revisions are kept. Crypted
    // and LicencePresent read TRUE, 1 or -5 as true and words such as yes or false as false.
    // SignType 300 is stored as 44, which is 300 minus 256. A version line does not stop DocType
    // being read.
    const struct
    {
        const char16_t *text;
        TVeltaDocumentType docType;
        int revision;
        bool crypted;
        int signType;
        bool licence;
        const char16_t *objName;
    } cases[] = {
        {u"", sdtVelta, 1, false, 0, false, u""},
        {u"DocType=SDTNBDOC", sdtNBDoc, 1, false, 0, false, u""},
        {u"DocType=unknown", sdtVelta, 1, false, 0, false, u""},
        {u"Attribs.ObjName=a=b", sdtVelta, 1, false, 0, false, u"a=b"},
        {u"attribs.objname=lower\r\nAttribs.ObjName=second", sdtVelta, 1, false, 0, false,
         u"lower"},
        {u"Revision=abc\nCrypted=1\nLicencePresent=TRUE", sdtVelta, 1, true, 0, true, u""},
        {u"Revision=-3\rCrypted=0\rLicencePresent=false", sdtVelta, -3, false, 0, false, u""},
        {u"Crypted=yes\r\nLicencePresent=-5\r\nSignType=300", sdtVelta, 1, false, 44, true, u""},
        {u"SignType=x\r\nCrypted=\r\nRevision=", sdtVelta, 1, false, 0, false, u""},
        {u"VVeltaVersion=9.9.9.9\r\nDocType=sdtIndexes", sdtIndexes, 1, false, 0, false, u""},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        const TVvDocCommonProperties p = LoadText(text);
        EXPECT_EQ(p.DocType, c.docType);
        EXPECT_EQ(p.VVFXData.Revision, c.revision);
        EXPECT_EQ(p.VVFXData.Crypted, c.crypted);
        EXPECT_EQ(p.VVFXData.SignType, c.signType);
        EXPECT_EQ(p.VVFXData.LicencePresent, c.licence);
        EXPECT_EQ(p.Attribs.ObjName, QString::fromUtf16(c.objName));
    }
}

// Load picks the decoding from a leading byte-order mark, which the three Unicode rows get from
// EncodeText; the unmarked row is taken as Windows-1251.
TEST(DocProperties, AByteOrderMarkSelectsTheEncodingOtherwiseWindows1251)
{
    const QString text = u"Attribs.ObjName=Школа\r\nRegionInfo.ZoneName=Зона"_qs;
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"windows-1251", Win1251::Encode(text)},
        {"utf-8", EncodeText(text, TTextEncoding::Utf8, true)},
        {"utf-16le", EncodeText(text, TTextEncoding::Utf16LE, true)},
        {"utf-16be", EncodeText(text, TTextEncoding::Utf16BE, true)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TVvDocCommonProperties p = Load(c.bytes);
        EXPECT_EQ(p.Attribs.ObjName, u"Школа"_qs);
        EXPECT_EQ(p.RegionInfo.ZoneName, u"Зона"_qs);
    }
    // UTF-8 without a mark is not guessed: it is read as Windows-1251.
    EXPECT_NE(Load(text.toUtf8()).Attribs.ObjName, u"Школа"_qs);
}

TEST(DocProperties, ClearResetsEverything)
{
    TVvDocCommonProperties p =
        LoadText(u"DocType=sdtResSummary\r\nTotal=5\r\nCrypted=1\r\nSignType=3\r\nRevision=4"_qs);
    ASSERT_EQ(p.DocType, sdtResSummary);
    p.Clear();
    // Clear leaves revision 0, like Create, not the 1 that loading gives when the line is missing.
    EXPECT_EQ(p.DocType, sdtVelta);
    EXPECT_TRUE(p.Total.isEmpty());
    EXPECT_EQ(p.VVFXData.Revision, 0);
    EXPECT_FALSE(p.VVFXData.Crypted);
    EXPECT_EQ(p.VVFXData.SignType, 0);
}

TEST(DocProperties, MalformedTextGivesDefaultsAndNeverFails)
{
    // Besides the commented rows, the cases are embedded NULs with no line break, lines with no
    // '=' or an empty key, a Revision whose value "=5" is not an integer, blank lines, one line of
    // 100000 '=' signs, and 70000 0xFF bytes.
    const QByteArray cases[] = {
        QByteArray("\xFF\xFE\x41", 3), // UTF-16 with an odd byte count
        QByteArray("\xEF\xBB\xBF", 3), // a mark and nothing else
        QByteArray("\0\0\0=\0DocType\0", 13),
        "=value\r\nDocType\r\n==\r\nRevision==5\r\n\r\n\n\r",
        QByteArray(100000, '='),
        QByteArray(70000, '\xFF'),
    };
    for (const QByteArray &bytes : cases) {
        SCOPED_TRACE(bytes.left(20).toHex().toStdString());
        TVvDocCommonProperties p;
        EXPECT_NO_THROW(p = Load(bytes));
        // Each malformed input still yields the defaults that an empty text gives.
        EXPECT_EQ(p.DocType, sdtVelta);
        EXPECT_EQ(p.VVFXData.Revision, 1);
        EXPECT_FALSE(p.VVFXData.Crypted);
    }
}
