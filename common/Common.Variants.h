#pragma once

// A variant of the stored formats: a type code of OLE automation (VARTYPE) and a value.
// Numbers keep the exact bytes of their type, so that a value read from a stream is
// written back byte for byte; arrays hold their bounds and their elements.

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

enum TVarType : uint16_t {
    varEmpty = 0x0000,
    varNull = 0x0001,
    varSmallint = 0x0002,
    varInteger = 0x0003,
    varSingle = 0x0004,
    varDouble = 0x0005,
    varCurrency = 0x0006,
    varDate = 0x0007,
    varOleStr = 0x0008,
    varDispatch = 0x0009,
    varError = 0x000A,
    varBoolean = 0x000B,
    varVariant = 0x000C,
    varUnknown = 0x000D,
    varDecimal = 0x000E,
    varShortInt = 0x0010,
    varByte = 0x0011,
    varWord = 0x0012,
    varLongWord = 0x0013,
    varInt64 = 0x0014,
    varUInt64 = 0x0015,
    varString = 0x0100, // an ANSI string
    varUString = 0x0102, // the program's own Unicode string
    varTypeMask = 0x0FFF,
    varArray = 0x2000,
    varByRef = 0x4000,
};

class TVariant;

// The bounds and elements of a variant array. Elements are kept in row order: the last
// dimension's index runs fastest.
struct TVarArrayData
{
    uint16_t ElementType = varVariant;
    QList<int32_t> LowBounds;
    QList<int32_t> HighBounds;
    QList<TVariant> Elements;
};

class TVariant
{
public:
    TVariant() = default;

    static TVariant Null() { return Raw(varNull, 0); }
    static TVariant Smallint(int16_t v) { return Raw(varSmallint, uint16_t(v)); }
    static TVariant Integer(int32_t v) { return Raw(varInteger, uint32_t(v)); }
    static TVariant Single(float v);
    static TVariant Double(double v);
    // A count of ten-thousandths.
    static TVariant Currency(int64_t tenThousandths)
    {
        return Raw(varCurrency, uint64_t(tenThousandths));
    }
    // Days since 30 December 1899; the fraction is the time of day.
    static TVariant Date(double days);
    static TVariant OleStr(const QString &s) { return Text(varOleStr, s); }
    static TVariant Error(int32_t code) { return Raw(varError, uint32_t(code)); }
    // Stored as the automation Boolean: 0xFFFF for true.
    static TVariant Boolean(bool v) { return Raw(varBoolean, v ? 0xFFFF : 0); }
    static TVariant ShortInt(int8_t v) { return Raw(varShortInt, uint8_t(v)); }
    static TVariant Byte(uint8_t v) { return Raw(varByte, v); }
    static TVariant Word(uint16_t v) { return Raw(varWord, v); }
    static TVariant LongWord(uint32_t v) { return Raw(varLongWord, v); }
    static TVariant Int64(int64_t v) { return Raw(varInt64, uint64_t(v)); }
    static TVariant AnsiString(const QString &s) { return Text(varString, s); }
    static TVariant UString(const QString &s) { return Text(varUString, s); }
    // A value of any type code with the given payload bits (the low bytes of bits).
    static TVariant Raw(uint16_t varType, uint64_t bits);
    // An array of elementType with one (low, high) pair per dimension; elements empty
    // variants, or zero values of elementType for the fixed-size types.
    static TVariant Array(uint16_t elementType, const QList<QPair<int32_t, int32_t>> &bounds);

    uint16_t VarType() const { return FVarType; }
    bool IsArray() const { return (FVarType & varArray) != 0; }
    uint64_t Bits() const { return FBits; }
    int64_t AsInt64() const;
    double AsDouble() const;
    QString AsString() const { return FText; }

    // The array part; null for a value that is not an array.
    const TVarArrayData *ArrayData() const { return FArray.get(); }
    TVarArrayData *ArrayData() { return FArray.get(); }

    friend bool operator==(const TVariant &a, const TVariant &b);

private:
    static TVariant Text(uint16_t varType, const QString &s);

    uint16_t FVarType = varEmpty;
    uint64_t FBits = 0;
    QString FText;
    std::shared_ptr<TVarArrayData> FArray;
};

// The payload size of the fixed-size scalar types (0 for the others).
int VarTypeFixedSize(uint16_t varType);
