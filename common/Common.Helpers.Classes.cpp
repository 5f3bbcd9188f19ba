/*
 * Writes and reads typed values on one borrowed TStream: little-endian numbers, x87 extended
 * reals, Windows-1251 texts with several kinds of length prefix, string and integer lists, nested
 * streams, variants and length-prefixed or versioned blocks. Each TStreamHelper method works at
 * the stream's current position and leaves it just past what it wrote or read. The exceptions are
 * the whole-content methods near the end, which rewind, truncate or restore the position
 * themselves. Long reads go through ReadBytes, which grows its buffer in ChunkSize steps. Variant
 * arrays recurse through WriteVariantValue and ReadVariantValue with a depth counter. The free
 * functions format text Delphi-style and convert doubles to and from the 10-byte extended layout.
 */
#include "Common.Helpers.Classes.h"

#include "Common.Encoding.h"
#include "Common.Exceptions.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Passed to AssertionFailure as the location of a failed check in this unit.
const QString UnitPath = QStringLiteral("lib\\Common\\Common.Helpers.Classes");

// How much one step of a long read or write moves at most.
constexpr int64_t ChunkSize = 1 << 20;
// Variant arrays nest through their variant elements; a damaged file must not be able
// to nest them deeper than any real data does and run the reader out of stack.
constexpr int MaxVariantDepth = 32;
// Upper bound on the dimension count read for a variant array; counts outside 1..64 raise a read
// error before any bound is read.
constexpr int32_t MaxVariantDimensions = 64;

[[noreturn]] void RaiseReadError()
{
    throw EReadError(QStringLiteral("Stream read error"));
}

[[noreturn]] void RaiseUnsupportedVariant(int64_t varType)
{
    // The type code is shown as at least four upper-case hex digits, so 0x10C reads as "010C".
    throw Exception(QStringLiteral("Unsupported variant type: %1")
                        .arg(QString::number(static_cast<uint32_t>(varType), 16).toUpper(), 4,
                             QLatin1Char('0')));
}

// The fixed-size element types whose arrays are stored as one data block.
bool IsBlockElementType(uint16_t varType)
{
    // varError has a fixed size but is kept out of the block form, so arrays of it go element by
    // element.
    return varType != varError && VarTypeFixedSize(varType) > 0;
}

// Row order (last index fastest) <-> the data block's order (first index fastest).
qsizetype BlockIndex(const QList<int32_t> &low, const QList<int32_t> &high, qsizetype rowIndex)
{
    // Converts a row-order element index into its slot in the stored block. Example: low {0,0},
    // high {1,2} gives extents 2 and 3; row index 4 peels into index[1] = 1 and index[0] = 1, so
    // the block index is 1*1 + 1*2 = 3.
    const qsizetype dims = low.size();
    qsizetype blockIndex = 0;
    qsizetype blockStride = 1;
    QList<qsizetype> extent(dims);
    for (qsizetype d = 0; d < dims; ++d)
        extent[d] = qsizetype(high[d]) - low[d] + 1;
    // Peel the row-order index from its last dimension.
    QList<qsizetype> index(dims);
    for (qsizetype d = dims - 1; d >= 0; --d) {
        index[d] = rowIndex % extent[d];
        rowIndex /= extent[d];
    }
    for (qsizetype d = 0; d < dims; ++d) {
        blockIndex += index[d] * blockStride;
        blockStride *= extent[d];
    }
    return blockIndex;
}

} // namespace

// Numbers

template<typename T> void TStreamHelper::WriteLE(T value)
{
    // qToLittleEndian writes the value into the byte buffer in little-endian order whatever the
    // host order, so stored files are the same on every host.
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    FStream.WriteBuffer(bytes, sizeof(T));
}

template<typename T> T TStreamHelper::ReadLE()
{
    char bytes[sizeof(T)];
    FStream.ReadBuffer(bytes, sizeof(T));
    return qFromLittleEndian<T>(bytes);
}

void TStreamHelper::WriteByte(uint8_t value)
{
    WriteLE(value);
}
uint8_t TStreamHelper::ReadByte()
{
    return ReadLE<uint8_t>();
}
void TStreamHelper::WriteBoolean(bool value)
{
    WriteLE<uint8_t>(value ? 1 : 0);
}
bool TStreamHelper::ReadBoolean()
{
    return ReadLE<uint8_t>() != 0;
}
void TStreamHelper::WriteCharA(char value)
{
    WriteLE<uint8_t>(static_cast<uint8_t>(value));
}
char TStreamHelper::ReadCharA()
{
    return static_cast<char>(ReadLE<uint8_t>());
}
void TStreamHelper::WriteWord(uint16_t value)
{
    WriteLE(value);
}
uint16_t TStreamHelper::ReadWord()
{
    return ReadLE<uint16_t>();
}
void TStreamHelper::WriteInt32(int32_t value)
{
    WriteLE(value);
}
int32_t TStreamHelper::ReadInt32()
{
    return ReadLE<int32_t>();
}
void TStreamHelper::WriteInt64(int64_t value)
{
    WriteLE(value);
}
int64_t TStreamHelper::ReadInt64()
{
    return ReadLE<int64_t>();
}
void TStreamHelper::WriteDbl(double value)
{
    WriteLE(value);
}
double TStreamHelper::ReadDbl()
{
    return ReadLE<double>();
}
void TStreamHelper::WriteDateTime(double value)
{
    WriteLE(value);
}
double TStreamHelper::ReadDateTime()
{
    return ReadLE<double>();
}

void TStreamHelper::WriteExtended(double value)
{
    // DoubleToExtended builds the 10 stored bytes; ReadExtended reads them back through
    // ExtendedToDouble.
    FStream.WriteBytes(DoubleToExtended(value));
}

double TStreamHelper::ReadExtended()
{
    char bytes[10];
    FStream.ReadBuffer(bytes, 10);
    return ExtendedToDouble(bytes);
}

void TStreamHelper::WriteFileTime(const TFileTime &value)
{
    // Low half first, then high half, each as a little-endian 32-bit number.
    WriteLE(value.dwLowDateTime);
    WriteLE(value.dwHighDateTime);
}

TFileTime TStreamHelper::ReadFileTime()
{
    TFileTime result;
    result.dwLowDateTime = ReadLE<uint32_t>();
    result.dwHighDateTime = ReadLE<uint32_t>();
    return result;
}

void TStreamHelper::WriteGUID(const QUuid &value)
{
    // The first three GUID fields are stored little-endian; the last 8 bytes are copied as they
    // stand.
    WriteLE<uint32_t>(value.data1);
    WriteLE<uint16_t>(value.data2);
    WriteLE<uint16_t>(value.data3);
    FStream.WriteBuffer(value.data4, 8);
}

QUuid TStreamHelper::ReadGUID()
{
    QUuid result;
    result.data1 = ReadLE<uint32_t>();
    result.data2 = ReadLE<uint16_t>();
    result.data3 = ReadLE<uint16_t>();
    FStream.ReadBuffer(result.data4, 8);
    return result;
}

QByteArray TStreamHelper::ReadBytes(int64_t count)
{
    // The cap on count keeps done + step and the resize within qsizetype; a negative count from
    // damaged data raises here before anything is read.
    if (count < 0 || count > std::numeric_limits<qsizetype>::max() / 2)
        RaiseReadError();
    QByteArray result;
    while (result.size() < count) {
        const qsizetype done = result.size();
        // Each step reads at most ChunkSize bytes, so a huge announced count fails at end of data
        // after at most one extra MiB has been allocated.
        const qsizetype step = qsizetype(std::min<int64_t>(count - done, ChunkSize));
        result.resize(done + step);
        FStream.ReadBuffer(result.data() + done, step);
    }
    return result;
}

// Strings

void TStreamHelper::WriteStringA(const QByteArray &value)
{
    // The prefix is the byte count, which for single-byte Windows-1251 text is also the character
    // count.
    WriteInt32(static_cast<int32_t>(value.size()));
    FStream.WriteBytes(value);
}

QByteArray TStreamHelper::ReadStringA()
{
    const int32_t n = ReadInt32();
    // A zero or negative count gives an empty array and reads no further bytes.
    return n > 0 ? ReadBytes(n) : QByteArray();
}

void TStreamHelper::WriteString(const QString &value)
{
    WriteStringA(Win1251::Encode(value));
}

QString TStreamHelper::ReadString()
{
    return Win1251::Decode(ReadStringA());
}

void TStreamHelper::SkipString()
{
    // Moves past the text bytes by seeking, without reading them; a count of 0 or less moves
    // nothing.
    const int32_t n = ReadInt32();
    if (n > 0)
        FStream.Seek(n, TSeekOrigin::soCurrent);
}

void TStreamHelper::WriteString16(const QString &value)
{
    // Only the low 16 bits of the length are kept, as a signed value. A text of 40000 characters
    // thus gets a negative count and writes no bytes; one of 70000 gets count 4464 and writes its
    // first 4464 characters.
    const auto count = static_cast<int16_t>(static_cast<uint16_t>(value.size()));
    WriteLE<int16_t>(count);
    // Exactly as many bytes as the count announces, so that a reader stays in step even
    // for texts longer than the count can say.
    if (count > 0)
        FStream.WriteBytes(Win1251::Encode(value.left(count)));
}

QString TStreamHelper::ReadString16()
{
    const int16_t n = ReadLE<int16_t>();
    return n > 0 ? Win1251::Decode(ReadBytes(n)) : QString();
}

void TStreamHelper::WriteFilerString(const QString &value)
{
    const QByteArray bytes = Win1251::Encode(value);
    const qsizetype n = bytes.size();
    // The smallest tag that can hold the byte length is chosen. A 300-byte text gets tag 7 and a
    // 2-byte length; 65535 bytes already takes tag 8.
    if (n <= 255) {
        WriteByte(6);
        WriteByte(static_cast<uint8_t>(n));
    } else if (n <= 65534) {
        WriteByte(7);
        WriteWord(static_cast<uint16_t>(n));
    } else {
        WriteByte(8);
        WriteInt32(static_cast<int32_t>(n));
    }
    FStream.WriteBytes(bytes);
}

bool TStreamHelper::ReadFilerStringLength(uint8_t tag, int64_t &length)
{
    switch (tag) {
    case 6:
        length = ReadByte();
        return true;
    case 7:
        length = ReadWord();
        return true;
    case 8:
        // Tag 8 is read as unsigned, so its length fits int64 without going negative; ReadBytes
        // still rejects lengths beyond its limit.
        length = ReadLE<uint32_t>();
        return true;
    default:
        return false;
    }
}

QString TStreamHelper::ReadFilerString()
{
    const uint8_t tag = ReadByte();
    int64_t n = 0;
    // Only tags 6, 7 and 8 are accepted; anything else is reported through AssertionFailure with
    // the tag value in the message.
    if (!ReadFilerStringLength(tag, n))
        AssertionFailure(QStringLiteral("Неожиданный тип строки (%1)").arg(tag), UnitPath, __LINE__);
    return Win1251::Decode(ReadBytes(n));
}

// Lists and streams

void TStreamHelper::WriteTStrings(const TStringList &value)
{
    WriteInt32(value.Count());
    for (int i = 0; i < value.Count(); ++i) {
        WriteString(value.Strings(i));
        // Each line's object is stored as a 32-bit integer, whatever it holds in the list.
        WriteInt32(static_cast<int32_t>(value.IntObject(i)));
    }
}

void TStreamHelper::ReadTStrings(TStringList &value, bool needClear)
{
    // With needClear false the read lines are appended after the lines already in value.
    if (needClear)
        value.Clear();
    const int32_t count = ReadInt32();
    for (int32_t i = 0; i < count; ++i) {
        // The text is read into its own variable first because the order in which function
        // arguments are evaluated is unspecified; this keeps the string read before its integer
        // tag, matching WriteTStrings.
        const QString line = ReadString();
        value.AddObject(line, QVariant(ReadInt32()));
    }
}

void TStreamHelper::WriteListInteger(const QList<int32_t> &value)
{
    WriteInt32(static_cast<int32_t>(value.size()));
    for (int32_t item : value)
        WriteInt32(item);
}

QList<int32_t> TStreamHelper::ReadListInteger()
{
    const int32_t count = ReadInt32();
    QList<int32_t> result;
    for (int32_t i = 0; i < count; ++i)
        result.append(ReadInt32());
    return result;
}

void TStreamHelper::WriteStream(TStream &value)
{
    // The stored size lets ReadStream copy exactly these bytes back; an empty stream writes the
    // size alone.
    WriteInt64(value.Size());
    if (value.Size() > 0)
        FStream.CopyFrom(value, 0);
}

void TStreamHelper::ReadStream(TStream &value)
{
    const int64_t n = ReadInt64();
    // A negative size can only come from damaged data and raises before anything is copied.
    if (n < 0)
        RaiseReadError();
    if (n > 0)
        value.CopyFrom(FStream, n);
}

void TStreamHelper::SaveToStreamBySize(TStream &dest)
{
    const int64_t size = FStream.Size();
    // The size goes out as a 32-bit integer through a second helper over dest, followed by this
    // stream's whole content.
    TStreamHelper(dest).WriteInt32(static_cast<int32_t>(size));
    if (size > 0)
        dest.CopyFrom(FStream, 0);
}

void TStreamHelper::LoadFromStreamBySize(TStream &source)
{
    const int32_t n = TStreamHelper(source).ReadInt32();
    // The stream is emptied before copying, so its content becomes exactly the n bytes from
    // source; a count of 0 or less leaves it empty.
    FStream.SetSize(0);
    FStream.SetPosition(0);
    if (n > 0)
        FStream.CopyFrom(source, n);
}

// Variants

void TStreamHelper::WriteVariant(const TVariant &value)
{
    WriteVariantValue(value, 0);
}

TVariant TStreamHelper::ReadVariant()
{
    return ReadVariantValue(0);
}

void TStreamHelper::WriteVariantValue(const TVariant &value, int depth)
{
    const uint16_t varType = value.VarType();
    const uint16_t base = varType & varTypeMask;
    // By-reference variants, and base types above varInt64 other than varString, are rejected with
    // their type code in the message.
    if ((varType & varByRef) || (base > varInt64 && base != varString)) {
        WriteInt32(varType);
        RaiseUnsupportedVariant(varType);
    }
    // Interfaces and nested variants have no stored form; an array of variants has.
    if (!value.IsArray() && (base == varDispatch || base == varVariant || base == varUnknown))
        RaiseUnsupportedVariant(varType);

    // Array layout: type code, dimension count, all low bounds, all high bounds, then either one
    // sized data block or each element as a full variant.
    if (value.IsArray()) {
        const TVarArrayData *array = value.ArrayData();
        if (!array)
            RaiseUnsupportedVariant(varType);
        WriteInt32(varType);
        WriteInt32(static_cast<int32_t>(array->LowBounds.size()));
        for (int32_t low : array->LowBounds)
            WriteInt32(low);
        for (int32_t high : array->HighBounds)
            WriteInt32(high);
        const uint16_t element = array->ElementType;
        // In the block form the elements are reordered from row order (last index fastest) into
        // first-index-fastest order through BlockIndex.
        if (IsBlockElementType(element)) {
            const int size = VarTypeFixedSize(element);
            const qsizetype count = array->Elements.size();
            QByteArray block(count * size, '\0');
            for (qsizetype i = 0; i < count; ++i) {
                // Only the first size bytes of the little-endian 64-bit pattern are copied. Those
                // are the value's low bytes, so a 2-byte element keeps its 16 bits.
                const uint64_t bits = qToLittleEndian(array->Elements[i].Bits());
                std::memcpy(block.data()
                                + BlockIndex(array->LowBounds, array->HighBounds, i) * size,
                            &bits, size);
            }
            // The block's byte length precedes it, and ReadVariantValue checks it against the
            // count from the bounds times the element size.
            WriteInt32(static_cast<int32_t>(block.size()));
            FStream.WriteBytes(block);
        } else {
            for (const TVariant &item : array->Elements)
                WriteVariantValue(item, depth + 1);
        }
        return;
    }

    WriteInt32(varType);
    // Fixed-size values store only their own size in bytes after the type code; the OLE and ANSI
    // strings carry their own prefixes.
    if (const int size = VarTypeFixedSize(base)) {
        const uint64_t bits = qToLittleEndian(value.Bits());
        FStream.WriteBuffer(&bits, size);
    } else if (base == varOleStr) {
        const QString text = value.AsString();
        // An OLE string is stored as its UTF-16 unit count, then two little-endian bytes per unit.
        WriteInt32(static_cast<int32_t>(text.size()));
        QByteArray units(text.size() * 2, Qt::Uninitialized);
        qToLittleEndian<char16_t>(text.utf16(), text.size(), units.data());
        FStream.WriteBytes(units);
    } else if (base == varString) {
        WriteString(value.AsString());
    }
}

TVariant TStreamHelper::ReadVariantValue(int depth)
{
    const int32_t code = ReadInt32();
    // The type code may only hold the base type bits and the array and by-reference flags; any
    // other bit raises.
    const auto known = static_cast<int32_t>(varTypeMask | varArray | varByRef);
    const uint16_t base = code & varTypeMask;
    if ((code & ~known) || (code & varByRef) || (base > varInt64 && base != varString)
        || (!(code & varArray)
            && (base == varDispatch || base == varVariant || base == varUnknown)))
        RaiseUnsupportedVariant(code);

    if (code & varArray) {
        // Only array levels count toward the depth, since only arrays recurse; nesting deeper than
        // MaxVariantDepth raises.
        if (depth >= MaxVariantDepth)
            RaiseReadError();
        const int32_t dims = ReadInt32();
        if (dims < 1 || dims > MaxVariantDimensions)
            RaiseReadError();
        TVariant result = TVariant::Array(base, {});
        TVarArrayData *array = result.ArrayData();
        for (int32_t d = 0; d < dims; ++d)
            array->LowBounds.append(ReadInt32());
        for (int32_t d = 0; d < dims; ++d)
            array->HighBounds.append(ReadInt32());
        int64_t count = 1;
        for (int32_t d = 0; d < dims; ++d) {
            // An extent of 0 (high = low - 1) is allowed and gives an empty array; a smaller high
            // bound raises.
            const int64_t extent = int64_t(array->HighBounds[d]) - array->LowBounds[d] + 1;
            if (extent < 0)
                RaiseReadError();
            count *= extent;
            // Checking after each dimension keeps count at most the int32 limit times one extent
            // of at most 2^32, which stays within int64 before the next check.
            if (count > std::numeric_limits<int32_t>::max())
                RaiseReadError();
        }
        if (IsBlockElementType(base)) {
            const int size = VarTypeFixedSize(base);
            const int32_t byteCount = ReadInt32();
            // count * size is at most 2^31 * 8, so the product cannot overflow int64.
            if (byteCount != count * size)
                RaiseReadError();
            const QByteArray block = ReadBytes(byteCount);
            array->Elements.reserve(count);
            for (qsizetype i = 0; i < count; ++i) {
                uint64_t bits = 0;
                // Each element's bytes are fetched from its block slot and appended in row order,
                // which undoes the reordering done by WriteVariantValue.
                std::memcpy(&bits,
                            block.constData()
                                + BlockIndex(array->LowBounds, array->HighBounds, i) * size,
                            size);
                array->Elements.append(TVariant::Raw(base, qFromLittleEndian(bits)));
            }
        } else {
            // No room is reserved from the count: each element brings its own bytes.
            for (int64_t i = 0; i < count; ++i)
                array->Elements.append(ReadVariantValue(depth + 1));
        }
        return result;
    }

    // The type has a fixed size here, so the low size bytes of a zeroed 64-bit pattern are filled
    // and the rest stays zero.
    if (const int size = VarTypeFixedSize(base)) {
        uint64_t bits = 0;
        FStream.ReadBuffer(&bits, size);
        return TVariant::Raw(base, qFromLittleEndian(bits));
    }
    switch (base) {
    case varEmpty:
        return TVariant();
    case varOleStr: {
        const int32_t n = ReadInt32();
        if (n < 0)
            RaiseReadError();
        // n is widened before doubling so that a large count cannot overflow 32 bits; ReadBytes
        // then limits the read to the data that actually arrives.
        const QByteArray units = ReadBytes(int64_t(n) * 2);
        QString text(n, Qt::Uninitialized);
        qFromLittleEndian<char16_t>(units.constData(), n, text.data());
        return TVariant::OleStr(text);
    }
    case varString:
        return TVariant::UString(ReadString());
    default: // null, decimal and 15 carry no stored value
        return TVariant::Raw(base, 0);
    }
}

// Signatures, padding, blocks

void TStreamHelper::WriteSignature(const QString &signature)
{
    FStream.WriteBytes(Win1251::Encode(signature));
}

void TStreamHelper::CheckSignature(const QString &signature)
{
    // An empty signature reads nothing and always matches.
    if (signature.isEmpty())
        return;
    // As many bytes are read as the signature has characters, since Windows-1251 stores one byte
    // per character.
    const QString found = Win1251::Decode(ReadBytes(signature.size()));
    if (found != signature)
        throw EStreamError(
            QStringLiteral("Expected signature \"%1\", but found \"%2\"").arg(signature, found));
}

void TStreamHelper::WriteEmptyBuffer(int32_t bufSize)
{
    // The zero buffer is at most ChunkSize long, and a negative bufSize leaves it empty so the
    // loop writes nothing. Example: 3 MiB are written as three 1 MiB writes.
    const QByteArray zeros(std::min<int32_t>(std::max(bufSize, 0), ChunkSize), '\0');
    for (int64_t left = bufSize; left > 0; left -= zeros.size())
        FStream.WriteBuffer(zeros.constData(), std::min<int64_t>(left, zeros.size()));
}

void TStreamHelper::SkipBuffer(int32_t bufSize)
{
    // A relative seek: the skipped bytes are neither read nor checked.
    FStream.Seek(bufSize, TSeekOrigin::soCurrent);
}

void TStreamHelper::WriteHeader(int64_t &fixupInfo)
{
    // The position of the 4-byte placeholder is remembered so that FixupHeader can overwrite it
    // later.
    fixupInfo = FStream.Position();
    WriteInt32(0);
}

void TStreamHelper::FixupHeader(int64_t fixupInfo)
{
    const int64_t p = FStream.Position();
    FStream.SetPosition(fixupInfo);
    // The stored length excludes the header itself. Example: a header at 100 and a current
    // position of 130 store 26, and the position then returns to 130.
    WriteInt32(static_cast<int32_t>(p - fixupInfo - 4));
    FStream.SetPosition(p);
}

void TStreamHelper::ReadHeader(int64_t &lastPosition)
{
    const int32_t length = ReadInt32();
    // The length is counted from just after the 4 length bytes, matching FixupHeader.
    lastPosition = FStream.Position() + length;
}

void TStreamHelper::SaveVersionedObject(IVersionedStreamPersist &obj)
{
    WriteInt32(obj.GetVersion());
    // Unlike FixupHeader, the stored size includes its own 4 bytes. Example: size field at 100 and
    // 26 data bytes store 30, so the loader's end is 100 + 30 = 130.
    const int64_t s = FStream.Position();
    WriteInt32(0);
    obj.WriteData(FStream);
    const int64_t e = FStream.Position();
    FStream.SetPosition(s);
    WriteInt32(static_cast<int32_t>(e - s));
    FStream.SetPosition(e);
}

void TStreamHelper::LoadVersionedObject(IVersionedStreamPersist &obj)
{
    const int32_t version = ReadInt32();
    const int64_t s = FStream.Position();
    const int32_t size = ReadInt32();
    obj.ReadData(FStream, version);
    const int64_t e = s + size;
    // A reader that went past the stored block raises. One that stopped short is moved to the
    // block's end, so the data of a newer layout is skipped.
    if (FStream.Position() > e)
        throw Exception(QString());
    FStream.SetPosition(e);
}

// Whole content

bool TStreamHelper::EOS()
{
    return FStream.Position() == FStream.Size();
}

QByteArray TStreamHelper::GetAsBytes()
{
    // The position is restored on both success and failure, so the caller's position survives a
    // full read of the content.
    const int64_t position = FStream.Position();
    FStream.SetPosition(0);
    QByteArray result;
    try {
        result = ReadBytes(FStream.Size());
    } catch (...) {
        FStream.SetPosition(position);
        throw;
    }
    FStream.SetPosition(position);
    return result;
}

void TStreamHelper::SetAsBytes(const QByteArray &value)
{
    FStream.SetSize(0);
    FStream.SetPosition(0);
    FStream.WriteBytes(value);
}

void TStreamHelper::LoadFromFile(const QString &fileName)
{
    TFileStream file(fileName, fmOpenRead);
    // The file is opened before the stream is touched. The content is then written from the start,
    // and the size is cut to where the copy ended, which removes any longer old tail.
    FStream.SetPosition(0);
    const int64_t size = file.Size();
    if (size > 0)
        FStream.CopyFrom(file, size);
    FStream.SetSize(FStream.Position());
}

void TStreamHelper::LoadFromStream(TStream &source)
{
    // A memory stream is cleared and rewound to its start after the copy. Any other stream is
    // truncated, refilled, and left positioned at the end of the copied data.
    if (auto *memory = dynamic_cast<TMemoryStream *>(&FStream)) {
        memory->Clear();
        if (source.Size() > 0)
            memory->CopyFrom(source, 0);
        memory->SetPosition(0);
        return;
    }
    FStream.SetSize(0);
    FStream.SetPosition(0);
    if (source.Size() > 0)
        FStream.CopyFrom(source, 0);
}

// Formatting and string lists

QString FormatText(const QString &format, const QVariantList &args)
{
    // A single pass over format; next points at the argument that the next conversion takes. A '%'
    // as the last character is copied as it stands.
    QString result;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c != QLatin1Char('%') || i + 1 >= format.size()) {
            result += c;
            continue;
        }
        qsizetype j = i + 1;
        if (format[j] == QLatin1Char('%')) {
            result += QLatin1Char('%');
            i = j;
            continue;
        }
        // Parses the optional "-", width and ".precision" in that order. A bare "." means
        // precision 0.
        const bool left = format[j] == QLatin1Char('-');
        if (left)
            ++j;
        int width = 0;
        while (j < format.size() && format[j].isDigit())
            width = width * 10 + format[j++].digitValue();
        int precision = -1;
        if (j < format.size() && format[j] == QLatin1Char('.')) {
            precision = 0;
            ++j;
            while (j < format.size() && format[j].isDigit())
                precision = precision * 10 + format[j++].digitValue();
        }
        if (j >= format.size())
            throw EConvertError(
                QStringLiteral("Format '%1' invalid or incompatible with argument").arg(format));
        const QChar kind = format[j].toLower();
        // Running out of arguments raises the same EConvertError as a bad conversion character.
        if (next >= args.size())
            throw EConvertError(
                QStringLiteral("Format '%1' invalid or incompatible with argument").arg(format));
        const QVariant &arg = args[next++];
        QString text;
        switch (kind.unicode()) {
        case 'd':
        case 'u': {
            const qlonglong n = arg.toLongLong();
            // The magnitude is built in unsigned arithmetic, so the lowest qlonglong value has no
            // overflow. Zeros pad the digits only, then the sign is added: -7 with "%.3d" gives
            // "-007".
            text = QString::number(n < 0 ? 0 - qulonglong(n) : qulonglong(n));
            if (precision > text.size())
                text = QString(precision - text.size(), QLatin1Char('0')) + text;
            if (n < 0)
                text.prepend(QLatin1Char('-'));
            break;
        }
        case 'x':
            text = QString::number(arg.toULongLong(), 16);
            // The case of the original conversion character decides the hex case; kind was
            // lower-cased only to choose the branch.
            if (format[j] == QLatin1Char('X'))
                text = text.toUpper();
            if (precision > text.size())
                text = QString(precision - text.size(), QLatin1Char('0')) + text;
            break;
        case 'f':
        case 'n':
            // Without a precision %f and %n show 2 decimals, while %e and %g below use 15.
            text = QString::number(arg.toDouble(), 'f', precision < 0 ? 2 : precision);
            break;
        case 'e':
            text = QString::number(arg.toDouble(), 'e', precision < 0 ? 15 : precision);
            break;
        case 'g':
            text = QString::number(arg.toDouble(), 'g', precision < 0 ? 15 : precision);
            break;
        case 's':
            text = arg.toString();
            // For %s the precision is a maximum length and truncates the text.
            if (precision >= 0)
                text.truncate(precision);
            break;
        default:
            throw EConvertError(
                QStringLiteral("Format '%1' invalid or incompatible with argument").arg(format));
        }
        // Width pads with spaces, on the right for "-". "%-5.3d" with 7 gives "007  ", and text
        // longer than the width is never cut.
        if (text.size() < width)
            text = left ? text.leftJustified(width) : text.rightJustified(width);
        result += text;
        i = j;
    }
    return result;
}

int TStringsHelper::AddObjectFmt(const QString &format, const QVariantList &args,
                                 const QVariant &object)
{
    // Returns whatever index the list's AddObject reports for the formatted line.
    return FStrings.AddObject(FormatText(format, args), object);
}

int TStringsHelper::AddFmt(const QString &format, const QVariantList &args)
{
    return AddObjectFmt(format, args, QVariant());
}

int TStringsHelper::AddNameValue(const QString &name, const QString &value)
{
    return FStrings.AddNameValue(name, value);
}

QByteArray BytesStreamToBytes(TBytesStream *stream)
{
    // The bytes are taken out before the stream is deleted; the caller must not use the pointer
    // afterward.
    QByteArray result = stream->Bytes();
    delete stream;
    return result;
}

// x87 extended precision: sign and 15-bit exponent (bias 16383), then a 64-bit mantissa
// with an explicit integer bit.

QByteArray DoubleToExtended(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    // Splits the IEEE double into sign, 11-bit exponent (bias 1023) and 52-bit fraction. Example:
    // 1.0 becomes exponent 16383 with mantissa 0x8000000000000000.
    const uint16_t sign = (bits >> 63) ? 0x8000 : 0;
    const int exponent = int((bits >> 52) & 0x7FF);
    const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    uint16_t e = 0;
    uint64_t mantissa = 0;
    // Infinity and NaN keep the all-ones exponent and set the integer bit, and the fraction is
    // shifted up so NaN stays NaN.
    if (exponent == 0x7FF) {
        e = 0x7FFF;
        mantissa = (uint64_t(1) << 63) | (fraction << 11);
    } else if (exponent != 0) {
        // The bias changes from 1023 to 16383. The implicit leading 1 becomes the explicit top
        // bit, and the 52 fraction bits move up 11 places.
        e = uint16_t(exponent - 1023 + 16383);
        mantissa = (uint64_t(1) << 63) | (fraction << 11);
    } else if (fraction != 0) {
        // A subnormal double is a normal extended number.
        int top = 63 - std::countl_zero(fraction);
        // The highest set bit is shifted to bit 63. The value fraction * 2^-1074 then needs
        // exponent top - 1074 + 16383, so the smallest subnormal (fraction 1, top 0) gets 15309.
        mantissa = fraction << (63 - top);
        e = uint16_t(top - 1074 + 16383);
    }
    // Zero (exponent and fraction both 0) leaves exponent and mantissa at 0, so only the sign byte
    // can be set.
    QByteArray result(10, '\0');
    qToLittleEndian(mantissa, result.data());
    qToLittleEndian<uint16_t>(sign | e, result.data() + 8);
    return result;
}

double ExtendedToDouble(const char *bytes)
{
    // The mantissa's integer bit is taken as it is stored, so the value is mantissa * 2^(e - 16383
    // - 63). Converting 64 bits to double rounds to 53 bits.
    const uint64_t mantissa = qFromLittleEndian<uint64_t>(bytes);
    const uint16_t top = qFromLittleEndian<uint16_t>(bytes + 8);
    const bool negative = top & 0x8000;
    const int e = top & 0x7FFF;
    double value;
    // The integer bit is dropped before testing for zero, so any all-ones exponent with an
    // otherwise empty mantissa reads as infinity.
    if (e == 0x7FFF)
        value = (mantissa << 1) == 0 ? std::numeric_limits<double>::infinity()
                                     : std::numeric_limits<double>::quiet_NaN();
    else if (mantissa == 0)
        value = 0.0;
    else
        value = std::ldexp(double(mantissa), e - 16383 - 63);
    // The sign is applied last, so negative zero and negative infinity keep their sign.
    return negative ? -value : value;
}
