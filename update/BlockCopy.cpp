#include "BlockCopy.h"

#include "Common.Exceptions.h"
#include "UpdateReporter.h"

#include <QStringList>

#include <cerrno>
#include <cmath>

namespace {

QString BlockFailureText(int errorCode, quint64 position, quint64 block, quint64 blockSize,
                         quint64 size)
{
    return QStringList {LastErrorText(errorCode),
                        QStringLiteral("Текущая позиция = ") + QString::number(position),
                        QStringLiteral("размер текущего блока = ") + QString::number(block),
                        QStringLiteral("Общий размер блока = ") + QString::number(blockSize),
                        QStringLiteral("Размер файла = ") + QString::number(size)}
        .join(QStringLiteral("\r\n"));
}

} // namespace

QString LastErrorText(int ErrorCode)
{
    QString text = SysErrorMessage(ErrorCode);
    while (!text.isEmpty()
           && (text.endsWith(u' ') || text.endsWith(u'\r') || text.endsWith(u'\n')
               || text.endsWith(u'.')))
        text.chop(1);
    return text;
}

TBlockCopier::TBlockCopier(IUpdateReporter &Reporter, const bool &Cancelled)
    : FReporter(Reporter), FCancelled(Cancelled)
{ }

void TBlockCopier::ReadFailed(const QString &Text)
{
    FReporter.FileMessage(Text, FSource);
}

void TBlockCopier::WriteFailed(const QString &Text)
{
    FReporter.FileMessage(Text, FShownDest);
}

bool TBlockCopier::Copy(const QString &Source, const QString &Dest, TCopyMode Mode,
                        const QString &ShownDest)
{
    FSource = Source;
    FShownDest = ShownDest.isEmpty() ? Dest : ShownDest;
    bool result = false;
    TFileIdentity written;
    {
        TPlatformFile source;
        if (!source.OpenRead(Source)) {
            ReadFailed(QStringLiteral("Step: 1 - ") + LastErrorText(errno));
        } else {
            quint64 size = 0;
            if (!source.Size(size))
                RaiseLastOSError();
            TPlatformFile dest;
            const bool opened =
                Mode == TCopyMode::NewFile ? dest.CreateNew(Dest) : dest.OpenWrite(Dest);
            if (!opened) {
                WriteFailed(QStringLiteral("Step: 2 - ") + LastErrorText(errno));
            } else if (dest.Identity() == source.Identity()) {
                // Truncating the destination would destroy the source itself.
                WriteFailed(QStringLiteral("Step: 2 - ") + LastErrorText(EINVAL));
            } else {
                written = dest.Identity();
                FFileBeingWritten = written;
                if (size == 0) {
                    // Nothing to map: an empty file is copied by creating it.
                    result = true;
                } else {
                    TFileMapping mapping;
                    if (!mapping.Create(source, size))
                        ReadFailed(QStringLiteral("Step: 3 - ") + LastErrorText(errno));
                    else
                        result = CopyBlocks(source, mapping, dest, size);
                }
                // A longer destination ends exactly where the source ends. (Cutting it
                // only now, not before writing, spares new files the file system's
                // flush-on-close that follows a cut to zero.)
                quint64 destSize = 0;
                if (result && dest.Size(destSize) && destSize > size && !dest.Truncate(size)) {
                    WriteFailed(QStringLiteral("Step: 2 - ") + LastErrorText(errno));
                    result = false;
                }
                // A new file is complete only with exactly the source's size, and only once
                // it is on the disk: it is renamed into place next, and after a power loss
                // a renamed file whose content never reached the disk would be empty.
                if (result && Mode == TCopyMode::NewFile
                    && (!dest.Size(destSize) || destSize != size)) {
                    WriteFailed(QStringLiteral("Step: 2 - ") + LastErrorText(EIO));
                    result = false;
                }
                if (result && Mode == TCopyMode::NewFile && !dest.Sync()) {
                    FReporter.Message(QStringLiteral("Step: 2 - ") + LastErrorText(errno));
                    result = false;
                }
                FFileBeingWritten = TFileIdentity();
            }
        }
    }
    if (FCancelled || (!result && Mode == TCopyMode::NewFile)) {
        // Only the file this call wrote goes: a rollback may have put an original back
        // at this path meanwhile.
        PlatformDeleteFileIfSame(Dest, written);
        result = false;
    }
    return result;
}

bool TBlockCopier::CopyBlocks(const TPlatformFile &Source, const TFileMapping &Mapping,
                              TPlatformFile &Dest, quint64 Size)
{
    quint64 position = 0;
    int shown = 0;
    const quint64 blockSize = PlatformAllocationGranularity();
    // Each block is copied inside the kernel while the system can; otherwise (another
    // kind of file system, an old kernel, a destination that is no regular file) from
    // here on through a view of the mapping.
    bool inKernel = true;
    do {
        const quint64 block = qMin(Size - position, blockSize);
        if (FCancelled)
            return false;
        bool copied = false;
        if (inKernel) {
            // The source must still hold the whole block: a file cut short meanwhile
            // fails as its view would.
            quint64 now = 0;
            if (!Source.Size(now) || now < position + block) {
                ReadFailed(BlockFailureText(EIO, position, block, blockSize, Size));
                return false;
            }
            const qint64 n = Dest.CopyRangeFrom(Source, position, block);
            if (n == qint64(block)) {
                copied = true;
                ++FBlocksInKernel;
            } else if (n >= 0 || !PlatformCannotCopyRange(errno)) {
                const int error = n >= 0 ? EIO : errno;
                WriteFailed(QStringLiteral("Ошибка при записи:\r\n")
                            + BlockFailureText(error, position, block, blockSize, Size));
                return false;
            } else {
                inKernel = false;
                if (!Dest.Seek(position)) {
                    WriteFailed(QStringLiteral("Ошибка при записи:\r\n")
                                + BlockFailureText(errno, position, block, blockSize, Size));
                    return false;
                }
            }
        }
        if (!copied) {
            TMappedView view(Mapping, position, block);
            if (!view.IsValid()) {
                ReadFailed(BlockFailureText(errno, position, block, blockSize, Size));
                return false;
            }
            if (!Dest.WriteAll(view.Data(), block)) {
                const int error = errno;
                WriteFailed(QStringLiteral("Ошибка при записи:\r\n")
                            + BlockFailureText(error, position, block, blockSize, Size));
                return false;
            }
            ++FBlocksMapped;
        }
        position += block;
        FReporter.Yield();
        // Rounded to the nearest integer, halves to the even neighbour.
        const int percentage = int(std::nearbyint(double(position) / double(Size) * 100.0));
        if (percentage > shown) {
            shown = percentage;
            FReporter.FileProgress(percentage);
        }
    } while (position != Size);
    return true;
}
