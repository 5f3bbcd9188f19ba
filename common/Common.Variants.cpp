/*
 * Builds and reads tagged variant values. Each TVariant keeps a type code, the payload bits of a
 * numeric type, a text and, for arrays, a shared block with bounds and elements. The factories
 * pack a value's bytes into FBits with memcpy or integer casts. AsDouble and AsInt64 unpack them
 * by type code and fall back on each other for the types they do not handle themselves. Equality
 * compares all parts, with arrays compared by their content.
 */
#include "Common.Variants.h"

#include <cstring>

// Types not listed here, such as strings, decimals and interfaces, give 0. Array uses that 0 to
// choose empty variants as its elements.
int VarTypeFixedSize(uint16_t varType)
{
    switch (varType) {
    case varShortInt:
    case varByte:
        return 1;
    case varSmallint:
    case varBoolean:
    case varWord:
        return 2;
    case varInteger:
    case varSingle:
    case varError:
    case varLongWord:
        return 4;
    case varDouble:
    case varCurrency:
    case varDate:
    case varInt64:
        return 8;
    default:
        return 0;
    }
}

TVariant TVariant::Raw(uint16_t varType, uint64_t bits)
{
    TVariant v;
    v.FVarType = varType;
    v.FBits = bits;
    return v;
}

TVariant TVariant::Text(uint16_t varType, const QString &s)
{
    TVariant v;
    v.FVarType = varType;
    v.FText = s;
    return v;
}

TVariant TVariant::Single(float value)
{
    uint32_t bits;
    // Copies the float's four bytes into the low half of the payload, so the exact bit pattern
    // survives, NaN payloads included.
    std::memcpy(&bits, &value, 4);
    return Raw(varSingle, bits);
}

TVariant TVariant::Double(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return Raw(varDouble, bits);
}

TVariant TVariant::Date(double days)
{
    // A date keeps the double's bytes and changes only the type code, so AsDouble reads both types
    // the same way.
    TVariant v = Double(days);
    v.FVarType = varDate;
    return v;
}

TVariant TVariant::Array(uint16_t elementType, const QList<QPair<int32_t, int32_t>> &bounds)
{
    TVariant v;
    v.FVarType = varArray | elementType;
    v.FArray = std::make_shared<TVarArrayData>();
    v.FArray->ElementType = elementType;
    // With no bounds the count starts at 0 and the array has no elements. Otherwise it is the
    // product of the dimension lengths, e.g. bounds (0,2),(1,4) give 3*4 = 12.
    qsizetype count = bounds.isEmpty() ? 0 : 1;
    for (const auto &[low, high] : bounds) {
        v.FArray->LowBounds.append(low);
        v.FArray->HighBounds.append(high);
        // The length is computed in qsizetype, so high - low + 1 cannot overflow int32. A
        // dimension with high below low counts as 0 and empties the whole array.
        count *= std::max<qsizetype>(0, qsizetype(high) - low + 1);
    }
    const TVariant element = VarTypeFixedSize(elementType) ? Raw(elementType, 0) : TVariant();
    v.FArray->Elements.fill(element, count);
    return v;
}

int64_t TVariant::AsInt64() const
{
    switch (FVarType) {
    case varSmallint:
        return int16_t(FBits);
    case varInteger:
    case varError:
        return int32_t(FBits);
    case varBoolean:
        // Any nonzero payload reads as true, which is -1, the automation value, not only 0xFFFF.
        return FBits ? -1 : 0;
    case varShortInt:
        return int8_t(FBits);
    case varByte:
    case varWord:
    case varLongWord:
        return int64_t(FBits);
    case varInt64:
    case varCurrency:
        return int64_t(FBits);
    case varSingle:
    case varDouble:
    case varDate:
        // Floating types are converted to double and then truncated toward zero, e.g. 2.9 becomes
        // 2 and -2.9 becomes -2.
        return int64_t(AsDouble());
    default:
        return 0;
    }
}

double TVariant::AsDouble() const
{
    if (FVarType == varSingle) {
        float f;
        const auto bits = uint32_t(FBits);
        std::memcpy(&f, &bits, 4);
        return f;
    }
    if (FVarType == varDouble || FVarType == varDate) {
        double d;
        std::memcpy(&d, &FBits, 8);
        return d;
    }
    if (FVarType == varCurrency)
        return double(int64_t(FBits)) / 10000.0;
    return double(AsInt64());
}

bool operator==(const TVariant &a, const TVariant &b)
{
    // Scalars must match in type, bits and text all together.
    if (a.FVarType != b.FVarType || a.FBits != b.FBits || a.FText != b.FText)
        return false;
    // If either side has no array block, they are equal only when both lack one. Two separate
    // blocks are compared field by field below.
    if (!a.FArray || !b.FArray)
        return a.FArray == b.FArray;
    return a.FArray->ElementType == b.FArray->ElementType
        && a.FArray->LowBounds == b.FArray->LowBounds
        && a.FArray->HighBounds == b.FArray->HighBounds && a.FArray->Elements == b.FArray->Elements;
}
