/*
 * Implements the byte streams on three primitives that each subclass supplies: Read, Write and
 * Seek. The base class builds size, position, whole-count transfers, copying and read-to-end from
 * those calls alone. The memory stream keeps its content at the front of a QByteArray that may be
 * longer, and tracks its own size and position. The file stream passes each call to a POSIX
 * descriptor that it opens and closes, and memory streams load and save files through it.
 */
#include "Common.Streams.h"

#include "Common.Exceptions.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TStream::~TStream() = default;

int64_t TStream::Size()
{
    // Remembers the position, reads the end offset, then returns, so asking the size leaves the
    // position unchanged.
    const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    const int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

void TStream::SetSize(int64_t)
{
    throw EStreamError(QStringLiteral("Stream size cannot be changed"));
}

int64_t TStream::Position()
{
    return Seek(0, TSeekOrigin::soCurrent);
}

void TStream::SetPosition(int64_t pos)
{
    Seek(pos, TSeekOrigin::soBeginning);
}

void TStream::ReadBuffer(void *buffer, int64_t count)
{
    // A zero or negative count does nothing and never raises; a short Read becomes an exception,
    // so callers need not check counts.
    if (count > 0 && Read(buffer, count) != count)
        throw EReadError(QStringLiteral("Stream read error"));
}

void TStream::WriteBuffer(const void *buffer, int64_t count)
{
    if (count > 0 && Write(buffer, count) != count)
        throw EWriteError(QStringLiteral("Stream write error"));
}

int64_t TStream::CopyFrom(TStream &source, int64_t count)
{
    // A count of 0 means the whole source: it is rewound and its full size copied, whatever its
    // position was.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const int64_t total = count;
    // The buffer is capped at 1 MiB (1 << 20 bytes), so copying 3 MiB takes three passes; a short
    // source makes ReadBuffer raise after earlier chunks are already written.
    QByteArray buffer(static_cast<qsizetype>(std::min<int64_t>(count, 1 << 20)), Qt::Uninitialized);
    while (count > 0) {
        const int64_t n = std::min<int64_t>(count, buffer.size());
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.constData(), n);
        count -= n;
    }
    return total;
}

QByteArray TStream::ReadAll()
{
    const int64_t remaining = std::max<int64_t>(0, Size() - Position());
    QByteArray result(static_cast<qsizetype>(remaining), Qt::Uninitialized);
    const int64_t n = Read(result.data(), remaining);
    // Trimmed to what Read delivered, which can be less than the computed remainder; a position
    // past the end gives an empty array.
    result.truncate(static_cast<qsizetype>(n));
    return result;
}

// TMemoryStream

int64_t TMemoryStream::Read(void *buffer, int64_t count)
{
    // A position outside 0..FSize, as after a seek past the end, reads nothing.
    if (count <= 0 || FPosition >= FSize || FPosition < 0)
        return 0;
    const int64_t n = std::min(count, FSize - FPosition);
    std::memcpy(buffer, FData.constData() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void *buffer, int64_t count)
{
    if (count <= 0 || FPosition < 0)
        return 0;
    const int64_t end = FPosition + count;
    // With 100 bytes of capacity, writing up to offset 150 grows it to 200, while writing up to
    // 250 grows it to exactly 250.
    if (end > FData.size()) {
        // Grow geometrically so that many small writes stay linear.
        const int64_t capacity = std::max<int64_t>(end, FData.size() * 2);
        FData.resize(static_cast<qsizetype>(capacity));
    }
    // After a seek past the end, the gap before the written bytes is zeroed, since spare capacity
    // can hold stale bytes.
    if (FPosition > FSize)
        std::memset(FData.data() + FSize, 0, static_cast<size_t>(FPosition - FSize));
    std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition = end;
    FSize = std::max(FSize, end);
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    // The position is not clamped, so it can lie beyond FSize or below 0.
    MovePosition(FPosition, offset, origin, [this] { return FSize; });
    return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize)
{
    if (newSize < 0)
        newSize = 0;
    if (newSize > FData.size())
        FData.resize(static_cast<qsizetype>(newSize));
    // Capacity never shrinks here; bytes brought back into the content are zeroed because earlier
    // content may remain in the capacity.
    if (newSize > FSize)
        std::memset(FData.data() + FSize, 0, static_cast<size_t>(newSize - FSize));
    FSize = newSize;
    if (FPosition > FSize)
        FPosition = FSize;
}

void TMemoryStream::Clear()
{
    FData.clear();
    FSize = 0;
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const QString &fileName)
{
    // The file opens before Clear, so a failed open raises and leaves the content untouched.
    TFileStream file(fileName, fmOpenRead);
    Clear();
    CopyFrom(file, 0);
    // CopyFrom leaves the position at the end of what it wrote.
    FPosition = 0;
}

void TMemoryStream::SaveToFile(const QString &fileName)
{
    TFileStream file(fileName, fmCreate);
    file.WriteBuffer(FData.constData(), FSize);
}

TBytesStream::TBytesStream(const QByteArray &bytes)
{
    FData = bytes;
    FSize = bytes.size();
}

// TFileStream

TFileStream::TFileStream(const QString &fileName, unsigned mode) : FFileName(fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    // fmCreate may come combined with other mode bits; it still means "create".
    if ((mode & fmCreate) == fmCreate) {
        FHandle = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (FHandle < 0) {
            // errno is saved at once, before building the message can change it.
            const int err = errno;
            throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2")
                                        .arg(fileName, SysErrorMessage(err)));
        }
        return;
    }
    int flags = O_RDONLY;
    // The low two bits pick the access; any other value opens for reading.
    if ((mode & 3) == fmOpenWrite)
        flags = O_WRONLY;
    else if ((mode & 3) == fmOpenReadWrite)
        flags = O_RDWR;
    FHandle = ::open(path.constData(), flags | O_CLOEXEC);
    if (FHandle < 0) {
        const int err = errno;
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, SysErrorMessage(err)));
    }
    struct stat st;
    // A read-only open succeeds on a directory, so directories are refused here with the EISDIR
    // message.
    if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(FHandle);
        FHandle = -1;
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, SysErrorMessage(EISDIR)));
    }
}

TFileStream::~TFileStream()
{
    if (FHandle >= 0)
        ::close(FHandle);
}

int64_t TFileStream::Read(void *buffer, int64_t count)
{
    int64_t done = 0;
    auto *out = static_cast<char *>(buffer);
    // A system read may return fewer bytes than asked; the loop retries interrupted calls and
    // stops at end of file or on an error, returning the count read.
    while (done < count) {
        const ssize_t n = ::read(FHandle, out + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void *buffer, int64_t count)
{
    int64_t done = 0;
    auto *in = static_cast<const char *>(buffer);
    while (done < count) {
        // Partial writes continue; a short total lets WriteBuffer raise.
        const ssize_t n = ::write(FHandle, in + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
            : origin == TSeekOrigin::soCurrent             ? SEEK_CUR
                                                           : SEEK_END;
    const off_t r = ::lseek(FHandle, offset, whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

void TFileStream::SetSize(int64_t newSize)
{
    const int64_t pos = Position();
    if (::ftruncate(FHandle, newSize) != 0)
        RaiseLastOSError();
    // ftruncate does not move the file offset, so a position beyond the new end is brought back to
    // it.
    if (pos > newSize)
        Seek(newSize, TSeekOrigin::soBeginning);
}
