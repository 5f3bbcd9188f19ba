#pragma once

// Normative bases: the region code that names a base and its text forms (file names such
// as NB100123.vvd5), the default captions derived from it, the base's information record
// (the container item "Info") and the description of a base file for the client's state
// report.
//
//   TNBRegionCode code = TNBRegionCode::FromString(QStringLiteral("NB100123"));
//   code.DBCode(QStringLiteral("NB"), QStringLiteral("vvd5"));   // "NB100123.vvd5"

#include "Common.Exceptions.h"
#include "Common.Streams.h"
#include "Common.StringList.h"
#include "Common.SysUtils.h"
#include "Vv.Types.h"

#include <QString>

#include <cstdint>

// spl1984 .. spl2001 of the price levels.
using TNBYear = TVeltaPriceLevel;
using TNBAreaCode = int; // 0 to 99
using TNBRegionAddCode = int; // 0 to 9

enum TVVDStreamCodeKind { sckGESN, sckTER, sckCompressOnly };
enum TNBPublisher : uint8_t { nbpUnknown, nbpFederal, nbpTerritorial, nbpTrade, nbpIndividual };

// "Некорректный код (%s) базы"
class ERegionCodeError : public Exception
{
public:
    explicit ERegionCodeError(const QString &code);
    QString ClassName() const override { return QStringLiteral("ERegionCodeError"); }
};

// The container item names of a base file; only "Info" is read here.
extern const char *const NBContainerItemNames[15];
// Indexes 0 to 8 and 14 (no "%D" placeholder), and 9 to 13 (with it).
constexpr uint32_t NBPlainItemsMask = 0x41FF;
constexpr uint32_t NBPerDistrictItemsMask = 0x3E00;

struct TNBRegionCode
{
    int32_t Code = 0; // area * 1000 + ID * 10 + additional code
    TNBYear Year = splNone;

    int AreaCode() const { return Code / 1000; }
    int ID() const { return (Code % 1000) / 10; }
    int AddCode() const { return Code % 10; }
    int District() const { return Code % 1000; }

    // Raises ERegionCodeError when the decimal text of code is longer than 5 characters.
    void SetCode(int32_t code);
    void SetCodeFromParts(int areaCode, int id, int regionAddCode);

    static int32_t MakeIntCode(int area, int id, int addCode);
    static int ExtractDistrict(int code) { return code % 1000; }
    static int ExtractAddCode(int code) { return code % 10; }
    static TNBRegionCode FromString(const QString &dbCode);
    static TNBRegionCode MakeFromFullID(int fullID);
    // "База %sг." with the level's year name.
    static QString PriceLeveledBaseCaption(TVeltaPriceLevel priceLevel);

    // prefix, the year character and the code as five digits ("NB" + "1" + "00123"),
    // then "." and the extension when there is one.
    QString DBCode(const QString &prefix, const QString &extention) const;
    int IntDBCode() const;
    // "NB100123", "nb100123" or "100123": the level from the first digit (1 for 2001,
    // 4 for 1984), the code from the next five. Raises ERegionCodeError, or
    // EConvertError for digits that are not a number.
    void SetDBCode(const QString &dbCode);
    // The same from a file name such as ".../NB100123.vvd5".
    void FillFromFileName(const QString &fileName);

    uint16_t DefaultYearValue() const;
    QString DefaultTitle() const;
    QString DefaultComment() const;
    QString DefaultRootName() const;
    QString DefaultOpenMask() const;
    bool IsMTSNCode() const;
    TVVDStreamCodeKind GetVVDCodeKind() const;
    bool IsSame(const TNBRegionCode &other) const
    {
        return Code == other.Code && Year == other.Year;
    }
    friend bool operator==(const TNBRegionCode &a, const TNBRegionCode &b)
    {
        return a.IntDBCode() == b.IntDBCode();
    }
};

// The year character, year name and publisher name tables.
QString NBYearChar(TVeltaPriceLevel level);
QString NBYearName(TVeltaPriceLevel level);
QString NBPublisherName(TNBPublisher publisher);

// The information record of a base (the container item "Info").
struct TNB_InfoStruct
{
    QString FComment;
    uint8_t SysVersion = 0;
    TNBRegionCode Code;
    QString RegionName;
    double CreationDate = 0; // days since 30 December 1899
    QString Creator;
    TNBPublisher Publidher = nbpUnknown;
    QString DistrictName;
    QString DistrictSign;
    QString OpenMask;
    QString RootName;
    uint16_t Year = 0;
    uint32_t ReleaseNumber = 0;

    // FComment, or the code's default comment when it is blank.
    QString Comment() const;
    void SetComment(const QString &value) { FComment = value; }
    int FullRegionID() const { return Code.Code; }

    void Clear() { *this = TNB_InfoStruct(); }
    // Reads a record; older, shorter records get defaults for what they lack. A damaged
    // record raises the filer's errors (EVornoFilerError, EReadError).
    void LoadFromStream(TStream &stream);
    void SaveToStream(TStream &stream) const;

    // "Версия базы", "Регион", "Код базы", "Издатель", "Дата создания", "Тип базы",
    // "Округ", each as name=value.
    TSharedPtr<TStringList> GetPropsStrings() const;
};

// The creation date as the user's locale writes a short date; empty for a value that
// is no date.
QString NBShortDate(double dateTime);

// The lines of the state report for one base file (its item "Info").
QString DescribeNBFile(const QString &fileName);
