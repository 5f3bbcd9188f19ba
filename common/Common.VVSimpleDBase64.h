#pragma once

// Reader of simple database containers: one file holding named records, with a header,
// a directory of names (each with a short work-data text), a table of record positions
// and sizes, and the records' data. Versions 4 and 5 of the format are read.
//
//   TVVSimpleDBaseReader64 db(path);
//   TMemoryStream info;
//   db.GetItemData(QStringLiteral("Info"), info);
//
//   // One record without building the directory:
//   TVVSimpleDBaseReader64::FastGetItemData(path, QStringLiteral("Info"), info);
//
// Container files come from disk and may be damaged: every count, length, offset and
// size is checked against the file's size before anything is allocated or read for it.

#include "Common.Classes.h"
#include "Common.Exceptions.h"
#include "Common.Streams.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>

QX_DECLARE_EXCEPTION(EVVSimpleDBase64, Exception)
QX_DECLARE_EXCEPTION(ESimpleDBaseItemStream64, Exception)

class TSimpleDBaseItemStream64;

class TVVSimpleDBaseReader64
{
public:
    struct THeader
    {
        char Signature[3] = {0, 0, 0};
        uint8_t Version = 0;
        int32_t AdvancesHeaderSize = 0;
        uint32_t DataCount = 0;
        int32_t InfoBlockOffset = 0;
        bool Sorted = false;
    };

    struct TOffsetAndSizeRec
    {
        int64_t Offset = 0;
        uint32_t Size = 0;
    };

    // Opens the container; raises EVVSimpleDBase64 for a missing or damaged file.
    explicit TVVSimpleDBaseReader64(const QString &path);
    // Item streams still open fail their later reads with the closed-connection message.
    virtual ~TVVSimpleDBaseReader64();
    TVVSimpleDBaseReader64(const TVVSimpleDBaseReader64 &) = delete;
    TVVSimpleDBaseReader64 &operator=(const TVVSimpleDBaseReader64 &) = delete;

    uint32_t RecordCount() const { return FHeader.DataCount; }
    const QString &FilePath() const { return FFilePath; }
    const THeader &Header() const { return FHeader; }

    // A read-only stream over one record.
    std::unique_ptr<TSimpleDBaseItemStream64> CreateItemStream(int64_t index);
    std::unique_ptr<TSimpleDBaseItemStream64> CreateItemStream(const QString &name);

    // The record's index, or -1 (0xFFFFFFFF) when there is none and raiseIfNotExists is
    // false. Names compare exactly.
    int64_t GetIndexFromName(const QString &value, bool raiseIfNotExists) const;

    // Appends the record's data to stream at its position, then rewinds stream to 0.
    void GetItemData(int64_t index, TStream &stream);
    void GetItemData(const QString &name, TStream &stream);
    int64_t GetItemDataOffset(int64_t index) const;
    uint32_t GetItemDataSize(int64_t index) const;
    QString GetItemName(int64_t index) const;
    // The record's work data as stored (its bytes).
    void GetItemWorkData(int64_t index, TStream &stream) const;
    void GetItemWorkData(const QString &name, TStream &stream) const;
    int GetItemWorkDataSize(int64_t index) const;

    // Appends the record name of the container at path to stream (its position is left
    // after the data), reading only the directory up to the name and one table entry.
    // False, with stream untouched, when there is no such record.
    static bool FastGetItemData(const QString &path, const QString &name, TStream &stream);

private:
    friend class TSimpleDBaseItemStream64;

    // Where a record's name and work data lie in FDirectory (the work data follows the
    // name).
    struct TDirectoryEntry
    {
        int64_t Start = 0;
        uint32_t NameLength = 0;
        uint32_t WorkDataLength = 0;
    };

    void CheckIndex(int64_t index) const;
    void ReadDirectory();
    void Unregister(TSimpleDBaseItemStream64 *stream);
    int64_t ReadRecordBytes(int64_t offset, void *buffer, int64_t count);
    QByteArrayView NameBytes(int64_t index) const
    {
        const TDirectoryEntry &entry = FDirectoryEntries[index];
        return QByteArrayView(FDirectory.constData() + entry.Start, entry.NameLength);
    }
    QByteArrayView WorkDataBytes(int64_t index) const
    {
        const TDirectoryEntry &entry = FDirectoryEntries[index];
        return QByteArrayView(FDirectory.constData() + entry.Start + entry.NameLength,
                              entry.WorkDataLength);
    }

    QString FFilePath;
    // The names and work data of all records as stored, one after another: a string
    // object for each of hundreds of thousands of records cost more than reading the
    // file. Names are decoded when asked for, and compared without decoding.
    QByteArray FDirectory;
    QList<TDirectoryEntry> FDirectoryEntries;
    std::unique_ptr<TBufferedStream> FDBase;
    QList<TOffsetAndSizeRec> FInfoBlockOffsets;
    QList<TSimpleDBaseItemStream64 *> FItemsStreamList;
    std::mutex FLock;
    THeader FHeader;
};

// A read-only view of one record. Made only by the reader's CreateItemStream; it may
// outlive its reader, after which reading fails with the closed-connection message.
class TSimpleDBaseItemStream64 : public TStream
{
public:
    // Raises ESimpleDBaseItemStream64: item streams come from a reader.
    TSimpleDBaseItemStream64();
    ~TSimpleDBaseItemStream64() override;
    TSimpleDBaseItemStream64(const TSimpleDBaseItemStream64 &) = delete;
    TSimpleDBaseItemStream64 &operator=(const TSimpleDBaseItemStream64 &) = delete;

    int64_t Read(void *buffer, int64_t count) override;
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return FSize; }
    void SetSize(int64_t newSize) override;

private:
    friend class TVVSimpleDBaseReader64;
    TSimpleDBaseItemStream64(TVVSimpleDBaseReader64 *owner, uint32_t size, int64_t offset);

    TVVSimpleDBaseReader64 *FOwner;
    int64_t FOffset;
    uint32_t FSize;
    int64_t FPosition = 0;
    bool FDBClosed = false;
    // Kept for the closed-connection message, which comes when the reader is gone.
    QString FFilePath;
};
