// The block copy: every size around the block boundaries, inside the kernel on one file
// system and through the mapping across file systems, byte for byte, with one yield and
// one cancel check per block.

#include "BlockCopy.h"
#include "FileOperations.h"
#include "Sandbox.h"
#include "UpdateReporter.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Counts each yield and keeps every progress percent and message in order; the other reporter
// calls are not overridden.
class TCountingReporter : public IUpdateReporter
{
public:
    void Message(const QString &Text) override { Messages << Text; }
    void FileProgress(int Percent) override { Progress << Percent; }
    void Yield() override { ++Yields; }
    QStringList Messages;
    QList<int> Progress;
    int Yields = 0;
};

// Deterministic bytes in which the same offset differs from block to block: i = 0 gives 0, while i
// = 65536 gives (65536 * 131 + 1) & 0xFF = 1. A block written at the wrong offset would therefore
// not compare equal.
QByteArray Pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 65536) & 0xFF);
    return bytes;
}

// An unreadable file yields "<missing>" rather than empty bytes, so a missing 0-byte copy cannot
// match the empty pattern.
QByteArray Read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(BlockCopy, EverySizeInsideTheKernelAndThroughTheMapping)
{
    TSandbox box;
    ASSERT_TRUE(box.IsValid());
    // A folder in /dev/shm on a different device from the sandbox forces the copy across file
    // systems, through the mapping. When the device is the same, or the folder cannot be made,
    // only the one-file-system copy is tested.
    QTemporaryDir otherDevice(QStringLiteral("/dev/shm/qx-copy-XXXXXX"));
    const bool haveOtherDevice = otherDevice.isValid()
        && PlatformFileIdentity(otherDevice.path()).Device
            != PlatformFileIdentity(box.Root()).Device;
    QStringList destinations {box.Path(QStringLiteral("same"))};
    if (haveOtherDevice)
        destinations << otherDevice.path();
    else
        std::printf("no second file system at /dev/shm: only the copy on one file system\n");
    box.MakeDir(QStringLiteral("same"));

    // Sizes on both sides of the 65536-byte block: 0 bytes is no block, 65535 and 65536 are one,
    // 65537 is two, 3 * 65536 + 5 is four.
    for (const qsizetype size : {0, 1, 65535, 65536, 65537, 3 * 65536 + 5}) {
        const QString source = box.WriteFile(QStringLiteral("src/%1.bin").arg(size), Pattern(size));
        for (const QString &folder : destinations) {
            SCOPED_TRACE(
                (QString::number(size) + QStringLiteral(" bytes to ") + folder).toStdString());
            TCountingReporter reporter;
            const bool cancelled = false;
            TBlockCopier copier(reporter, cancelled);
            const QString dest = folder + QStringLiteral("/%1.bin").arg(size);
            ASSERT_TRUE(copier.Copy(source, dest, TBlockCopier::TCopyMode::NewFile));
            EXPECT_EQ(Read(dest), Pattern(size));
            // Blocks rounded up: 65537 gives (65537 + 65535) / 65536 = 2.
            const int blocks = int((size + 65535) / 65536);
            EXPECT_EQ(reporter.Yields, blocks);
            // Each block is counted once, either by the kernel or through the mapping.
            EXPECT_EQ(int(copier.BlocksInKernel() + copier.BlocksMapped()), blocks);
            // On one file system the kernel copies every block.
            if (folder == destinations.first())
                EXPECT_EQ(int(copier.BlocksInKernel()), blocks);
            // A 0-byte copy has no block and may report no progress, and last() needs a non-empty
            // list.
            if (size > 0)
                EXPECT_EQ(reporter.Progress.last(), 100);
            EXPECT_TRUE(reporter.Messages.isEmpty());
            // A new file is never written over.
            EXPECT_FALSE(copier.Copy(source, dest, TBlockCopier::TCopyMode::NewFile));
            EXPECT_EQ(Read(dest), Pattern(size));
        }
    }
}

// Sets the cancel flag when the second block is done.
class TCancellingReporter : public IUpdateReporter
{
public:
    // The flag is the same bool the copier checks, so setting it here cancels the copy in
    // progress.
    explicit TCancellingReporter(bool &flag) : Flag(flag) { }
    void Yield() override
    {
        if (++Yields == 2)
            Flag = true;
    }
    bool &Flag;
    int Yields = 0;
};

TEST(BlockCopy, ACancelStopsBeforeTheNextBlockAndDeletesTheCopy)
{
    TSandbox box;
    ASSERT_TRUE(box.IsValid());
    const QString source = box.WriteFile(QStringLiteral("src.bin"), Pattern(5 * 65536));
    bool cancelled = false;
    TCancellingReporter reporter(cancelled);
    TBlockCopier copier(reporter, cancelled);
    const QString dest = box.Path(QStringLiteral("dest.bin"));
    // Five blocks in the source; a count of two yields shows the copy stopped right after the
    // block that set the flag.
    EXPECT_FALSE(copier.Copy(source, dest, TBlockCopier::TCopyMode::NewFile));
    EXPECT_EQ(reporter.Yields, 2);
    EXPECT_FALSE(QFile::exists(dest));
}
