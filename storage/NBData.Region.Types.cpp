/*
 * Turns a normative base's five-digit region code and its price level into and out of text such as
 * NB100123, and derives default captions, masks and years from the code's parts. It also reads and
 * writes the base's "Info" record. TNBRegionCode holds the code and the level. TNB_InfoStruct
 * carries one as its Code, rebuilds it from the stored parts on load and falls back to the code's
 * defaults for fields an older record lacks. DescribeNBFile pulls the "Info" item out of a base
 * file, loads it and formats the report lines from it.
 */
#include "NBData.Region.Types.h"

#include "Common.Encoding.h"
#include "Common.Filer.h"
#include "Common.Helpers.Classes.h"
#include "Common.VVSimpleDBase64.h"

#include <QDate>
#include <QLocale>

#include <cmath>

namespace {

// The unit name passed to AssertionFailure when GetVVDCodeKind meets a level it does not handle.
const QString UnitPath = QStringLiteral("lib\\NBData\\NBData.Region.Types");
// First byte of every saved info record; LoadFromStream checks it before reading anything else.
constexpr uint8_t InfoSignature = 241;

// The start-up check of the item name sets, made when the program is built.
static_assert((NBPlainItemsMask | NBPerDistrictItemsMask) == 0x7FFF);
// With the check above, each of the 15 item names (bits 0 to 14) is in exactly one of the two
// sets, plain or per-district.
static_assert((NBPlainItemsMask & NBPerDistrictItemsMask) == 0);

// Blanks are trimmed before converting, so " 00123" gives 123; a failure raises EConvertError
// quoting the text as it was given.
int StrToInt(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

} // namespace

// The names holding "%D" sit at indexes 9 to 13, the bits of NBPerDistrictItemsMask; the others
// are the bits of NBPlainItemsMask.
const char *const NBContainerItemNames[15] = {
    "Info",     "Content",  "Zones",       "FTS.1",        "FTS.2",
    "FTS.3",    "RTEMas",   "RTEMat",      "WCI",          "Folders.Article\\%D",
    "%D\\Cont", "%D\\Data", "%D\\Article", "%D\\Article2", "FTS.Common",
};

ERegionCodeError::ERegionCodeError(const QString &code)
    : Exception(QStringLiteral("Некорректный код (%1) базы").arg(code))
{ }

QString NBYearChar(TVeltaPriceLevel level)
{
    // "4" and "1" are the digits SetDBCode reads back as the level; SetDBCode rejects "9", and any
    // other level gives a blank.
    switch (level) {
    case spl1984:
        return QStringLiteral("4");
    case spl2001:
        return QStringLiteral("1");
    case spl1991:
        return QStringLiteral("9");
    default:
        return QStringLiteral(" ");
    }
}

QString NBYearName(TVeltaPriceLevel level)
{
    switch (level) {
    case spl1984:
        return QStringLiteral("1984");
    case spl2001:
        return QStringLiteral("2001");
    case spl1991:
        return QStringLiteral("1991");
    default:
        return QString();
    }
}

QString NBPublisherName(TNBPublisher publisher)
{
    static const char16_t *const names[] = {u"Неизвестен", u"Федеральный", u"Территориальный",
                                            u"Отраслевой", u"Индивидуальный"};
    // The table is indexed by the enumeration value, so its five entries must stay in
    // TNBPublisher's order; values past nbpIndividual give an empty string.
    return publisher <= nbpIndividual ? QString::fromUtf16(names[publisher]) : QString();
}

// TNBRegionCode

void TNBRegionCode::SetCode(int32_t code)
{
    // Only the length of the decimal text is checked: 12345 is accepted and reads back as area 12,
    // ID 34 and additional code 5.
    const QString text = QString::number(code);
    if (text.size() > 5)
        throw ERegionCodeError(text);
    Code = code;
}

void TNBRegionCode::SetCodeFromParts(int areaCode, int id, int regionAddCode)
{
    // Example: area 12, ID 34 and additional code 5 give 12000 + 340 + 5 = 12345.
    Code = MakeIntCode(areaCode, id, regionAddCode);
}

int32_t TNBRegionCode::MakeIntCode(int area, int id, int addCode)
{
    // 32-bit arithmetic as the stored code has it: parts out of their ranges wrap
    // instead of overflowing.
    return static_cast<int32_t>(uint32_t(area) * 1000u + uint32_t(id) * 10u + uint32_t(addCode));
}

TNBRegionCode TNBRegionCode::FromString(const QString &dbCode)
{
    TNBRegionCode result;
    result.SetDBCode(dbCode);
    return result;
}

TNBRegionCode TNBRegionCode::MakeFromFullID(int fullID)
{
    // The full ID is read as its decimal text, so 100123 means level 2001 and code 123; a first
    // digit other than 1 or 4 raises ERegionCodeError.
    return FromString(QString::number(fullID));
}

QString TNBRegionCode::PriceLeveledBaseCaption(TVeltaPriceLevel priceLevel)
{
    return QStringLiteral("База %1г.").arg(NBYearName(priceLevel));
}

QString TNBRegionCode::DBCode(const QString &prefix, const QString &extention) const
{
    // Example: prefix "NB", level spl2001 and code 123 give "NB100123", because %.5d pads the code
    // with zeros to five digits.
    QString result = FormatText(QStringLiteral("%s%s%.5d"), {prefix, NBYearChar(Year), Code});
    const QString ext = extention.trimmed();
    // The extension is trimmed and gets a dot only when it lacks one, so "vvd5" and ".vvd5" both
    // end the result in ".vvd5".
    if (!ext.isEmpty())
        result += ext.startsWith(QLatin1Char('.')) ? ext : QLatin1Char('.') + ext;
    return result;
}

int TNBRegionCode::IntDBCode() const
{
    // With no prefix, the text is the year digit and five code digits: spl2001 with code 123 gives
    // 100123. For splNone, the blank year character is trimmed away, leaving 123.
    return StrToInt(DBCode(QString(), QString()));
}

void TNBRegionCode::SetDBCode(const QString &dbCode)
{
    if (dbCode.size() < 6)
        throw ERegionCodeError(dbCode);
    QString text = dbCode;
    if (text.startsWith(QLatin1String("nb"), Qt::CaseInsensitive))
        text.remove(0, 2);
    TNBYear year;
    if (text.startsWith(QLatin1Char('1')))
        year = spl2001;
    else if (text.startsWith(QLatin1Char('4')))
        year = spl1984;
    else
        throw ERegionCodeError(text);
    // Only the five characters after the year digit form the code, so anything after them, such as
    // an extension, is ignored. Code and Year change only after the conversion succeeds, so a
    // failing text leaves both as they were.
    Code = StrToInt(text.mid(1, 5));
    Year = year;
}

void TNBRegionCode::FillFromFileName(const QString &fileName)
{
    QString name = fileName;
    // A path of either platform: the name is what follows the last separator.
    const qsizetype cut =
        std::max(name.lastIndexOf(QLatin1Char('\\')), name.lastIndexOf(QLatin1Char('/')));
    // Example: "C:\bases/NB100123.vvd5" is cut to "NB100123.vvd5", and the prefix is then removed
    // to give "100123.vvd5". From that, SetDBCode reads level 2001 and code 123.
    if (cut >= 0)
        name = name.mid(cut + 1);
    if (name.size() < 2)
        throw ERegionCodeError(name);
    if (name.startsWith(QLatin1String("NB"), Qt::CaseInsensitive))
        name.remove(0, 2);
    SetDBCode(name);
}

uint16_t TNBRegionCode::DefaultYearValue() const
{
    switch (Year) {
    case spl1984:
        return 1984;
    case spl2001: {
        const int area = AreaCode();
        // Example: code 8123 has area 8, so a 2001-level base defaults to 1998, while area 12
        // gives 2001.
        return area == 7 || area == 8 || area == 9 ? 1998 : 2001;
    }
    default:
        return 0;
    }
}

QString TNBRegionCode::DefaultTitle() const
{
    return QStringLiteral("База (код %1)").arg(IntDBCode());
}

QString TNBRegionCode::DefaultComment() const
{
    return QStringLiteral("База %1г.").arg(DefaultYearValue());
}

QString TNBRegionCode::DefaultRootName() const
{
    return DefaultComment();
}

QString TNBRegionCode::DefaultOpenMask() const
{
    if (ID() != 0)
        return FormatText(QStringLiteral("%.2d%.2d?"), {AreaCode(), ID()});
    return FormatText(QStringLiteral("%.2d???"), {AreaCode()});
}

bool TNBRegionCode::IsMTSNCode() const
{
    const int area = AreaCode();
    return area == 3 || area == 7 || area == 8 || area == 9;
}

TVVDStreamCodeKind TNBRegionCode::GetVVDCodeKind() const
{
    switch (Year) {
    case spl1984:
        return sckCompressOnly;
    case spl2001:
        // At level 2001 only code 0 is sckGESN; every other code is sckTER.
        return Code == 0 ? sckGESN : sckTER;
    default:
        AssertionFailure(QString(), UnitPath, 332);
    }
}

// TNB_InfoStruct

QString TNB_InfoStruct::Comment() const
{
    // A comment made only of blanks also counts as missing.
    return FComment.trimmed().isEmpty() ? Code.DefaultComment() : FComment;
}

void TNB_InfoStruct::SaveToStream(TStream &stream) const
{
    // LoadFromStream reads the later groups only while bytes remain, so this order is the record
    // layout and new fields belong at the end.
    TVvFiler filer(&stream, false);
    filer.Write_Byte(InfoSignature);
    filer.Write_Byte(SysVersion);
    // The area and additional code are stored as single bytes and the ID as 32 bits; on load,
    // these are the three parts rejoined into the code.
    filer.Write_Byte(static_cast<uint8_t>(Code.AreaCode()));
    filer.WriteInt32(Code.ID());
    filer.Write_Byte(static_cast<uint8_t>(Code.AddCode()));
    filer.WriteString(RegionName);
    filer.Write_Byte(Code.Year);
    filer.WriteDbl64(CreationDate);
    filer.WriteString(Creator);
    // Comment() is used rather than FComment, so a blank comment is saved as the default one.
    filer.WriteString(Comment());
    filer.WriteString(DistrictName);
    filer.WriteString(DistrictSign);
    filer.Write_Byte(Publidher);
    filer.WriteString(OpenMask);
    filer.WriteString(RootName);
    filer.WriteInt16(static_cast<int16_t>(Year));
    filer.WriteInt32(static_cast<int32_t>(ReleaseNumber));
}

void TNB_InfoStruct::LoadFromStream(TStream &stream)
{
    // Clearing first gives every field that an older, shorter record lacks its default value.
    Clear();
    TVvFiler filer(&stream, false);
    filer.CheckSignature(InfoSignature);
    filer.Read_Byte(); // the layout version is not kept
    const int area = filer.Read_Byte();
    const int32_t id = filer.ReadInt32();
    const int addCode = filer.Read_Byte();
    // A code that does not fit its 32 bits is a damaged record, not a code.
    const int64_t code = int64_t(area) * 1000 + int64_t(id) * 10 + addCode;
    if (code != int32_t(code))
        filer.ReadError();
    Code.SetCodeFromParts(area, id, addCode);
    RegionName = filer.ReadString();
    // Enumerations are stored as bytes; one beyond the enumeration is a damaged record.
    const uint8_t year = filer.Read_Byte();
    if (year > spl1991)
        filer.ReadError();
    Code.Year = static_cast<TNBYear>(year);
    CreationDate = filer.ReadDbl64();
    Creator = filer.ReadString();
    FComment = filer.ReadString();
    // Three groups follow, each read only when bytes remain: district name, sign and publisher;
    // then open mask, root name and year; then release number.
    if (!filer.IsEndOfStream()) {
        DistrictName = filer.ReadString();
        DistrictSign = filer.ReadString();
        const uint8_t publisher = filer.Read_Byte();
        if (publisher > nbpIndividual)
            filer.ReadError();
        Publidher = static_cast<TNBPublisher>(publisher);
    }
    if (!filer.IsEndOfStream()) {
        OpenMask = filer.ReadString();
        RootName = filer.ReadString();
        Year = static_cast<uint16_t>(filer.ReadInt16());
    }
    if (!filer.IsEndOfStream())
        ReleaseNumber = static_cast<uint32_t>(filer.ReadInt32());
    // Fields still blank or zero, whether absent from the record or stored empty, are derived from
    // the code.
    if (OpenMask.trimmed().isEmpty())
        OpenMask = Code.DefaultOpenMask();
    if (Year == 0)
        Year = Code.DefaultYearValue();
    if (RootName.trimmed().isEmpty())
        RootName = Code.DefaultComment();
}

QString NBShortDate(double dateTime)
{
    // Far outside any real date (or not a number at all) there is nothing to show.
    if (!std::isfinite(dateTime) || std::fabs(dateTime) > 2958465.0)
        return QString();
    // The whole part counts days from 30 December 1899 and the fraction is dropped by floor, so
    // 1.5 gives 31 December 1899 and -0.5 gives 29 December 1899.
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(dateTime)));
    return QLocale().toString(date, QLocale::ShortFormat);
}

TSharedPtr<TStringList> TNB_InfoStruct::GetPropsStrings() const
{
    auto result = TSharedPtr<TStringList>::Create(new TStringList);
    TStringsHelper lines(*result);
    lines.AddNameValue(QStringLiteral("Версия базы"), QString::number(ReleaseNumber));
    lines.AddNameValue(QStringLiteral("Регион"), RegionName);
    // The code is shown in its file-name form, such as NB100123.
    lines.AddNameValue(QStringLiteral("Код базы"), Code.DBCode(QStringLiteral("NB"), QString()));
    lines.AddNameValue(QStringLiteral("Издатель"), NBPublisherName(Publidher));
    lines.AddNameValue(QStringLiteral("Дата создания"), NBShortDate(CreationDate));
    lines.AddNameValue(QStringLiteral("Тип базы"), NBYearName(Code.Year) + QStringLiteral(" года"));
    lines.AddNameValue(QStringLiteral("Округ"), DistrictName);
    return result;
}

namespace {
QString RecodeAs1251(const QString &text)
{
    // Passes the text through Win1251's encoder and back, so the report shows only what that round
    // trip keeps.
    return Win1251::Decode(Win1251::Encode(text));
}
} // namespace

QString DescribeNBFile(const QString &fileName)
{
    TMemoryStream stream;
    // Only the "Info" item is read from the file. The stream is rewound so that LoadFromStream
    // starts at the record's first byte.
    TVVSimpleDBaseReader64::FastGetItemData(fileName, QStringLiteral("Info"), stream);
    stream.SetPosition(0);
    TNB_InfoStruct info;
    info.LoadFromStream(stream);

    QString result;
    // The first line starts with six blanks and a dash; each later line follows a CR LF and is
    // indented by eight blanks.
    auto add = [&result](const QString &name, const QString &value) {
        result += (result.isEmpty() ? QStringLiteral("      - ") : QStringLiteral("\r\n        - "))
            + name + QStringLiteral(": ") + value;
    };
    // Only the 1984 and 2001 levels get a name; spl1991 and splNone stay unknown.
    QString kind = QStringLiteral("Неизвестный тип");
    if (info.Code.Year == spl1984)
        kind = QStringLiteral("1984 года");
    else if (info.Code.Year == spl2001)
        kind = QStringLiteral("2001 года");
    add(QStringLiteral("Путь"), fileName);
    // The region and district names are recoded; the path is shown as given.
    add(QStringLiteral("Наименование"), RecodeAs1251(info.RegionName));
    add(QStringLiteral("Версия базы"), QString::number(info.ReleaseNumber));
    add(QStringLiteral("Код базы"), QString::number(info.Code.IntDBCode()));
    add(QStringLiteral("Дата создания"), NBShortDate(info.CreationDate));
    add(QStringLiteral("Издатель"), NBPublisherName(info.Publidher));
    add(QStringLiteral("Тип базы"), kind);
    add(QStringLiteral("Округ"), RecodeAs1251(info.DistrictName));
    return result;
}
