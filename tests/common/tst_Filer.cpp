/*
 * Writes each value through a TVvFiler that keeps its own stream and compares the exact bytes. It
 * then reads them back through a second filer over a caller-owned TBytesStream, and cuts one byte
 * off to see EReadError. Further tests pin the string length tags and bad tags, strict tagged
 * booleans, counted nested lists and their misuse, signatures and stream ownership.
 */
#include "Common.Filer.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

QByteArray Hex(const char *hex)
{
    return QByteArray::fromHex(hex);
}

// Saves the position, reads the whole stream from 0 and restores the position, so the caller can
// go on writing or reading where it was.
QByteArray Content(TVornoFiler &filer)
{
    const int64_t position = filer.Position();
    filer.SetPosition(0);
    const QByteArray bytes = filer.Stream()->ReadAll();
    filer.SetPosition(position);
    return bytes;
}

} // namespace

TEST(Filer, Encodings)
{
    struct Case
    {
        const char *name;
        std::function<void(TVvFiler &)> write;
        QByteArray bytes;
        std::function<bool(TVvFiler &)> readsBack;
    };
    // Values are little-endian: 0x01020304 is 04 03 02 01 and the 16-bit -2 is fe ff. The currency
    // case stores the raw integer 15000 as 0x3a98, and extended 2.0 is the 64-bit mantissa
    // 0x8000000000000000 followed by the exponent 0x4000. A string is the tag 06, a one-byte
    // length, then one byte per character.
    const Case cases[] = {
        {"byte", [](auto &f) { f.Write_Byte(241); }, Hex("f1"),
         [](auto &f) { return f.Read_Byte() == 241; }},
        {"int08", [](auto &f) { f.WriteInt08(-2); }, Hex("fe"),
         [](auto &f) { return f.ReadInt08() == -2; }},
        {"int16", [](auto &f) { f.WriteInt16(-2); }, Hex("feff"),
         [](auto &f) { return f.ReadInt16() == -2; }},
        {"int32", [](auto &f) { f.WriteInt32(0x01020304); }, Hex("04030201"),
         [](auto &f) { return f.ReadInt32() == 0x01020304; }},
        {"int64", [](auto &f) { f.WriteInt64(-1); }, Hex("ffffffffffffffff"),
         [](auto &f) { return f.ReadInt64() == -1; }},
        {"double", [](auto &f) { f.WriteDbl64(-2.0); }, Hex("00000000000000c0"),
         [](auto &f) { return f.ReadDbl64() == -2.0; }},
        {"currency 1.5", [](auto &f) { f.WriteCur64(15000); }, Hex("983a000000000000"),
         [](auto &f) { return f.ReadCurr64() == 15000; }},
        {"extended", [](auto &f) { f.WriteExtended(2.0); }, Hex("00000000000000800040"),
         [](auto &f) { return f.ReadExtended() == 2.0; }},
        {"boolean", [](auto &f) { f.WriteBoolean(true), f.WriteBoolean(false); }, Hex("0a09"),
         [](auto &f) { return f.ReadBoolean() && !f.ReadBoolean(); }},
        {"byte boolean", [](auto &f) { f.WriteByteBoolean(true), f.WriteByteBoolean(false); },
         Hex("0100"), [](auto &f) { return f.ReadByteBoolean() && !f.ReadByteBoolean(); }},
        {"empty string", [](auto &f) { f.WriteString(QString()); }, Hex("0600"),
         [](auto &f) { return f.ReadString().isEmpty(); }},
        {"string", [](auto &f) { f.WriteString(QStringLiteral("Юг")); }, Hex("0602dee3"),
         [](auto &f) { return f.ReadString() == QStringLiteral("Юг"); }},
        {"ANSI string", [](auto &f) { f.WriteStringA(Hex("dee3")); }, Hex("0602dee3"),
         [](auto &f) { return f.ReadStringA() == Hex("dee3"); }},
        {"raw", [](auto &f) { f.Write("xyz", 3); }, "xyz",
         [](auto &f) {
             char b[3];
             f.Read(b, 3);
             return QByteArray(b, 3) == "xyz";
         }},
    };
    for (const Case &c : cases) {
        TVvFiler writer;
        c.write(writer);
        EXPECT_EQ(Content(writer).toHex(), c.bytes.toHex()) << c.name;
        TBytesStream in(c.bytes);
        // false leaves the stream with the caller; the filer only reads it.
        TVvFiler reader(&in, false);
        EXPECT_TRUE(c.readsBack(reader)) << c.name;
        // Reading must stop exactly at the end, so no encoding carries bytes that the reader
        // skips.
        EXPECT_TRUE(reader.IsEndOfStream()) << c.name;
        // The stream ending inside a value is the stream's read error.
        TBytesStream shortIn(c.bytes.left(c.bytes.size() - 1));
        TVvFiler shortReader(&shortIn, false);
        // No case is empty, so the cut always falls inside the last value; in the boolean pair it
        // is the second read that fails.
        EXPECT_THROW(c.readsBack(shortReader), EReadError) << c.name;
    }
}

TEST(Filer, StringTagsAndBadTags)
{
    // Tag 06 has a one-byte length up to 255, 07 a two-byte length from 256 to 65534, and 08 a
    // four-byte length from 65535 on, so 256 is 07 00 01 and 65535 already takes the long form.
    const QList<QPair<int, QByteArray>> cases = {
        {255, Hex("06ff")},
        {256, Hex("070001")},
        {65534, Hex("07feff")},
        {65535, Hex("08ffff0000")},
    };
    for (const auto &[length, head] : cases) {
        TVvFiler f;
        const QString text(length, QLatin1Char('q'));
        f.WriteString(text);
        const QByteArray bytes = Content(f);
        EXPECT_EQ(bytes.left(head.size()).toHex(), head.toHex()) << length;
        EXPECT_EQ(bytes.size(), head.size() + length);
        f.SetPosition(0);
        EXPECT_EQ(f.ReadString(), text);
    }
    // 05 and ff are not string tags, and 09 is the false tag of a boolean; each raises the filer's
    // own error rather than a stream read error.
    for (const char *bytes : {"0500", "0900", "ff"}) {
        TBytesStream in(Hex(bytes));
        TVvFiler f(&in, false);
        try {
            f.ReadString();
            ADD_FAILURE() << bytes;
        } catch (const EVornoFilerError &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Неверный формат данных в потоке"));
            EXPECT_EQ(e.ClassName(), "EVornoFilerError");
        }
    }
}

TEST(Filer, TaggedBooleansReadStrictly)
{
    // Only the tag 0a reads as true: the false tag 09, the plain 01 and the unknown 0b all read as
    // false without raising, while ReadByteBoolean takes the plain byte 02 as true.
    TBytesStream in(Hex("09"
                        "01"
                        "0b"
                        "0a"
                        "02"));
    TVvFiler f(&in, false);
    EXPECT_FALSE(f.ReadBoolean());
    EXPECT_FALSE(f.ReadBoolean());
    EXPECT_FALSE(f.ReadBoolean());
    EXPECT_TRUE(f.ReadBoolean());
    EXPECT_TRUE(f.ReadByteBoolean());
}

TEST(Filer, NestedLists)
{
    // WriteListBegin leaves a four-byte count that WriteListEnd fills with the number of
    // NextListItem calls: 2 for the outer list and 3 for the inner list, which is nested in place
    // as the second item.
    TVvFiler f;
    f.WriteListBegin();
    f.NextListItem();
    f.WriteString("a");
    f.NextListItem();
    f.WriteListBegin();
    for (int i = 1; i <= 3; ++i) {
        f.NextListItem();
        f.WriteInt32(i);
    }
    f.WriteListEnd();
    f.WriteListEnd();
    EXPECT_EQ(Content(f).toHex(),
              Hex("02000000"
                  "060161"
                  "03000000"
                  "01000000"
                  "02000000"
                  "03000000")
                  .toHex());

    // ListCount is the number of items left in the innermost open list, and 0 outside any list. It
    // is 2 after the outer begin and 1 again after the inner list ends, since ReadNextItem after
    // the string took one.
    f.SetPosition(0);
    EXPECT_EQ(f.ListCount(), 0);
    f.ReadListBegin();
    EXPECT_EQ(f.ListCount(), 2);
    EXPECT_EQ(f.ReadString(), "a");
    // Reading steps after each item, where writing called NextListItem before each one.
    f.ReadNextItem();
    f.ReadListBegin();
    QList<int32_t> inner;
    while (!f.EOL()) {
        inner.append(f.ReadInt32());
        f.ReadNextItem();
    }
    f.ReadListEnd();
    EXPECT_EQ(inner, (QList<int32_t> {1, 2, 3}));
    EXPECT_EQ(f.ListCount(), 1);
    f.ReadNextItem();
    EXPECT_TRUE(f.EOL());
    f.ReadListEnd();
    EXPECT_EQ(f.ListCount(), 0);
    EXPECT_TRUE(f.IsEndOfStream());
}

TEST(Filer, EmptyListsFreshFilersAndCallerErrors)
{
    TVvFiler f;
    EXPECT_TRUE(f.IsEndOfStream());
    f.WriteListBegin();
    f.WriteListEnd();
    EXPECT_EQ(Content(f).toHex(), Hex("00000000").toHex());
    f.SetPosition(0);
    f.ReadListBegin();
    EXPECT_TRUE(f.EOL());
    f.ReadListEnd();

    // Ends and steps outside any list are refused, and the filer stays usable.
    TVvFiler g;
    EXPECT_THROW(g.WriteListEnd(), EAssertionFailed);
    EXPECT_THROW(g.NextListItem(), EAssertionFailed);
    EXPECT_THROW(g.ReadListEnd(), EAssertionFailed);
    EXPECT_THROW(g.ReadNextItem(), EAssertionFailed);
    g.WriteListBegin();
    g.NextListItem();
    g.Write_Byte(1);
    g.WriteListEnd();
    EXPECT_EQ(Content(g).toHex(),
              Hex("01000000"
                  "01")
                  .toHex());
}

TEST(Filer, SignatureAndReadError)
{
    TBytesStream in(Hex("f1f2"));
    TVvFiler f(&in, false);
    f.CheckSignature(241);
    // f2 does not match, yet its byte is consumed, which is why the next check meets the end of
    // the stream.
    EXPECT_THROW(f.CheckSignature(241), EVornoFilerInvalidSignature);
    EXPECT_THROW(f.ReadError(), EVornoFilerError);
    EXPECT_THROW(f.CheckSignature(241), EReadError); // at the end
}

TEST(Filer, OwnsItsStreamWhenAsked)
{
    // Run under the address sanitizer this also shows the owned stream is freed once.
    auto *stream = new TMemoryStream;
    {
        // true hands the stream to the filer, which frees it when the filer leaves scope.
        TVvFiler f(stream, true);
        f.WriteInt32(1);
    }
    TMemoryStream kept;
    {
        TVvFiler f(&kept, false);
        f.WriteInt32(1);
    }
    EXPECT_EQ(kept.Size(), 4);
}
