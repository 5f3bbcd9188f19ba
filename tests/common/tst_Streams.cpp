/*
 * Exercises the stream classes through their public calls: an in-memory stream, a stream built
 * from a byte array, and a file stream. The tests check size and position, seeking past the end,
 * short and strict reads, copying between streams, and failures to open or create files. Each test
 * builds its own streams, and the file tests take their paths from a TSandbox.
 */
#include "Common.Exceptions.h"
#include "Common.Streams.h"
#include "Sandbox.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(MemoryStream, ReadWriteSeekAndSize)
{
    TMemoryStream s;
    s.WriteBytes("hello");
    EXPECT_EQ(s.Size(), 5);
    EXPECT_EQ(s.Position(), 5);

    // Writing behind the end fills the gap with zeros.
    s.Seek(3, TSeekOrigin::soEnd);
    s.WriteBytes("!");
    EXPECT_EQ(s.Size(), 9);
    s.SetPosition(0);
    EXPECT_EQ(s.ReadAll(), QByteArray("hello\0\0\0!", 9));

    // Reading at the end gives fewer bytes; the typed read raises.
    char buf[8];
    s.Seek(-2, TSeekOrigin::soEnd);
    // At position 7 of 9 only 2 bytes remain, so Read returns 2; at the end it returns 0 rather
    // than raising.
    EXPECT_EQ(s.Read(buf, 8), 2);
    EXPECT_EQ(s.Read(buf, 8), 0);
    s.Seek(-2, TSeekOrigin::soCurrent);
    // Back at 7 with 2 bytes left, the strict ReadBuffer asks for 3 and raises instead of
    // returning a short count.
    EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);

    // Shrinking clamps the position; growing again shows zeros, not the old bytes.
    s.SetSize(2);
    // The position was 9 before the size dropped to 2.
    EXPECT_EQ(s.Position(), 2);
    s.SetSize(5);
    s.SetPosition(0);
    EXPECT_EQ(s.ReadAll(), QByteArray("he\0\0\0", 5));
}

TEST(MemoryStream, BytesStreamDoesNotWriteThroughToItsSource)
{
    const QByteArray source("abcdef");
    TBytesStream s(source);
    EXPECT_EQ(s.Size(), 6);
    s.SetPosition(1);
    s.WriteBytes("XY");
    // Writing at position 1 overwrites two bytes of the stream's own copy.
    EXPECT_EQ(s.Bytes(), QByteArray("aXYdef"));
    EXPECT_EQ(source, QByteArray("abcdef"));

    TMemoryStream copy;
    EXPECT_EQ(copy.CopyFrom(s, 0), 6); // 0 copies the whole source from its start
    EXPECT_EQ(copy.Size(), 6);
    s.SetPosition(4);
    // The source is at 4 of 6, so copying 2 takes "ef" and appends it at the copy's position 6,
    // making its size 8.
    EXPECT_EQ(copy.CopyFrom(s, 2), 2);
    // The source is now at its end, so asking for 1 byte raises EReadError.
    EXPECT_THROW(copy.CopyFrom(s, 1), EReadError);
    copy.SetPosition(0);
    EXPECT_EQ(copy.ReadAll(), QByteArray("aXYdefef"));
}

TEST(FileStream, CreateOpenReadWrite)
{
    TSandbox sandbox;
    const QString path = sandbox.Path(u"data.bin"_qs);
    {
        TFileStream f(path, fmCreate);
        f.WriteBytes("0123456789");
        EXPECT_EQ(f.Size(), 10);
        f.SetSize(4);
        // The write left the position at 10; truncating to 4 pulls it down.
        EXPECT_EQ(f.Position(), 4);
    }
    {
        TFileStream f(path, fmOpenRead);
        EXPECT_EQ(f.ReadAll(), QByteArray("0123"));
        EXPECT_EQ(f.Write("x", 1), 0); // read-only
    }
    {
        TFileStream f(path, fmOpenReadWrite);
        f.Seek(0, TSeekOrigin::soEnd);
        f.WriteBytes("45");
    }
    TMemoryStream m;
    m.LoadFromFile(path);
    // LoadFromFile rewinds, so ReadAll sees the whole file.
    EXPECT_EQ(m.Position(), 0);
    EXPECT_EQ(m.ReadAll(), QByteArray("012345"));
    {
        // fmCreate with further mode bits still creates, and truncates.
        TFileStream f(path, fmCreate | fmOpenReadWrite);
        EXPECT_EQ(f.Size(), 0);
    }
    m.SaveToFile(sandbox.Path(u"copy.bin"_qs));
    QFile copy(sandbox.Path(u"copy.bin"_qs));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("012345"));
}

TEST(FileStream, OpenErrors)
{
    TSandbox sandbox;
    const QString missing = sandbox.Path(u"missing.bin"_qs);
    try {
        TFileStream f(missing, fmOpenRead);
        ADD_FAILURE() << "opened a missing file";
    } catch (const EFOpenError &e) {
        EXPECT_TRUE(e.Message().startsWith(u"Cannot open file \""_qs + missing + u"\"."_qs))
            << e.Message().toStdString();
    }
    // A directory cannot be opened as a file and raises the same EFOpenError.
    EXPECT_THROW(TFileStream(sandbox.Root(), fmOpenRead), EFOpenError);
    // Creating under a folder that does not exist raises the separate EFCreateError.
    EXPECT_THROW(TFileStream(sandbox.Path(u"no/such/folder/f.bin"_qs), fmCreate), EFCreateError);
    // The failed read-only open did not create the file.
    EXPECT_FALSE(QFile::exists(missing));
}
