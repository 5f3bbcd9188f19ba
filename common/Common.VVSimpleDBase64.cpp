#include "Common.VVSimpleDBase64.h"

#include "Common.Encoding.h"
#include "Common.Helpers.Classes.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace {

using THeader = TVVSimpleDBaseReader64::THeader;

constexpr uint8_t NewestVersion = 5;
constexpr int32_t ReaderBufferSize = 0x100000;
constexpr int32_t FastBufferSize = 10240;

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

THeader ReadHeader(TStream &stream, const QString &path)
{
    THeader header;
    TStreamHelper h(stream);
    char head[4];
    stream.ReadBuffer(head, 4);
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
        header.DataCount = static_cast<uint32_t>(h.ReadInt32());
        return header;
    }
    if (header.Version < 4)
        throw EVVSimpleDBase64(
            QStringLiteral("Не поддерживаемая версия базы данных (%1)").arg(header.Version));
    header.AdvancesHeaderSize = h.ReadInt32();
    header.DataCount = static_cast<uint32_t>(h.ReadInt32());
    header.InfoBlockOffset = h.ReadInt32();
    header.Sorted = h.ReadInt32() != 0;
    // The three fields just read are part of the advanced header: less than their 12
    // bytes cannot be a real header.
    if (header.AdvancesHeaderSize < 12)
        RaiseDamaged(path);
    if (header.AdvancesHeaderSize > 12)
        stream.Seek(header.AdvancesHeaderSize - 12, TSeekOrigin::soCurrent);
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

// A directory string: K (0 to 4), then K bytes of length L, then L bytes.
int64_t ReadStringLength(TStream &stream, int64_t fileSize, const QString &path)
{
    TStreamHelper h(stream);
    const uint8_t k = h.ReadByte();
    if (k > 4)
        RaiseDamaged(path);
    uint8_t bytes[4] = {0, 0, 0, 0};
    stream.ReadBuffer(bytes, k);
    const int64_t length = int64_t(bytes[0]) | int64_t(bytes[1]) << 8 | int64_t(bytes[2]) << 16
        | int64_t(bytes[3]) << 24;
    if (length > fileSize - stream.Position())
        RaiseDamaged(path);
    return length;
}

QByteArray ReadDirectoryString(TStream &stream, int64_t fileSize, const QString &path)
{
    return TStreamHelper(stream).ReadBytes(ReadStringLength(stream, fileSize, path));
}

void SkipDirectoryString(TStream &stream, int64_t fileSize, const QString &path)
{
    stream.Seek(ReadStringLength(stream, fileSize, path), TSeekOrigin::soCurrent);
}

TVVSimpleDBaseReader64::TOffsetAndSizeRec ReadTableEntry(TStream &stream, const THeader &header,
                                                         int64_t fileSize, const QString &path)
{
    TStreamHelper h(stream);
    TVVSimpleDBaseReader64::TOffsetAndSizeRec rec;
    rec.Offset =
        header.Version == 4 ? int64_t(static_cast<uint32_t>(h.ReadInt32())) : h.ReadInt64();
    rec.Size = static_cast<uint32_t>(h.ReadInt32());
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
    FDBase->SetPosition(0);
    FHeader = ReadHeader(*FDBase, FFilePath);
    CheckRecordCount(FHeader, FDBase->Position(), fileSize, FFilePath);
    FDataNames.reserve(FHeader.DataCount);
    FWorkData.reserve(FHeader.DataCount);
    for (uint32_t i = 0; i < FHeader.DataCount; ++i) {
        FDataNames.append(Win1251::Decode(ReadDirectoryString(*FDBase, fileSize, FFilePath)));
        FWorkData.append(ReadDirectoryString(*FDBase, fileSize, FFilePath));
    }
    FInfoBlockOffsets.reserve(FHeader.DataCount);
    for (uint32_t i = 0; i < FHeader.DataCount; ++i)
        FInfoBlockOffsets.append(ReadTableEntry(*FDBase, FHeader, fileSize, FFilePath));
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
    int64_t result = -1;
    const int64_t count = FDataNames.size();
    if (!FHeader.Sorted) {
        result = FDataNames.indexOf(value);
    } else if (count > 0) {
        int64_t hi = count - 1;
        if (FDataNames[0] == value) {
            result = 0;
        } else if (FDataNames[hi] == value) {
            result = hi;
        } else {
            int64_t lo = 0;
            int64_t i = hi / 2;
            for (;;) {
                if (FDataNames[i] == value) {
                    result = i;
                    break;
                }
                if (value < FDataNames[i])
                    hi = i;
                else
                    lo = i;
                i = (lo + hi) / 2;
                if (i == lo) {
                    if (FDataNames[i] == value)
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
    return FDataNames[index];
}

void TVVSimpleDBaseReader64::GetItemWorkData(int64_t index, TStream &stream) const
{
    CheckIndex(index);
    stream.WriteBytes(FWorkData[index]);
}

void TVVSimpleDBaseReader64::GetItemWorkData(const QString &name, TStream &stream) const
{
    GetItemWorkData(GetIndexFromName(name, true), stream);
}

int TVVSimpleDBaseReader64::GetItemWorkDataSize(int64_t index) const
{
    CheckIndex(index);
    return static_cast<int>(FWorkData[index].size());
}

void TVVSimpleDBaseReader64::Unregister(TSimpleDBaseItemStream64 *stream)
{
    FItemsStreamList.removeOne(stream);
}

bool TVVSimpleDBaseReader64::FastGetItemData(const QString &path, const QString &name,
                                             TStream &stream)
{
    try {
        TBufferedStream file(path, fmOpenRead, FastBufferSize);
        const int64_t fileSize = file.Size();
        const THeader header = ReadHeader(file, path);
        CheckRecordCount(header, file.Position(), fileSize, path);
        // Names are compared in their stored bytes, so that the walk neither decodes nor
        // keeps the names it passes; a name with characters outside the code page is
        // compared decoded.
        const bool byBytes = Win1251::CanEncode(name);
        const QByteArray wanted = Win1251::Encode(name);
        QByteArray current;
        int64_t found = -1;
        for (uint32_t i = 0; i < header.DataCount; ++i) {
            if (found < 0) {
                const int64_t length = ReadStringLength(file, fileSize, path);
                bool match;
                if (byBytes && length != wanted.size()) {
                    file.Seek(length, TSeekOrigin::soCurrent);
                    match = false;
                } else {
                    current.resize(length);
                    file.ReadBuffer(current.data(), length);
                    match = byBytes ? current == wanted : Win1251::Decode(current) == name;
                }
                if (match) {
                    found = i;
                    if (header.Version != 4) {
                        file.SetPosition(header.InfoBlockOffset);
                        break;
                    }
                }
                SkipDirectoryString(file, fileSize, path);
            } else {
                SkipDirectoryString(file, fileSize, path);
                SkipDirectoryString(file, fileSize, path);
            }
        }
        if (found < 0)
            return false;
        file.Seek(found * TableEntrySize(header), TSeekOrigin::soCurrent);
        const TOffsetAndSizeRec rec = ReadTableEntry(file, header, fileSize, path);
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
