#pragma once

// The stream hierarchy: an abstract seekable byte stream and its memory and file
// implementations. Read returns fewer bytes than asked at the end of the data;
// ReadBuffer/WriteBuffer raise when the whole count cannot be moved.

#include <QByteArray>
#include <QString>

#include <cstdint>

enum class TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream
{
public:
    virtual ~TStream();

    // Copies up to count bytes into buffer; returns the number copied.
    virtual int64_t Read(void *buffer, int64_t count) = 0;
    // Writes count bytes; returns the number written.
    virtual int64_t Write(const void *buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    virtual int64_t Size();
    virtual void SetSize(int64_t newSize);
    int64_t Position();
    void SetPosition(int64_t pos);

    // Raise EReadError / EWriteError when fewer bytes move than asked.
    void ReadBuffer(void *buffer, int64_t count);
    void WriteBuffer(const void *buffer, int64_t count);
    void WriteBytes(const QByteArray &bytes) { WriteBuffer(bytes.constData(), bytes.size()); }

    // Copies count bytes from source (all of it from its start when count is 0).
    int64_t CopyFrom(TStream &source, int64_t count);
    // The bytes from the current position to the end.
    QByteArray ReadAll();

protected:
    // Moves position as a seek from origin by offset does; size() is asked for soEnd
    // only. False, with position unchanged, for a value that is none of the origins.
    template<typename SizeFn>
    static bool MovePosition(int64_t &position, int64_t offset, TSeekOrigin origin, SizeFn size)
    {
        switch (origin) {
        case TSeekOrigin::soBeginning:
            position = offset;
            return true;
        case TSeekOrigin::soCurrent:
            position += offset;
            return true;
        case TSeekOrigin::soEnd:
            position = size() + offset;
            return true;
        }
        return false;
    }
};

// A growable block of memory.
class TMemoryStream : public TStream
{
public:
    TMemoryStream() = default;

    int64_t Read(void *buffer, int64_t count) override;
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return FSize; }
    void SetSize(int64_t newSize) override;
    void Clear();

    const char *Memory() const { return FData.constData(); }
    char *Memory() { return FData.data(); }

    void LoadFromFile(const QString &fileName);
    void SaveToFile(const QString &fileName);

protected:
    QByteArray FData; // capacity; the first FSize bytes are the content
    int64_t FSize = 0;
    int64_t FPosition = 0;
};

// A memory stream over a byte array that it exposes as Bytes().
class TBytesStream : public TMemoryStream
{
public:
    TBytesStream() = default;
    explicit TBytesStream(const QByteArray &bytes);
    // The content (exactly Size() bytes).
    QByteArray Bytes() const { return FData.left(FSize); }
};

enum TFileMode : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmCreate = 0xFF00,
};

// A stream over an operating-system file.
class TFileStream : public TStream
{
public:
    // Raises EFOpenError / EFCreateError with the system's reason.
    TFileStream(const QString &fileName, unsigned mode);
    ~TFileStream() override;
    TFileStream(const TFileStream &) = delete;
    TFileStream &operator=(const TFileStream &) = delete;

    int64_t Read(void *buffer, int64_t count) override;
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;

    const QString &FileName() const { return FFileName; }
    int Handle() const { return FHandle; }

private:
    QString FFileName;
    int FHandle = -1;
};
