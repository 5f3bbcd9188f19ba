/*
 * Reads and writes a binary record format on a TStream. Each typed method delegates to a
 * TStreamHelper on the same stream; strings go through Windows-1251, and booleans have two
 * encodings. A list is written as an Int32 count placeholder that WriteListEnd patches once its
 * items are counted, and nested lists are tracked on a stack of marks. Reading keeps a separate
 * stack of remaining counts. Malformed data raises EVornoFilerError or EVornoFilerInvalidSignature
 * with one shared message.
 */
#include "Common.Filer.h"

#include "Common.Encoding.h"
#include "Common.Helpers.Classes.h"

namespace {
const QString UnitPath = QStringLiteral("lib\\Common\\Common.Filer");
const QString InvalidData = QStringLiteral("Неверный формат данных в потоке");
} // namespace

// With ownStream false the caller keeps the stream, which must outlive the filer.
TVornoFiler::TVornoFiler(TStream *stream, bool ownStream) : FStream(stream), FOwnStream(ownStream)
{ }

// The default filer writes into its own memory stream and deletes it on destruction.
TVornoFiler::TVornoFiler() : FStream(new TMemoryStream), FOwnStream(true) { }

TVornoFiler::~TVornoFiler()
{
    if (FOwnStream)
        delete FStream;
}

int64_t TVornoFiler::Position() const
{
    return FStream->Position();
}

void TVornoFiler::SetPosition(int64_t value)
{
    FStream->SetPosition(value);
}

bool TVornoFiler::IsEndOfStream() const
{
    return TStreamHelper(*FStream).EOS();
}

void TVornoFiler::Write_Byte(uint8_t value)
{
    TStreamHelper(*FStream).WriteByte(value);
}
uint8_t TVornoFiler::Read_Byte()
{
    return TStreamHelper(*FStream).ReadByte();
}
void TVornoFiler::WriteInt08(int8_t value)
{
    // Two's complement bit pattern: -1 is stored as byte 0xFF.
    Write_Byte(static_cast<uint8_t>(value));
}
int8_t TVornoFiler::ReadInt08()
{
    return static_cast<int8_t>(Read_Byte());
}
void TVornoFiler::WriteInt16(int16_t value)
{
    TStreamHelper(*FStream).WriteWord(static_cast<uint16_t>(value));
}
int16_t TVornoFiler::ReadInt16()
{
    return static_cast<int16_t>(TStreamHelper(*FStream).ReadWord());
}
void TVornoFiler::WriteInt32(int32_t value)
{
    TStreamHelper(*FStream).WriteInt32(value);
}
int32_t TVornoFiler::ReadInt32()
{
    return TStreamHelper(*FStream).ReadInt32();
}
void TVornoFiler::WriteInt64(int64_t value)
{
    TStreamHelper(*FStream).WriteInt64(value);
}
int64_t TVornoFiler::ReadInt64()
{
    return TStreamHelper(*FStream).ReadInt64();
}
void TVornoFiler::WriteDbl64(double value)
{
    TStreamHelper(*FStream).WriteDbl(value);
}
double TVornoFiler::ReadDbl64()
{
    return TStreamHelper(*FStream).ReadDbl();
}
// The value is an amount in ten-thousandths stored as a plain Int64, so 1.5 is passed as 15000.
void TVornoFiler::WriteCur64(int64_t tenThousandths)
{
    WriteInt64(tenThousandths);
}
int64_t TVornoFiler::ReadCurr64()
{
    return ReadInt64();
}
void TVornoFiler::WriteExtended(double value)
{
    TStreamHelper(*FStream).WriteExtended(value);
}
double TVornoFiler::ReadExtended()
{
    return TStreamHelper(*FStream).ReadExtended();
}

void TVornoFiler::WriteBoolean(bool value)
{
    // True is byte 10 and false byte 9, unlike WriteByteBoolean's 1 and 0.
    Write_Byte(value ? 10 : 9);
}

bool TVornoFiler::ReadBoolean()
{
    // Only byte 10 reads as true; 9 and every other byte read as false.
    return Read_Byte() == 10;
}

void TVornoFiler::WriteByteBoolean(bool value)
{
    Write_Byte(value ? 1 : 0);
}

bool TVornoFiler::ReadByteBoolean()
{
    // Any nonzero byte reads as true.
    return Read_Byte() != 0;
}

void TVornoFiler::WriteString(const QString &value)
{
    TStreamHelper(*FStream).WriteFilerString(value);
}

QString TVornoFiler::ReadString()
{
    TStreamHelper h(*FStream);
    int64_t n = 0;
    // The first byte goes to ReadFilerStringLength to work out the length. A false result raises
    // EVornoFilerError before any string bytes are read.
    if (!h.ReadFilerStringLength(h.ReadByte(), n))
        ReadError();
    return Win1251::Decode(h.ReadBytes(n));
}

void TVornoFiler::WriteStringA(const QByteArray &value)
{
    // The bytes are decoded as Windows-1251 and written through WriteString, so they take the same
    // path as a QString.
    WriteString(Win1251::Decode(value));
}

QByteArray TVornoFiler::ReadStringA()
{
    // Characters with no Windows-1251 byte come back as '?'.
    return Win1251::Encode(ReadString());
}

void TVornoFiler::Write(const void *buffer, int64_t count)
{
    FStream->WriteBuffer(buffer, count);
}

void TVornoFiler::Read(void *buffer, int64_t count)
{
    FStream->ReadBuffer(buffer, count);
}

void TVornoFiler::CheckSignature(uint8_t value)
{
    // The byte is consumed even on a mismatch, so the stream has already moved past it when the
    // exception is raised.
    if (Read_Byte() != value)
        throw EVornoFilerInvalidSignature(InvalidData);
}

void TVornoFiler::ReadError()
{
    throw EVornoFilerError(InvalidData);
}

// Lists. Ending a list that was never begun is a caller's error; it is refused before
// any mark is touched.

void TVornoFiler::WriteListBegin()
{
    // Records where the count placeholder starts, with zero items, then reserves its four bytes.
    FListMarks.append({Position(), 0});
    WriteInt32(0);
}

void TVornoFiler::NextListItem()
{
    if (FListMarks.isEmpty())
        AssertionFailure(QStringLiteral("NextListItem outside a list"), UnitPath, __LINE__);
    // The caller must call this once per item written; only this counter ends up in the file.
    ++FListMarks.last().Count;
}

void TVornoFiler::WriteListEnd()
{
    if (FListMarks.isEmpty())
        AssertionFailure(QStringLiteral("WriteListEnd without WriteListBegin"), UnitPath, __LINE__);
    // takeLast closes the innermost open list. Example: a placeholder at 100 with three items
    // ending at 160 seeks to 100, writes 3, and returns to 160. The stream must be seekable.
    const TListMark mark = FListMarks.takeLast();
    const int64_t p = Position();
    SetPosition(mark.Position);
    WriteInt32(mark.Count);
    SetPosition(p);
}

void TVornoFiler::ReadListBegin()
{
    // Pushes the stored count, so nested lists each keep their own remaining count.
    FListMarksR.append(ReadInt32());
}

void TVornoFiler::ReadNextItem()
{
    if (FListMarksR.isEmpty())
        AssertionFailure(QStringLiteral("ReadNextItem outside a list"), UnitPath, __LINE__);
    // After reading count 3 and calling this twice, ListCount returns 1.
    --FListMarksR.last();
}

void TVornoFiler::ReadListEnd()
{
    if (FListMarksR.isEmpty())
        AssertionFailure(QStringLiteral("ReadListEnd without ReadListBegin"), UnitPath, __LINE__);
    FListMarksR.removeLast();
}

int32_t TVornoFiler::ListCount() const
{
    // Returns 0 when no list is open.
    return FListMarksR.isEmpty() ? 0 : FListMarksR.last();
}
