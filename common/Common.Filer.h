#pragma once

// Compact binary records on a stream: fixed-size numbers, tagged strings and Booleans,
// and counted lists that may nest. The filer knows no record layout; the caller decides
// the order of the fields and the signature byte that opens a record.
//
//   TVvFiler filer(&stream, false);
//   filer.Write_Byte(241);
//   filer.WriteListBegin();
//   for (...) { filer.NextListItem(); filer.WriteString(name); }
//   filer.WriteListEnd();

#include "Common.Exceptions.h"
#include "Common.Streams.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

QX_DECLARE_EXCEPTION(EVornoFilerError, Exception)
QX_DECLARE_EXCEPTION(EVornoFilerInvalidSignature, EVornoFilerError)

class TVornoFiler
{
public:
    // A filer on stream; it frees the stream when ownStream.
    TVornoFiler(TStream *stream, bool ownStream);
    // A filer on a new, empty memory stream of its own (CreateWithMemoryStream).
    TVornoFiler();
    virtual ~TVornoFiler();
    TVornoFiler(const TVornoFiler &) = delete;
    TVornoFiler &operator=(const TVornoFiler &) = delete;

    int64_t Position() const;
    void SetPosition(int64_t value);
    TStream *Stream() const { return FStream; }
    bool IsEndOfStream() const;

    void Write_Byte(uint8_t value);
    uint8_t Read_Byte();
    void WriteInt08(int8_t value);
    int8_t ReadInt08();
    void WriteInt16(int16_t value);
    int16_t ReadInt16();
    void WriteInt32(int32_t value);
    int32_t ReadInt32();
    void WriteInt64(int64_t value);
    int64_t ReadInt64();
    void WriteDbl64(double value);
    double ReadDbl64();
    // A currency value as a count of ten-thousandths.
    void WriteCur64(int64_t tenThousandths);
    int64_t ReadCurr64();
    void WriteExtended(double value);
    double ReadExtended();
    // Tag byte 10 for true, 9 for false; only 10 reads as true.
    void WriteBoolean(bool value);
    bool ReadBoolean();
    // 1 or 0; any non-zero byte reads as true.
    void WriteByteBoolean(bool value);
    bool ReadByteBoolean();
    // Tag 6, 7 or 8 with a 1-, 2- or 4-byte character count, then the ANSI bytes.
    void WriteString(const QString &value);
    QString ReadString();
    // The same, for text held in its ANSI bytes.
    void WriteStringA(const QByteArray &value);
    QByteArray ReadStringA();
    void Write(const void *buffer, int64_t count);
    void Read(void *buffer, int64_t count);

    // Raises EVornoFilerInvalidSignature when the next byte is not value.
    void CheckSignature(uint8_t value);
    // Raises EVornoFilerError "Неверный формат данных в потоке".
    [[noreturn]] void ReadError();

    // Writing a counted list: the count in the stream is the number of NextListItem
    // calls between the begin and the end.
    void WriteListBegin();
    void NextListItem();
    void WriteListEnd();
    // Reading one: while (!EOL()) { read an item; ReadNextItem(); }
    void ReadListBegin();
    void ReadNextItem();
    void ReadListEnd();
    bool EOL() const { return ListCount() < 1; }
    // The items still to read in the innermost list (0 when none is open).
    int32_t ListCount() const;

private:
    struct TListMark
    {
        int64_t Position;
        int32_t Count;
    };

    TStream *FStream;
    QList<TListMark> FListMarks;
    QList<int32_t> FListMarksR;
    bool FOwnStream;
};

// The filer of the product's records.
class TVvFiler : public TVornoFiler
{
public:
    using TVornoFiler::TVornoFiler;
};
