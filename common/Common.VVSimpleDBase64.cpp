#include "Common.VVSimpleDBase64.h"

#include "Common.Encoding.h"

#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

using THeader = TVVSimpleDBaseReader64::THeader;

constexpr uint8_t NewestVersion = 5;
constexpr int32_t ReaderBufferSize = 0x100000;
// The single fetch starts with a small buffer (a name near the start costs little) and
// doubles it up to the reader's as it walks on.
constexpr int32_t FastFirstBufferSize = 16384;

[[noreturn]] void RaiseDamaged(const QString &path)
{
    throw EVVSimpleDBase64(QStringLiteral("Файл базы данных \"%1\" поврежден.").arg(path));
}

// Replaces whatever failed while a container was read by the reader's own error, which
// names the file and keeps the cause's class and message.
[[noreturn]] void RaiseInitError(const QString &path, const std::exception &cause)
{
    throw EVVSimpleDBase64(QStringLiteral("Ошибка инициализации базы \"%1\"\r\n").arg(path)
                           + ExceptionClassName(cause) + QStringLiteral(": ")
                           + ExceptionMessage(cause));
}

[[noreturn]] void RaiseReadError()
{
    throw EReadError(QStringLiteral("Stream read error"));
}

// Walks a container's header, directory and table through a buffer of its own: the
// directory is a long run of fields of a few bytes, and a virtual stream call for each
// of them cost several times the reading of the whole file. Reading past the end of the
// file raises what the stream's ReadBuffer raises.
class TDirectoryCursor
{
public:
    // Starts at position of file. Reads start at firstChunk bytes and double up to
    // lastChunk as the walk goes on, so that a walk that ends early, or a jump to read
    // a few bytes elsewhere, reads little.
    TDirectoryCursor(TStream &file, int64_t position, qsizetype firstChunk, qsizetype lastChunk)
        : FFile(file),
          FBufferStart(position),
          FFirstChunk(firstChunk),
          FChunk(firstChunk),
          FLastChunk(lastChunk)
    { }

    int64_t Position() const { return FBufferStart + FNext; }

    void SetPosition(int64_t position)
    {
        if (position >= FBufferStart && position <= FBufferStart + FEnd) {
            FNext = position - FBufferStart;
        } else {
            FBufferStart = position;
            FNext = FEnd = 0;
            FChunk = FFirstChunk;
        }
    }

    void Skip(int64_t count) { SetPosition(Position() + count); }

    uint8_t Byte() { return static_cast<uint8_t>(*Take(1)); }

    // The next count bytes, valid until the cursor is used again.
    const char *Take(qsizetype count)
    {
        if (FEnd - FNext < count)
            Fill(count);
        const char *bytes = FData + FNext;
        FNext += count;
        return bytes;
    }

    void Read(char *buffer, int64_t count)
    {
        const int64_t buffered = std::min<int64_t>(count, FEnd - FNext);
        if (buffered > 0)
            std::memcpy(buffer, FData + FNext, size_t(buffered));
        FNext += buffered;
        buffer += buffered;
        count -= buffered;
        if (count == 0)
            return;
        if (count < FLastChunk) {
            std::memcpy(buffer, Take(qsizetype(count)), size_t(count));
            return;
        }
        // A long string goes straight to its place.
        const int64_t position = Position();
        if (FFile.Seek(position, TSeekOrigin::soBeginning) != position
            || FFile.Read(buffer, count) != count)
            RaiseReadError();
        FBufferStart = position + count;
        FNext = FEnd = 0;
    }

    // A directory string's length: K (0 to 4), then K bytes of the length L, which must
    // leave the L bytes within the file.
    int64_t StringLength(int64_t fileSize, const QString &path)
    {
        int64_t length = 0;
        if (FEnd - FNext >= 5) {
            // The common case, inline: the longest length field is in the buffer.
            const auto *p = reinterpret_cast<const uchar *>(FData + FNext);
            const unsigned k = p[0];
            if (k > 4)
                RaiseDamaged(path);
            for (unsigned i = 0; i < k; ++i)
                length |= int64_t(p[1 + i]) << (8 * i);
            FNext += 1 + k;
        } else {
            const uint8_t k = Byte();
            if (k > 4)
                RaiseDamaged(path);
            const auto *p = reinterpret_cast<const uchar *>(Take(k));
            for (unsigned i = 0; i < k; ++i)
                length |= int64_t(p[i]) << (8 * i);
        }
        if (length > fileSize - Position())
            RaiseDamaged(path);
        return length;
    }

private:
    // Makes at least count bytes from the position on lie in the buffer.
    void Fill(qsizetype count)
    {
        const qsizetype kept = FEnd - FNext;
        FBufferStart += FNext;
        // A position before the start of the file holds no bytes.
        if (FBufferStart < 0)
            RaiseReadError();
        const qsizetype wanted = std::max(count, FChunk);
        if (FBuffer.size() < wanted) {
            QByteArray larger(wanted, Qt::Uninitialized);
            if (kept > 0)
                std::memcpy(larger.data(), FData + FNext, size_t(kept));
            FBuffer.swap(larger);
        } else if (kept > 0) {
            std::memmove(FBuffer.data(), FData + FNext, size_t(kept));
        }
        FData = FBuffer.data();
        FNext = 0;
        FEnd = kept;
        FChunk = std::min(FChunk * 2, FLastChunk);
        const int64_t at = FBufferStart + FEnd;
        if (FFile.Seek(at, TSeekOrigin::soBeginning) != at)
            RaiseReadError();
        while (FEnd < count) {
            const int64_t n = FFile.Read(FData + FEnd, wanted - FEnd);
            if (n <= 0)
                RaiseReadError();
            FEnd += qsizetype(n);
        }
    }

    TStream &FFile;
    QByteArray FBuffer;
    char *FData = nullptr;
    // The file position of FData[0]; FData[FNext] is the next byte, FData[FEnd] the
    // first not read.
    int64_t FBufferStart;
    qsizetype FNext = 0;
    qsizetype FEnd = 0;
    const qsizetype FFirstChunk;
    qsizetype FChunk;
    const qsizetype FLastChunk;
};

template<typename T> T ReadLE(TDirectoryCursor &cursor)
{
    return qFromLittleEndian<T>(cursor.Take(sizeof(T)));
}

THeader ReadHeader(TDirectoryCursor &cursor, const QString &path)
{
    THeader header;
    const char *head = cursor.Take(4);
    std::memcpy(header.Signature, head, 3);
    header.Version = static_cast<uint8_t>(head[3]);
    if (std::memcmp(header.Signature, "SDB", 3) != 0)
        RaiseDamaged(path);
    if (header.Version > NewestVersion)
        throw EVVSimpleDBase64(
            QStringLiteral("Формат базы данных имеет более новую версию, чем тот,\r\nс которым "
                           "может работать приложение.\r\nТекущая версия приложения может "
                           "работать с версиями баз от %1 и ниже,\r\nбаза данных имеет "
                           "версию %2.")
                .arg(NewestVersion)
                .arg(header.Version));
    if (header.Version == 4) {
        header.DataCount = ReadLE<uint32_t>(cursor);
        return header;
    }
    if (header.Version < 4)
        throw EVVSimpleDBase64(
            QStringLiteral("Не поддерживаемая версия базы данных (%1)").arg(header.Version));
    header.AdvancesHeaderSize = ReadLE<int32_t>(cursor);
    header.DataCount = ReadLE<uint32_t>(cursor);
    header.InfoBlockOffset = ReadLE<int32_t>(cursor);
    header.Sorted = ReadLE<int32_t>(cursor) != 0;
    // The three fields just read are part of the advanced header: less than their 12
    // bytes cannot be a real header.
    if (header.AdvancesHeaderSize < 12)
        RaiseDamaged(path);
    cursor.Skip(header.AdvancesHeaderSize - 12);
    return header;
}

int TableEntrySize(const THeader &header)
{
    return header.Version == 4 ? 8 : 12;
}

// Every record needs at least its two one-byte empty strings and its table entry, so a
// count the file's bytes cannot hold is refused before anything is sized by it.
void CheckRecordCount(const THeader &header, int64_t position, int64_t fileSize,
                      const QString &path)
{
    const int64_t perRecord = 2 + TableEntrySize(header);
    if (int64_t(header.DataCount) * perRecord > fileSize - position)
        RaiseDamaged(path);
}

void SkipDirectoryString(TDirectoryCursor &cursor, int64_t fileSize, const QString &path)
{
    cursor.Skip(cursor.StringLength(fileSize, path));
}

TVVSimpleDBaseReader64::TOffsetAndSizeRec ReadTableEntry(TDirectoryCursor &cursor,
                                                         const THeader &header, int64_t fileSize,
                                                         const QString &path)
{
    TVVSimpleDBaseReader64::TOffsetAndSizeRec rec;
    const char *entry = cursor.Take(TableEntrySize(header));
    if (header.Version == 4) {
        rec.Offset = qFromLittleEndian<uint32_t>(entry);
        rec.Size = qFromLittleEndian<uint32_t>(entry + 4);
    } else {
        rec.Offset = qFromLittleEndian<int64_t>(entry);
        rec.Size = qFromLittleEndian<uint32_t>(entry + 8);
    }
    if (rec.Offset < 0 || rec.Offset > fileSize || int64_t(rec.Size) > fileSize - rec.Offset)
        RaiseDamaged(path);
    return rec;
}

} // namespace

// TVVSimpleDBaseReader64

TVVSimpleDBaseReader64::TVVSimpleDBaseReader64(const QString &path) : FFilePath(path)
{
    if (!QFileInfo::exists(path))
        throw EVVSimpleDBase64(QStringLiteral("Файл базы данных \"%1\" отсутствует.").arg(path));
    FDBase = std::make_unique<TBufferedStream>(path, fmOpenRead, ReaderBufferSize);
    try {
        ReadDirectory();
    } catch (const std::exception &e) {
        RaiseInitError(path, e);
    }
}

void TVVSimpleDBaseReader64::ReadDirectory()
{
    const int64_t fileSize = FDBase->Size();
    // The walk reads the file itself; the reader's buffer is for the records later on.
    TDirectoryCursor cursor(*FDBase->Stream(), 0, ReaderBufferSize, ReaderBufferSize);
    FHeader = ReadHeader(cursor, FFilePath);
    CheckRecordCount(FHeader, cursor.Position(), fileSize, FFilePath);
    FDirectoryEntries.resize(FHeader.DataCount);
    for (TDirectoryEntry &entry : FDirectoryEntries) {
        entry.Start = FDirectory.size();
        const int64_t nameLength = cursor.StringLength(fileSize, FFilePath);
        FDirectory.resize(qsizetype(entry.Start + nameLength));
        cursor.Read(FDirectory.data() + entry.Start, nameLength);
        const int64_t workDataLength = cursor.StringLength(fileSize, FFilePath);
        FDirectory.resize(qsizetype(entry.Start + nameLength + workDataLength));
        cursor.Read(FDirectory.data() + entry.Start + nameLength, workDataLength);
        entry.NameLength = uint32_t(nameLength);
        entry.WorkDataLength = uint32_t(workDataLength);
    }
    FInfoBlockOffsets.reserve(FHeader.DataCount);
    for (uint32_t i = 0; i < FHeader.DataCount; ++i)
        FInfoBlockOffsets.append(ReadTableEntry(cursor, FHeader, fileSize, FFilePath));
}

TVVSimpleDBaseReader64::~TVVSimpleDBaseReader64()
{
    for (TSimpleDBaseItemStream64 *stream : std::as_const(FItemsStreamList)) {
        stream->FDBClosed = true;
        stream->FOwner = nullptr;
    }
}

void TVVSimpleDBaseReader64::CheckIndex(int64_t index) const
{
    if (index < 0 || index >= int64_t(FHeader.DataCount))
        throw EVVSimpleDBase64(QStringLiteral("Out of bounds"));
}

std::unique_ptr<TSimpleDBaseItemStream64> TVVSimpleDBaseReader64::CreateItemStream(int64_t index)
{
    CheckIndex(index);
    const TOffsetAndSizeRec &rec = FInfoBlockOffsets[index];
    std::unique_ptr<TSimpleDBaseItemStream64> stream(
        new TSimpleDBaseItemStream64(this, rec.Size, rec.Offset));
    FItemsStreamList.append(stream.get());
    return stream;
}

std::unique_ptr<TSimpleDBaseItemStream64>
TVVSimpleDBaseReader64::CreateItemStream(const QString &name)
{
    return CreateItemStream(GetIndexFromName(name, true));
}

int64_t TVVSimpleDBaseReader64::GetIndexFromName(const QString &value, bool raiseIfNotExists) const
{
    // Names compare as their decoded strings would (exactly, in UTF-16 order).
    const auto compare = [&](int64_t i) { return Win1251::Compare(NameBytes(i), value); };
    int64_t result = -1;
    const int64_t count = FDirectoryEntries.size();
    if (!FHeader.Sorted) {
        for (int64_t i = 0; i < count; ++i) {
            // A byte decodes to one UTF-16 unit: only names of the same length can match.
            if (FDirectoryEntries[i].NameLength == uint64_t(value.size()) && compare(i) == 0) {
                result = i;
                break;
            }
        }
    } else if (count > 0) {
        int64_t hi = count - 1;
        if (compare(0) == 0) {
            result = 0;
        } else if (compare(hi) == 0) {
            result = hi;
        } else {
            int64_t lo = 0;
            int64_t i = hi / 2;
            for (;;) {
                const int order = compare(i);
                if (order == 0) {
                    result = i;
                    break;
                }
                if (order > 0)
                    hi = i;
                else
                    lo = i;
                i = (lo + hi) / 2;
                if (i == lo) {
                    if (compare(i) == 0)
                        result = i;
                    break;
                }
            }
        }
    }
    if (result < 0 && raiseIfNotExists)
        throw EVVSimpleDBase64(
            QStringLiteral("Запись с наименованием \"%1\" в базе отсутствует.\r\n\"%2\"")
                .arg(value, FFilePath));
    return result;
}

int64_t TVVSimpleDBaseReader64::ReadRecordBytes(int64_t offset, void *buffer, int64_t count)
{
    std::lock_guard<std::mutex> lock(FLock);
    FDBase->SetPosition(offset);
    return FDBase->Read(buffer, count);
}

void TVVSimpleDBaseReader64::GetItemData(int64_t index, TStream &stream)
{
    CheckIndex(index);
    const TOffsetAndSizeRec &rec = FInfoBlockOffsets[index];
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (rec.Size > 0) {
            FDBase->SetPosition(rec.Offset);
            stream.CopyFrom(*FDBase, rec.Size);
        }
    }
    stream.SetPosition(0);
}

void TVVSimpleDBaseReader64::GetItemData(const QString &name, TStream &stream)
{
    GetItemData(GetIndexFromName(name, true), stream);
}

int64_t TVVSimpleDBaseReader64::GetItemDataOffset(int64_t index) const
{
    CheckIndex(index);
    return FInfoBlockOffsets[index].Offset;
}

uint32_t TVVSimpleDBaseReader64::GetItemDataSize(int64_t index) const
{
    CheckIndex(index);
    return FInfoBlockOffsets[index].Size;
}

QString TVVSimpleDBaseReader64::GetItemName(int64_t index) const
{
    CheckIndex(index);
    return Win1251::Decode(NameBytes(index).data(), NameBytes(index).size());
}

void TVVSimpleDBaseReader64::GetItemWorkData(int64_t index, TStream &stream) const
{
    CheckIndex(index);
    const QByteArrayView bytes = WorkDataBytes(index);
    stream.WriteBuffer(bytes.data(), bytes.size());
}

void TVVSimpleDBaseReader64::GetItemWorkData(const QString &name, TStream &stream) const
{
    GetItemWorkData(GetIndexFromName(name, true), stream);
}

int TVVSimpleDBaseReader64::GetItemWorkDataSize(int64_t index) const
{
    CheckIndex(index);
    return static_cast<int>(FDirectoryEntries[index].WorkDataLength);
}

void TVVSimpleDBaseReader64::Unregister(TSimpleDBaseItemStream64 *stream)
{
    FItemsStreamList.removeOne(stream);
}

bool TVVSimpleDBaseReader64::FastGetItemData(const QString &path, const QString &name,
                                             TStream &stream)
{
    try {
        TFileStream file(path, fmOpenRead);
        const int64_t fileSize = file.Size();
        TDirectoryCursor cursor(file, 0, FastFirstBufferSize, ReaderBufferSize);
        const THeader header = ReadHeader(cursor, path);
        CheckRecordCount(header, cursor.Position(), fileSize, path);
        // Names are compared in their stored bytes, neither decoded nor kept; a byte
        // decodes to one UTF-16 unit, so only names of the wanted length are looked at.
        int64_t found = -1;
        for (uint32_t i = 0; i < header.DataCount; ++i) {
            if (found < 0) {
                const int64_t length = cursor.StringLength(fileSize, path);
                if (length != name.size()) {
                    cursor.Skip(length);
                } else if (Win1251::Compare(QByteArrayView(cursor.Take(length), length), name)
                           == 0) {
                    found = i;
                    if (header.Version != 4) {
                        cursor.SetPosition(header.InfoBlockOffset);
                        break;
                    }
                }
                SkipDirectoryString(cursor, fileSize, path);
            } else {
                SkipDirectoryString(cursor, fileSize, path);
                SkipDirectoryString(cursor, fileSize, path);
            }
        }
        if (found < 0)
            return false;
        cursor.Skip(found * TableEntrySize(header));
        const TOffsetAndSizeRec rec = ReadTableEntry(cursor, header, fileSize, path);
        if (rec.Size > 0) {
            file.SetPosition(rec.Offset);
            stream.CopyFrom(file, rec.Size);
        }
        return true;
    } catch (const std::exception &e) {
        RaiseInitError(path, e);
    }
}

// TSimpleDBaseItemStream64

TSimpleDBaseItemStream64::TSimpleDBaseItemStream64()
{
    throw ESimpleDBaseItemStream64(QStringLiteral(
        "TSimpleDBaseItemStream64 не предназначен для самостоятельного использования."));
}

TSimpleDBaseItemStream64::TSimpleDBaseItemStream64(TVVSimpleDBaseReader64 *owner, uint32_t size,
                                                   int64_t offset)
    : FOwner(owner), FOffset(offset), FSize(size), FFilePath(owner->FilePath())
{ }

TSimpleDBaseItemStream64::~TSimpleDBaseItemStream64()
{
    if (FOwner)
        FOwner->Unregister(this);
}

int64_t TSimpleDBaseItemStream64::Read(void *buffer, int64_t count)
{
    if (FDBClosed)
        throw ESimpleDBaseItemStream64(
            QStringLiteral("Невозможно выполнить операцию при закрытом соединении с базой.\r\n"
                           "\"%1\"")
                .arg(FFilePath));
    // A position before the record's start holds none of its bytes.
    if (count <= 0 || FPosition < 0 || FPosition >= FSize)
        return 0;
    count = std::min<int64_t>(count, FSize - FPosition);
    const int64_t n = FOwner->ReadRecordBytes(FOffset + FPosition, buffer, count);
    FPosition += n;
    return n;
}

int64_t TSimpleDBaseItemStream64::Write(const void *, int64_t)
{
    throw ESimpleDBaseItemStream64(
        QStringLiteral("TSimpleDBaseItemStream64 работает в режме только чтение."));
}

void TSimpleDBaseItemStream64::SetSize(int64_t)
{
    throw ESimpleDBaseItemStream64(
        QStringLiteral("TSimpleDBaseItemStream64 работает в режме только чтение."));
}

int64_t TSimpleDBaseItemStream64::Seek(int64_t offset, TSeekOrigin origin)
{
    MovePosition(FPosition, offset, origin, [this] { return int64_t(FSize); });
    return FPosition;
}
