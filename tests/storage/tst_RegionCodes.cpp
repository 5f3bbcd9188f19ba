/*
 * Tests how a base's region code is parsed from texts and file names, formatted back into codes,
 * captions and open masks, and split into its parts. It also tests how TNB_InfoStruct writes,
 * reads and lists its data. A code holds a year kind and a number of up to five digits, made of a
 * two-digit area, a two-digit ID and a one-digit additional code. TNB_InfoStruct's binary record
 * starts with a signature and a layout byte. Loading fills a shorter record's missing values with
 * defaults derived from the code, and damage is reported through the filer's exceptions.
 */
#include "NBData.Region.Types.h"

#include "Common.Filer.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <functional>

TEST(RegionCode, ParsingCodeTexts)
{
    struct Case
    {
        QString text;
        bool fromFileName;
        TNBYear year;
        int code;
    };
    // The first digit of the six-digit code picks the year: 1 gives spl2001 and 4 gives spl1984,
    // and the other five digits are the number. The NB prefix, letter case and the folder part of
    // a file name are ignored. The seven-digit last row still gives spl1984 and 99999.
    const Case cases[] = {
        {"NB100123.vvd5", true, spl2001, 123},
        {"/opt/bases/nb100123.vvd5", true, spl2001, 123},
        {"C:\\Bases\\NB400050.vvd5", true, spl1984, 50},
        {"nb100123", false, spl2001, 123},
        {"100123", false, spl2001, 123},
        {"NB400050", false, spl1984, 50},
        {"4999999", false, spl1984, 99999},
    };
    for (const Case &c : cases) {
        TNBRegionCode code;
        if (c.fromFileName)
            code.FillFromFileName(c.text);
        else
            code.SetDBCode(c.text);
        EXPECT_EQ(code.Year, c.year) << c.text.toStdString();
        EXPECT_EQ(code.Code, c.code) << c.text.toStdString();
    }

    struct Bad
    {
        QString text;
        QString message;
    };
    // A first digit of 2, only four digits, and an empty text each raise ERegionCodeError, whose
    // message quotes the text without its NB prefix.
    const Bad bad[] = {
        {"NB200123", QStringLiteral("Некорректный код (200123) базы")},
        {"1001", QStringLiteral("Некорректный код (1001) базы")},
        {"", QStringLiteral("Некорректный код () базы")},
    };
    for (const Bad &b : bad) {
        try {
            TNBRegionCode::FromString(b.text);
            ADD_FAILURE() << b.text.toStdString();
        } catch (const ERegionCodeError &e) {
            EXPECT_EQ(e.Message(), b.message);
        }
    }
    // Letters among the digits raise a conversion error instead, and a file name too short to hold
    // a code raises ERegionCodeError. MakeFromFullID(400007) keeps 7 as the number.
    EXPECT_THROW(TNBRegionCode::FromString("NB1ab123"), EConvertError);
    TNBRegionCode fromName;
    EXPECT_THROW(fromName.FillFromFileName("/x/N"), ERegionCodeError);
    EXPECT_EQ(TNBRegionCode::MakeFromFullID(400007).Code, 7);
}

TEST(RegionCode, TextFormsAndDefaults)
{
    // Sets the fields directly, skipping the range check that SetCode applies.
    auto code = [](TNBYear year, int value) {
        TNBRegionCode c;
        c.Year = year;
        c.Code = value;
        return c;
    };
    // The number is zero-padded after the year digit, so 7 becomes 400007. The extension gets
    // exactly one dot whether or not it has one, and a blank extension adds nothing.
    EXPECT_EQ(code(spl1984, 7).DBCode("NB", ".vvd5"), "NB400007.vvd5");
    EXPECT_EQ(code(spl2001, 123).DBCode("NB", "vvd5"), "NB100123.vvd5");
    EXPECT_EQ(code(spl2001, 123).DBCode("", "  "), "100123");
    EXPECT_EQ(code(spl2001, 123).IntDBCode(), 100123);
    EXPECT_EQ(code(spl2001, 123).DefaultTitle(), QStringLiteral("База (код 100123)"));

    // For spl2001 the caption year follows the number: 8123 gives 1998 and 2123 gives 2001.
    // spl1984 keeps 1984 for the same number.
    EXPECT_EQ(code(spl2001, 8123).DefaultComment(), QStringLiteral("База 1998г."));
    EXPECT_EQ(code(spl2001, 2123).DefaultComment(), QStringLiteral("База 2001г."));
    EXPECT_EQ(code(spl1984, 8123).DefaultComment(), QStringLiteral("База 1984г."));
    EXPECT_EQ(code(spl1984, 8123).DefaultRootName(), QStringLiteral("База 1984г."));
    EXPECT_EQ(TNBRegionCode::PriceLeveledBaseCaption(spl1991), QStringLiteral("База 1991г."));

    // The mask keeps the area and, when non-zero, the ID, and replaces the rest with '?'. So 12340
    // keeps 12 and 34, while 12005 and 3005 keep only their areas 12 and 03.
    EXPECT_EQ(code(spl2001, 12340).DefaultOpenMask(), "1234?");
    EXPECT_EQ(code(spl2001, 12005).DefaultOpenMask(), "12???");
    EXPECT_EQ(code(spl2001, 3005).DefaultOpenMask(), "03???");

    const TNBRegionCode parts = [] {
        TNBRegionCode c;
        // 12, 34 and 5 are placed as area, ID and additional code, giving 12345; District is the
        // last three digits, 345.
        c.SetCodeFromParts(12, 34, 5);
        return c;
    }();
    EXPECT_EQ(parts.Code, 12345);
    EXPECT_EQ(parts.AreaCode(), 12);
    EXPECT_EQ(parts.ID(), 34);
    EXPECT_EQ(parts.AddCode(), 5);
    EXPECT_EQ(parts.District(), 345);

    for (int area : {3, 7, 8, 9})
        EXPECT_TRUE(code(spl2001, area * 1000).IsMTSNCode()) << area;
    EXPECT_FALSE(code(spl2001, 12000).IsMTSNCode());

    // The code kind depends on the year and, for spl2001, on whether the number is 0. spl1991 is
    // not handled and asserts.
    EXPECT_EQ(code(spl1984, 5).GetVVDCodeKind(), sckCompressOnly);
    EXPECT_EQ(code(spl2001, 0).GetVVDCodeKind(), sckGESN);
    EXPECT_EQ(code(spl2001, 5).GetVVDCodeKind(), sckTER);
    EXPECT_THROW(code(spl1991, 5).GetVVDCodeKind(), EAssertionFailed);

    EXPECT_TRUE(code(spl2001, 5).IsSame(code(spl2001, 5)));
    EXPECT_FALSE(code(spl2001, 5).IsSame(code(spl1984, 5)));
    EXPECT_TRUE(code(spl2001, 5) == code(spl2001, 5));

    TNBRegionCode set;
    set.SetCode(99999);
    EXPECT_EQ(set.Code, 99999);
    try {
        set.SetCode(100000);
        FAIL();
    } catch (const ERegionCodeError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Некорректный код (100000) базы"));
    }
    // The failed SetCode left the previous 99999 in place.
    EXPECT_EQ(set.Code, 99999);
}

namespace {

// Area 8, ID 12 and additional code 3 give the number 8123. PropertyLines expects the creation
// date 42000.25 to print as 27 December 2014.
TNB_InfoStruct SampleInfo()
{
    TNB_InfoStruct info;
    info.Code.SetCodeFromParts(8, 12, 3);
    info.Code.Year = spl2001;
    info.RegionName = QStringLiteral("Москва");
    info.CreationDate = 42000.25;
    info.Creator = QStringLiteral("Центр");
    info.SetComment(QStringLiteral("Комментарий"));
    info.DistrictName = QStringLiteral("Центральный");
    info.DistrictSign = QStringLiteral("ЦФО");
    info.Publidher = nbpTerritorial;
    info.OpenMask = QStringLiteral("0812?");
    info.RootName = QStringLiteral("Корень");
    info.Year = 2001;
    info.ReleaseNumber = 17;
    return info;
}

} // namespace

TEST(NBInfoStruct, SaveLayoutAndRoundTrip)
{
    TNB_InfoStruct info = SampleInfo();
    info.SysVersion = 3;
    TBytesStream s;
    info.SaveToStream(s);
    const QByteArray bytes = s.Bytes();
    // Signature, layout version, area, ID, additional code, then the region's name.
    EXPECT_EQ(bytes.left(8).toHex(),
              QByteArray::fromHex("f1"
                                  "03"
                                  "08"
                                  "0c000000"
                                  "03")
                  .toHex());
    // The name's six characters take one byte each after two leading bytes, so the year kind lands
    // at offset 16.
    EXPECT_EQ(bytes.mid(8, 8),
              QByteArray::fromHex("06"
                                  "06")
                  + "\xcc\xee\xf1\xea\xe2\xe0");
    EXPECT_EQ(bytes.at(16), char(spl2001));

    s.SetPosition(0);
    TNB_InfoStruct back;
    back.LoadFromStream(s);
    EXPECT_EQ(back.SysVersion, 0); // not kept
    EXPECT_TRUE(back.Code.IsSame(info.Code));
    EXPECT_EQ(back.RegionName, info.RegionName);
    EXPECT_EQ(back.CreationDate, info.CreationDate);
    EXPECT_EQ(back.Creator, info.Creator);
    EXPECT_EQ(back.Comment(), info.Comment());
    EXPECT_EQ(back.DistrictName, info.DistrictName);
    EXPECT_EQ(back.DistrictSign, info.DistrictSign);
    EXPECT_EQ(back.Publidher, nbpTerritorial);
    EXPECT_EQ(back.OpenMask, info.OpenMask);
    EXPECT_EQ(back.RootName, info.RootName);
    EXPECT_EQ(back.Year, 2001);
    EXPECT_EQ(back.ReleaseNumber, 17u);
    // FullRegionID is the five-digit number 8123 without the year digit.
    EXPECT_EQ(back.FullRegionID(), 8123);

    // Blank texts come back as their defaults.
    TNB_InfoStruct blank;
    blank.Code.SetCodeFromParts(8, 0, 0);
    blank.Code.Year = spl2001;
    TBytesStream b;
    blank.SaveToStream(b);
    b.SetPosition(0);
    TNB_InfoStruct blankBack;
    blankBack.LoadFromStream(b);
    EXPECT_EQ(blankBack.Comment(), QStringLiteral("База 1998г."));
    EXPECT_EQ(blankBack.OpenMask, "08???");
    EXPECT_EQ(blankBack.Year, 1998);
    EXPECT_EQ(blankBack.RootName, QStringLiteral("База 1998г."));
}

TEST(NBInfoStruct, OlderShorterRecordsLoadWithDefaults)
{
    TNB_InfoStruct full = SampleInfo();
    TVvFiler filer;
    // Items 1 to 10 only.
    filer.Write_Byte(241);
    filer.Write_Byte(1);
    filer.Write_Byte(12);
    filer.WriteInt32(34);
    filer.Write_Byte(0);
    filer.WriteString(full.RegionName);
    filer.Write_Byte(spl1984);
    filer.WriteDbl64(full.CreationDate);
    filer.WriteString(full.Creator);
    filer.WriteString(QString());
    filer.SetPosition(0);
    TNB_InfoStruct info;
    info.LoadFromStream(*filer.Stream());
    EXPECT_TRUE(info.DistrictName.isEmpty());
    EXPECT_TRUE(info.DistrictSign.isEmpty());
    EXPECT_EQ(info.Publidher, nbpUnknown);
    EXPECT_EQ(info.OpenMask, "1234?");
    EXPECT_EQ(info.Year, 1984);
    EXPECT_EQ(info.RootName, QStringLiteral("База 1984г."));
    EXPECT_EQ(info.Comment(), QStringLiteral("База 1984г."));
    EXPECT_EQ(info.ReleaseNumber, 0u);
}

TEST(NBInfoStruct, DamagedRecordsRaiseTheFilersErrors)
{
    TBytesStream good;
    SampleInfo().SaveToStream(good);
    const QByteArray bytes = good.Bytes();
    auto load = [](const QByteArray &b) {
        TBytesStream s(b);
        TNB_InfoStruct info;
        info.LoadFromStream(s);
    };
    QByteArray badSignature = bytes;
    badSignature[0] = char(0xF0);
    EXPECT_THROW(load(badSignature), EVornoFilerInvalidSignature);
    EXPECT_THROW(load(QByteArray()), EReadError);
    // Twelve bytes stop inside the stored name, so reading runs out of data.
    EXPECT_THROW(load(bytes.left(12)), EReadError);
    // Bytes beyond their enumerations, and a code that overflows its 32 bits.
    QByteArray badYear = bytes;
    badYear[16] = char(7);
    EXPECT_THROW(load(badYear), EVornoFilerError);
    QByteArray badId = bytes;
    badId.replace(3, 4, QByteArray::fromHex("ffffff7f"));
    EXPECT_THROW(load(badId), EVornoFilerError);
    QByteArray badString = bytes;
    // Changing the first of the two bytes before the name makes the filer reject the string.
    badString[8] = char(5);
    EXPECT_THROW(load(badString), EVornoFilerError);
}

TEST(NBInfoStruct, PropertyLines)
{
    const TNB_InfoStruct info = SampleInfo();
    // The seven lines come in a fixed order: release, region, code, publisher, creation date, base
    // type and district. The date uses the current locale's short format.
    const TSharedPtr<TStringList> lines = info.GetPropsStrings();
    ASSERT_EQ(lines->Count(), 7);
    const QString date = QLocale().toString(QDate(2014, 12, 27), QLocale::ShortFormat);
    const QStringList expected = {
        QStringLiteral("Версия базы=17"),        QStringLiteral("Регион=Москва"),
        QStringLiteral("Код базы=NB108123"),     QStringLiteral("Издатель=Территориальный"),
        QStringLiteral("Дата создания=") + date, QStringLiteral("Тип базы=2001 года"),
        QStringLiteral("Округ=Центральный"),
    };
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(lines->Strings(i), expected[i]);
    // A NaN date, or one far out of range, prints as an empty text rather than failing.
    EXPECT_EQ(NBShortDate(std::nan("")), QString());
    EXPECT_EQ(NBShortDate(1e300), QString());
}
