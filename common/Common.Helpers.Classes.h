#pragma once

// Typed binary values on any TStream, and a few conveniences for string lists.
//
//   TStreamHelper(stream).WriteInt32(5);
//   QString s = TStreamHelper(stream).ReadString();
//
// Numbers are little-endian; texts are single-byte Windows-1251 (the ANSI code page of
// the stored formats) with a length prefix. Every read asks for exactly the bytes it
// needs and raises EReadError when the stream ends first. Counts and lengths read from
// the stream are untrusted: memory grows only with the bytes actually read, never with
// what a count announces.

#include "Common.Classes.h"
#include "Common.Streams.h"
#include "Common.StringList.h"
#include "Common.Variants.h"

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <QVariantList>

#include <cstdint>

// The versioned layout of an object stored by SaveVersionedObject.
class IVersionedStreamPersist : public virtual IInterface
{
public:
    virtual int32_t GetVersion() = 0;
    virtual void WriteData(TStream &stream) = 0;
    virtual void ReadData(TStream &stream, int32_t version) = 0;

protected:
    ~IVersionedStreamPersist() = default;
};

struct TFileTime
{
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;
    friend bool operator==(const TFileTime &, const TFileTime &) = default;
};

class TStreamHelper
{
public:
    explicit TStreamHelper(TStream &stream) : FStream(stream) { }

    void WriteByte(uint8_t value);
    uint8_t ReadByte();
    void WriteBoolean(bool value);
    bool ReadBoolean();
    void WriteCharA(char value);
    char ReadCharA();
    void WriteWord(uint16_t value);
    uint16_t ReadWord();
    void WriteInt32(int32_t value);
    int32_t ReadInt32();
    void WriteInt64(int64_t value);
    int64_t ReadInt64();
    void WriteDbl(double value);
    double ReadDbl();
    // Days since 30 December 1899; the fraction is the time of day.
    void WriteDateTime(double value);
    double ReadDateTime();
    // 10 bytes of x87 extended precision.
    void WriteExtended(double value);
    double ReadExtended();
    void WriteFileTime(const TFileTime &value);
    TFileTime ReadFileTime();
    void WriteGUID(const QUuid &value);
    QUuid ReadGUID();

    // Int32 byte count, then the raw bytes.
    void WriteStringA(const QByteArray &value);
    QByteArray ReadStringA();
    // Int32 character count, then the ANSI bytes.
    void WriteString(const QString &value);
    QString ReadString();
    // Moves past a string of WriteString or WriteStringA.
    void SkipString();
    // Int16 count (the low 16 bits of the length, signed), then as many ANSI bytes as
    // that count says; a count of 0 or less stands for an empty text.
    void WriteString16(const QString &value);
    QString ReadString16();
    // Tag 6, 7 or 8 with a 1-, 2- or 4-byte length, then the ANSI bytes.
    void WriteFilerString(const QString &value);
    QString ReadFilerString();
    // The length that follows a filer string's tag byte; false for a tag other than
    // 6, 7 or 8 (nothing is read then).
    bool ReadFilerStringLength(uint8_t tag, int64_t &length);

    // Line count, then each line (as WriteString) with its integer object tag.
    void WriteTStrings(const TStringList &value);
    void ReadTStrings(TStringList &value, bool needClear = true);
    void WriteListInteger(const QList<int32_t> &value);
    QList<int32_t> ReadListInteger();

    // Int64 size, then all of value from its start.
    void WriteStream(TStream &value);
    // Copies the stored bytes into value at its position.
    void ReadStream(TStream &value);
    // Int32 size of this stream into dest, then all of this stream.
    void SaveToStreamBySize(TStream &dest);
    // Replaces this stream's content by a block of SaveToStreamBySize.
    void LoadFromStreamBySize(TStream &source);

    void WriteVariant(const TVariant &value);
    TVariant ReadVariant();

    void WriteSignature(const QString &signature);
    // Raises EStreamError "Expected signature "%s", but found "%s"" on a mismatch.
    void CheckSignature(const QString &signature);

    void WriteEmptyBuffer(int32_t bufSize);
    void SkipBuffer(int32_t bufSize);

    // A length-prefixed block: WriteHeader leaves room for the length, FixupHeader fills
    // it with the block's length (without the 4 header bytes).
    void WriteHeader(int64_t &fixupInfo);
    void FixupHeader(int64_t fixupInfo);
    // Reads the length; lastPosition becomes the position just after the block.
    void ReadHeader(int64_t &lastPosition);

    // Version, block size (with its own 4 bytes), the object's data. Loading skips what
    // a newer layout wrote and this reader left; reading past the block raises.
    void SaveVersionedObject(IVersionedStreamPersist &obj);
    void LoadVersionedObject(IVersionedStreamPersist &obj);

    bool EOS();
    QByteArray GetAsBytes();
    void SetAsBytes(const QByteArray &value);
    // Raises EFOpenError for a missing or unreadable file; the stream is then unchanged.
    void LoadFromFile(const QString &fileName);
    void LoadFromStream(TStream &source);

    // The next count bytes. Memory grows with what arrives, so an absurd count from a
    // damaged file fails at the end of the data rather than allocating it.
    QByteArray ReadBytes(int64_t count);

private:
    template<typename T> void WriteLE(T value);
    template<typename T> T ReadLE();
    void WriteVariantValue(const TVariant &value, int depth);
    TVariant ReadVariantValue(int depth);

    TStream &FStream;
};

// Delphi-style formatting of args into format: %s, %d, %u, %x, %X, %f, %g, %e, %%, with
// optional "-", width and ".precision" ("%.5d" pads numbers with zeros).
QString FormatText(const QString &format, const QVariantList &args);

class TStringsHelper
{
public:
    explicit TStringsHelper(TStringList &strings) : FStrings(strings) { }

    int AddObjectFmt(const QString &format, const QVariantList &args, const QVariant &object);
    int AddFmt(const QString &format, const QVariantList &args);
    int AddNameValue(const QString &name, const QString &value);

private:
    TStringList &FStrings;
};

// The content of a byte-array stream, which is freed (it is taken over by this call).
QByteArray BytesStreamToBytes(TBytesStream *stream);

// 10-byte x87 extended precision, little-endian.
QByteArray DoubleToExtended(double value);
double ExtendedToDouble(const char *bytes);
