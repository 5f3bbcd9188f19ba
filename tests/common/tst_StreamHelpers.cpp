/*
 * Tests TStreamHelper, which reads and writes typed values at a stream's current position, mostly
 * on in-memory TBytesStream objects. The layout table writes each value, compares the exact bytes
 * and reads them back. It also expects the stream fully consumed and cuts one byte to see
 * EReadError. Other tests cover the extended-float conversion, filer-style and 16-bit strings,
 * string lists, size headers fixed up after writing, versioned objects, nested and whole-stream
 * copies, variants, refusal of damaged counts, and TStringsHelper's formatted lines.
 */
#include "Common.Encoding.h"
#include "Common.Helpers.Classes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

QByteArray Hex(const char *hex)
{
    return QByteArray::fromHex(hex);
}

// Runs the writer on a helper over a fresh byte stream and returns everything written.
QByteArray Written(const std::function<void(TStreamHelper &)> &write)
{
    TBytesStream s;
    TStreamHelper h(s);
    write(h);
    return s.Bytes();
}

} // namespace

TEST(StreamHelper, BinaryLayoutsAndReadBack)
{
    struct Case
    {
        const char *name;
        std::function<void(TStreamHelper &)> write;
        QByteArray bytes;
        std::function<bool(TStreamHelper &)> readsBack;
    };
    // A GUID's first three fields are little-endian, so 01020304 becomes 04 03 02 01 and 0506
    // becomes 06 05; its last eight bytes are written as they stand.
    const QUuid guid("{01020304-0506-0708-090a-0b0c0d0e0f10}");
    // Numbers are little-endian: 0xBEEF is ef be, and the double 1.0 (0x3ff0000000000000) is
    // stored low byte first. A date is the same 8-byte double. Extended values take ten bytes, the
    // 64-bit mantissa with its leading bit set, then sign and exponent: 1.0 ends ff 3f (0x3fff),
    // and -0.5 ends fe bf (0x3ffe plus the sign bit). Strings carry a 32-bit length and one ANSI
    // byte per character, so "Цa" is d6 61; String16 carries a 16-bit count.
    const Case cases[] = {
        {"byte", [](auto &h) { h.WriteByte(0xAB); }, Hex("ab"),
         [](auto &h) { return h.ReadByte() == 0xAB; }},
        {"boolean", [](auto &h) { h.WriteBoolean(true); }, Hex("01"),
         [](auto &h) { return h.ReadBoolean(); }},
        {"char", [](auto &h) { h.WriteCharA('Z'); }, "Z",
         [](auto &h) { return h.ReadCharA() == 'Z'; }},
        {"word", [](auto &h) { h.WriteWord(0xBEEF); }, Hex("efbe"),
         [](auto &h) { return h.ReadWord() == 0xBEEF; }},
        {"int32", [](auto &h) { h.WriteInt32(-2); }, Hex("feffffff"),
         [](auto &h) { return h.ReadInt32() == -2; }},
        {"int64", [](auto &h) { h.WriteInt64(0x0102030405060708); }, Hex("0807060504030201"),
         [](auto &h) { return h.ReadInt64() == 0x0102030405060708; }},
        {"double", [](auto &h) { h.WriteDbl(1.0); }, Hex("000000000000f03f"),
         [](auto &h) { return h.ReadDbl() == 1.0; }},
        {"date", [](auto &h) { h.WriteDateTime(2.5); }, Hex("0000000000000440"),
         [](auto &h) { return h.ReadDateTime() == 2.5; }},
        {"extended", [](auto &h) { h.WriteExtended(1.0); }, Hex("0000000000000080ff3f"),
         [](auto &h) { return h.ReadExtended() == 1.0; }},
        {"extended -0.5", [](auto &h) { h.WriteExtended(-0.5); }, Hex("0000000000000080febf"),
         [](auto &h) { return h.ReadExtended() == -0.5; }},
        {"file time",
         [](auto &h) {
             // A file time is its two 32-bit halves in the given order, each little-endian.
             h.WriteFileTime({0x11223344, 0x55667788});
         },
         Hex("4433221188776655"),
         [](auto &h) {
             return h.ReadFileTime() == TFileTime {0x11223344, 0x55667788};
         }},
        {"guid", [&](auto &h) { h.WriteGUID(guid); }, Hex("0403020106050807090a0b0c0d0e0f10"),
         [&](auto &h) { return h.ReadGUID() == guid; }},
        {"string A", [](auto &h) { h.WriteStringA("ab"); }, Hex("020000006162"),
         [](auto &h) { return h.ReadStringA() == "ab"; }},
        {"string", [](auto &h) { h.WriteString(QStringLiteral("Цa")); }, Hex("02000000d661"),
         [](auto &h) { return h.ReadString() == QStringLiteral("Цa"); }},
        {"empty string", [](auto &h) { h.WriteString(QString()); }, Hex("00000000"),
         [](auto &h) { return h.ReadString().isEmpty(); }},
        {"string16", [](auto &h) { h.WriteString16("hi"); }, Hex("02006869"),
         [](auto &h) { return h.ReadString16() == "hi"; }},
        {"list of integers",
         [](auto &h) {
             // A list is its 32-bit count followed by each 32-bit element.
             h.WriteListInteger({1, -1});
         },
         Hex("0200000001000000ffffffff"),
         [](auto &h) {
             return h.ReadListInteger() == QList<int32_t> {1, -1};
         }},
        {"signature", [](auto &h) { h.WriteSignature("SDB"); }, "SDB",
         [](auto &h) {
             // The signature is just its characters with no length, and checking it consumes them.
             h.CheckSignature("SDB");
             return true;
         }},
        {"empty buffer", [](auto &h) { h.WriteEmptyBuffer(3); }, Hex("000000"),
         [](auto &h) {
             // WriteEmptyBuffer writes that many zero bytes and SkipBuffer passes over them; a
             // size of -1 writes nothing.
             h.SkipBuffer(3);
             return h.EOS();
         }},
        {"empty buffer of -1", [](auto &h) { h.WriteEmptyBuffer(-1); }, QByteArray(),
         [](auto &h) { return h.EOS(); }},
    };
    for (const Case &c : cases) {
        const QByteArray bytes = Written(c.write);
        EXPECT_EQ(bytes.toHex(), c.bytes.toHex()) << c.name;
        TBytesStream in(bytes);
        // A second helper reads the produced bytes back; EOS then shows that nothing was left
        // unread.
        TStreamHelper h(in);
        EXPECT_TRUE(c.readsBack(h)) << c.name;
        EXPECT_TRUE(h.EOS()) << c.name;
        // One byte short: the read raises instead of giving a partial value.
        if (!bytes.isEmpty() && QByteArray(c.name) != "empty buffer") {
            TBytesStream shortIn(bytes.left(bytes.size() - 1));
            TStreamHelper hs(shortIn);
            EXPECT_THROW(c.readsBack(hs), EReadError) << c.name;
        }
    }
}

TEST(StreamHelper, ReadBooleanTakesAnyNonZeroByteAsTrue)
{
    // Unlike the filer's tagged boolean, any non-zero byte reads as true, here 02 and ff.
    TBytesStream in(Hex("0002ff"));
    TStreamHelper h(in);
    EXPECT_FALSE(h.ReadBoolean());
    EXPECT_TRUE(h.ReadBoolean());
    EXPECT_TRUE(h.ReadBoolean());
}

TEST(StreamHelper, ExtendedRoundTripsDoubles)
{
    // The list includes both signed zeros and two subnormal doubles; the ten-byte form must give
    // each back exactly, sign included.
    for (double v : {0.0, -0.0, 3.141592653589793, 1e300, -1e-300, 4.9e-324, 1.5e-310}) {
        const QByteArray bytes = DoubleToExtended(v);
        ASSERT_EQ(bytes.size(), 10);
        const double back = ExtendedToDouble(bytes.constData());
        EXPECT_EQ(back, v);
        EXPECT_EQ(std::signbit(back), std::signbit(v));
    }
    // Infinity and NaN only have to keep their class; NaN payloads are not compared.
    EXPECT_TRUE(std::isinf(ExtendedToDouble(DoubleToExtended(INFINITY).constData())));
    EXPECT_TRUE(std::isnan(ExtendedToDouble(DoubleToExtended(NAN).constData())));
}

TEST(StreamHelper, SkipStringSkipsBothForms)
{
    TBytesStream s;
    TStreamHelper h(s);
    h.WriteString(QString());
    h.WriteStringA("abc");
    h.WriteString(QStringLiteral("я"));
    h.WriteByte(7);
    s.SetPosition(0);
    // WriteString and WriteStringA both store a 32-bit length followed by the bytes, so one
    // SkipString passes either form, the empty one included. After three skips the next byte is
    // the 7.
    h.SkipString();
    h.SkipString();
    h.SkipString();
    EXPECT_EQ(h.ReadByte(), 7);
}

TEST(StreamHelper, FilerStringTags)
{
    struct Case
    {
        int length;
        QByteArray head;
    };
    // These strings use the filer's tagged layout with the same boundaries as TVvFiler, so 65535
    // already takes the four-byte form.
    const Case cases[] = {
        {0, Hex("0600")},       {255, Hex("06ff")},         {256, Hex("070001")},
        {65534, Hex("07feff")}, {65535, Hex("08ffff0000")},
    };
    for (const Case &c : cases) {
        const QString text(c.length, QChar(0x0416)); // "Ж", one ANSI byte each
        const QByteArray bytes = Written([&](auto &h) { h.WriteFilerString(text); });
        EXPECT_EQ(bytes.left(c.head.size()).toHex(), c.head.toHex()) << c.length;
        EXPECT_EQ(bytes.size(), c.head.size() + c.length) << c.length;
        TBytesStream in(bytes);
        EXPECT_EQ(TStreamHelper(in).ReadFilerString(), text) << c.length;
    }
    // Tag 05 is refused with an assertion whose message names the tag and then the source
    // location. Only the prefix is compared, since the rest carries a line number.
    TBytesStream bad(Hex("0500"));
    try {
        TStreamHelper(bad).ReadFilerString();
        FAIL();
    } catch (const EAssertionFailed &e) {
        EXPECT_TRUE(
            e.Message().startsWith(QStringLiteral("Неожиданный тип строки (5) (lib\\Common\\"
                                                  "Common.Helpers.Classes, line ")))
            << e.Message().toStdString();
    }
}

TEST(StreamHelper, String16CountIsTheLowSixteenBitsSigned)
{
    struct Case
    {
        int length;
        QByteArray count;
        int bytesAfter;
        int readsBack;
    };
    // The count is the length's low 16 bits read as signed. 32768 is 0x8000, which is negative, so
    // no bytes follow and the read gives an empty string; 65535 is -1 and behaves the same way.
    const Case cases[] = {
        {32767, Hex("ff7f"), 32767, 32767},
        {32768, Hex("0080"), 0, 0},
        {65535, Hex("ffff"), 0, 0},
        // Past 65535 the count wraps; the bytes written follow the count, so the reader
        // stays in step.
        {65537, Hex("0100"), 1, 1},
    };
    for (const Case &c : cases) {
        const QByteArray bytes = Written([&](auto &h) { h.WriteString16(QString(c.length, 'a')); });
        EXPECT_EQ(bytes.left(2).toHex(), c.count.toHex()) << c.length;
        EXPECT_EQ(bytes.size(), 2 + c.bytesAfter) << c.length;
        TBytesStream in(bytes);
        TStreamHelper h(in);
        EXPECT_EQ(h.ReadString16().size(), c.readsBack) << c.length;
        EXPECT_TRUE(h.EOS());
    }
}

TEST(StreamHelper, StringListsKeepTheirTags)
{
    TStringList list;
    list.AddObject(QStringLiteral("один"), 5);
    list.AddObject(QString(), -1);
    // The list is its 32-bit count, then each line as a length-prefixed ANSI string followed by
    // its object as a 32-bit integer. "один" takes four bytes and the empty line only its zero
    // length.
    const QByteArray bytes = Written([&](auto &h) { h.WriteTStrings(list); });
    EXPECT_EQ(bytes.toHex(),
              Hex("02000000"
                  "04000000eee4e8ed"
                  "05000000"
                  "00000000"
                  "ffffffff")
                  .toHex());

    TStringList back;
    back.Add("kept");
    TBytesStream in(bytes);
    // With false the lines are appended after the existing "kept"; with true the list is cleared
    // first.
    TStreamHelper(in).ReadTStrings(back, false);
    ASSERT_EQ(back.Count(), 3);
    EXPECT_EQ(back.Strings(1), QStringLiteral("один"));
    EXPECT_EQ(back.IntObject(1), 5);
    EXPECT_EQ(back.IntObject(2), -1);
    in.SetPosition(0);
    TStreamHelper(in).ReadTStrings(back, true);
    EXPECT_EQ(back.Count(), 2);
}

TEST(StreamHelper, HeadersAndVersionedObjects)
{
    TBytesStream s;
    TStreamHelper h(s);
    h.WriteByte(0xEE);
    int64_t fixup = 0;
    // WriteHeader records the header's position, 1 after the leading byte, and reserves four bytes
    // for the size.
    h.WriteHeader(fixup);
    EXPECT_EQ(fixup, 1);
    h.WriteEmptyBuffer(10);
    // FixupHeader stores the number of bytes written after the header, 10, and leaves the position
    // at the end: 1 + 4 + 10 = 15.
    h.FixupHeader(fixup);
    EXPECT_EQ(s.Position(), 15);
    EXPECT_EQ(s.Bytes().mid(1, 4).toHex(), Hex("0a000000").toHex());
    s.SetPosition(1);
    int64_t last = 0;
    // ReadHeader reads the size and returns the position where the block ends, 15.
    h.ReadHeader(last);
    EXPECT_EQ(last, 1 + 14);

    // A persisted object at version 3 that writes six bytes and reads back only as many as Consume
    // asks for.
    class TObject : public TFlexiblePersistInterfacedObject, public IVersionedStreamPersist
    {
    public:
        int32_t GetVersion() override { return 3; }
        void WriteData(TStream &stream) override { stream.WriteBytes("abcdef"); }
        void ReadData(TStream &stream, int32_t version) override
        {
            Version = version;
            Data = TStreamHelper(stream).ReadBytes(Consume);
        }
        int Consume = 2;
        int32_t Version = 0;
        QByteArray Data;
    };
    TFlexibleOwner<TObject> obj(TFlexibleInterfacedObject::Create<TObject>());
    TBytesStream v;
    TStreamHelper hv(v);
    // The saved object is its version, then a size header covering what WriteData wrote, then
    // those bytes.
    hv.SaveVersionedObject(*obj);
    hv.WriteByte(0x77);
    EXPECT_EQ(v.Bytes().toHex(),
              Hex("03000000"
                  "0a000000"
                  "616263646566"
                  "77")
                  .toHex());

    // A reader that knows less of the layout ends after the whole block.
    v.SetPosition(0);
    hv.LoadVersionedObject(*obj);
    EXPECT_EQ(obj->Version, 3);
    EXPECT_EQ(obj->Data, "ab");
    EXPECT_EQ(hv.ReadByte(), 0x77);

    // One that reads past its block raises the standard exception with no message.
    obj->Consume = 7;
    v.SetPosition(0);
    try {
        // Seven bytes are asked for from a six-byte block. The stream still holds 0x77 after the
        // block, so the limit is the block's size, not the stream's end.
        hv.LoadVersionedObject(*obj);
        FAIL();
    } catch (const EReadError &) {
        FAIL() << "the block was long enough to read";
    } catch (const Exception &e) {
        EXPECT_EQ(e.ClassName(), "Exception");
        EXPECT_TRUE(e.Message().isEmpty());
    }
}

TEST(StreamHelper, SignatureMismatch)
{
    // CheckSignature reads as many characters as the expected signature has, three of "SDC!", and
    // names both in its error.
    TBytesStream in("SDC!");
    try {
        TStreamHelper(in).CheckSignature("SDB");
        FAIL();
    } catch (const EStreamError &e) {
        EXPECT_EQ(e.Message(), "Expected signature \"SDB\", but found \"SDC\"");
    }
    in.SetPosition(0);
    TStreamHelper(in).CheckSignature(QString()); // nothing read
    EXPECT_EQ(in.Position(), 0);
}

TEST(StreamHelper, NestedStreams)
{
    TBytesStream inner(QByteArray("xyz"));
    inner.SetPosition(2);
    TBytesStream outer;
    TStreamHelper h(outer);
    // WriteStream writes the 64-bit size and then the whole source from its start, whatever its
    // position, leaving the source at its end.
    h.WriteStream(inner);
    EXPECT_EQ(outer.Bytes().toHex(),
              Hex("0300000000000000"
                  "78797a")
                  .toHex());
    EXPECT_EQ(inner.Position(), 3);

    TBytesStream target(QByteArray("--"));
    target.SetPosition(1);
    outer.SetPosition(0);
    // ReadStream writes into the target at its position, so "--" at position 1 becomes "-xyz".
    h.ReadStream(target);
    EXPECT_EQ(target.Bytes(), "-xyz");

    TBytesStream sized;
    // The by-size forms use a 32-bit size instead of a 64-bit one.
    TStreamHelper(inner).SaveToStreamBySize(sized);
    EXPECT_EQ(sized.Bytes().toHex(),
              Hex("03000000"
                  "78797a")
                  .toHex());
    TBytesStream loaded(QByteArray("old content"));
    sized.SetPosition(0);
    // LoadFromStreamBySize replaces the target's former content instead of writing over part of
    // it.
    TStreamHelper(loaded).LoadFromStreamBySize(sized);
    EXPECT_EQ(loaded.Bytes(), "xyz");

    // A stored size of 0 is an empty stream, not "everything from the start".
    TBytesStream zero(Hex("0000000000000000"
                          "616263"));
    TBytesStream none;
    // The three bytes after the zero size stay unread.
    TStreamHelper(zero).ReadStream(none);
    EXPECT_EQ(none.Size(), 0);
}

TEST(StreamHelper, WholeContent)
{
    TBytesStream s(QByteArray("hello"));
    s.SetPosition(3);
    TStreamHelper h(s);
    // GetAsBytes returns the whole content regardless of the position, and puts the position back
    // to 3.
    EXPECT_EQ(h.GetAsBytes(), "hello");
    EXPECT_EQ(s.Position(), 3);
    EXPECT_FALSE(h.EOS());
    // SetAsBytes replaces the content and leaves the position at its new end.
    h.SetAsBytes("ab");
    EXPECT_EQ(s.Bytes(), "ab");
    EXPECT_TRUE(h.EOS());

    QTemporaryDir dir;
    const QString path = dir.filePath("f.bin");
    {
        TFileStream f(path, fmCreate);
        f.WriteBytes("file");
    }
    TBytesStream target(QByteArray("longer old content"));
    TStreamHelper(target).LoadFromFile(path);
    EXPECT_EQ(target.Bytes(), "file");
    // A missing file raises EFOpenError, and the target keeps its content.
    EXPECT_THROW(TStreamHelper(target).LoadFromFile(dir.filePath("missing")), EFOpenError);
    EXPECT_EQ(target.Bytes(), "file");

    // A file stream as the target: the former longer content is cut as well.
    const QString copy = dir.filePath("copy.bin");
    {
        TFileStream f(copy, fmCreate);
        f.WriteBytes("0123456789");
        TBytesStream source(QByteArray("abc"));
        TStreamHelper(f).LoadFromStream(source);
        EXPECT_EQ(f.Size(), 3);
    }
    TMemoryStream memory;
    TBytesStream source(QByteArray("abc"));
    source.SetPosition(2);
    // LoadFromStream copies the source from its start, even though the source's position is 2.
    TStreamHelper(memory).LoadFromStream(source);
    EXPECT_EQ(TStreamHelper(memory).GetAsBytes(), "abc");

    auto *bytes = new TBytesStream();
    bytes->WriteBytes("0123456789");
    bytes->SetSize(3); // the buffer stays larger than the content
    EXPECT_EQ(BytesStreamToBytes(bytes), "012");
}

TEST(StreamHelper, VariantLayouts)
{
    // Bounds are {low, high} pairs: 0 to 2 holds three integers, the matrix is 2 by 3 with its
    // second index running from 1 to 3, and the variant array holds a wide string and a null at 1
    // and 2.
    TVariant array = TVariant::Array(varInteger, {{0, 2}});
    array.ArrayData()->Elements = {TVariant::Integer(1), TVariant::Integer(2),
                                   TVariant::Integer(3)};
    TVariant matrix = TVariant::Array(varSmallint, {{0, 1}, {1, 3}});
    // Element i sits at row i / 3 and column i % 3. Written with the first index fastest, the
    // block holds 0, 3, 1, 4, 2, 5.
    for (int i = 0; i < 6; ++i)
        matrix.ArrayData()->Elements[i] = TVariant::Smallint(int16_t(i)); // row order
    TVariant mixed = TVariant::Array(varVariant, {{1, 2}});
    mixed.ArrayData()->Elements = {TVariant::OleStr("ab"), TVariant::Null()};

    struct Case
    {
        const char *name;
        TVariant value;
        QByteArray bytes;
        TVariant readBack;
    };
    // Each variant starts with its 32-bit type, and the payload follows at its own width: boolean
    // true is the 16-bit ff ff, currency 12345 the 64-bit 0x3039. Wide strings store a character
    // count then UTF-16, ANSI strings a byte count then one byte per character. Arrays add 0x2000
    // to the element type, then store the dimension count and each low and high bound. Plain
    // arrays then give the data block's byte size, 12 here; arrays of variants write each element
    // as a full variant instead.
    const Case cases[] = {
        {"empty", TVariant(), Hex("00000000"), TVariant()},
        {"null", TVariant::Null(), Hex("01000000"), TVariant::Null()},
        {"integer 5", TVariant::Integer(5), Hex("0300000005000000"), TVariant::Integer(5)},
        {"smallint", TVariant::Smallint(-2), Hex("02000000feff"), TVariant::Smallint(-2)},
        {"boolean", TVariant::Boolean(true), Hex("0b000000ffff"), TVariant::Boolean(true)},
        {"byte", TVariant::Byte(9), Hex("1100000009"), TVariant::Byte(9)},
        {"shortint", TVariant::ShortInt(-1), Hex("10000000ff"), TVariant::ShortInt(-1)},
        {"word", TVariant::Word(0x1234), Hex("120000003412"), TVariant::Word(0x1234)},
        {"longword", TVariant::LongWord(7), Hex("1300000007000000"), TVariant::LongWord(7)},
        {"error", TVariant::Error(-1), Hex("0a000000ffffffff"), TVariant::Error(-1)},
        {"single", TVariant::Single(1.0f), Hex("040000000000803f"), TVariant::Single(1.0f)},
        {"double", TVariant::Double(1.0), Hex("05000000000000000000f03f"), TVariant::Double(1.0)},
        {"currency", TVariant::Currency(12345), Hex("060000003930000000000000"),
         TVariant::Currency(12345)},
        {"date", TVariant::Date(2.0), Hex("070000000000000000000040"), TVariant::Date(2.0)},
        {"int64", TVariant::Int64(-1), Hex("14000000ffffffffffffffff"), TVariant::Int64(-1)},
        {"decimal", TVariant::Raw(varDecimal, 0), Hex("0e000000"), TVariant::Raw(varDecimal, 0)},
        {"wide string", TVariant::OleStr(QStringLiteral("Ж!")),
         Hex("08000000"
             "02000000"
             "1604"
             "2100"),
         TVariant::OleStr(QStringLiteral("Ж!"))},
        // An ANSI string comes back as the program's own string type.
        {"ansi string", TVariant::AnsiString(QStringLiteral("Ж!")),
         Hex("00010000"
             "02000000"
             "c621"),
         TVariant::UString(QStringLiteral("Ж!"))},
        {"integer array", array,
         Hex("03200000"
             "01000000"
             "00000000"
             "02000000"
             "0c000000"
             "010000000200000003000000"),
         array},
        // Two dimensions: the data block runs the first index fastest.
        {"smallint matrix", matrix,
         Hex("02200000"
             "02000000"
             "00000000"
             "01000000"
             "01000000"
             "03000000"
             "0c000000"
             "0000"
             "0300"
             "0100"
             "0400"
             "0200"
             "0500"),
         matrix},
        {"variant array", mixed,
         Hex("0c200000"
             "01000000"
             "01000000"
             "02000000"
             "08000000"
             "02000000"
             "61006200"
             "01000000"),
         mixed},
    };
    for (const Case &c : cases) {
        const QByteArray bytes = Written([&](auto &h) { h.WriteVariant(c.value); });
        EXPECT_EQ(bytes.toHex(), c.bytes.toHex()) << c.name;
        TBytesStream in(c.bytes);
        TStreamHelper h(in);
        // Results are compared with readBack, which differs from the written value only for the
        // ANSI string.
        EXPECT_TRUE(h.ReadVariant() == c.readBack) << c.name;
        EXPECT_TRUE(h.EOS()) << c.name;
    }
}

TEST(StreamHelper, UnsupportedVariants)
{
    struct Case
    {
        TVariant value;
        QString message;
        QByteArray writtenBefore;
    };
    // The first three types raise before anything is written. UInt64, the program's own string
    // type and by-reference values raise after their type is already in the stream. The message
    // gives the type as four hexadecimal digits, so varInteger with varByRef is 4003.
    const Case cases[] = {
        {TVariant::Raw(varDispatch, 0), "Unsupported variant type: 0009", QByteArray()},
        {TVariant::Raw(varVariant, 0), "Unsupported variant type: 000C", QByteArray()},
        {TVariant::Raw(varUnknown, 0), "Unsupported variant type: 000D", QByteArray()},
        {TVariant::Raw(varUInt64, 0), "Unsupported variant type: 0015", Hex("15000000")},
        {TVariant::UString("x"), "Unsupported variant type: 0102", Hex("02010000")},
        {TVariant::Raw(varInteger | varByRef, 0), "Unsupported variant type: 4003",
         Hex("03400000")},
    };
    for (const Case &c : cases) {
        TBytesStream s;
        try {
            TStreamHelper(s).WriteVariant(c.value);
            ADD_FAILURE() << c.message.toStdString();
        } catch (const Exception &e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_EQ(s.Bytes().toHex(), c.writtenBefore.toHex()) << c.message.toStdString();
        // Reading a stream that holds only such a type raises the same message.
        TBytesStream in(Written([&](auto &h) { h.WriteInt32(c.value.VarType()); }));
        try {
            TStreamHelper(in).ReadVariant();
            ADD_FAILURE() << c.message.toStdString();
        } catch (const Exception &e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// Counts and lengths from a damaged file are refused or fail at the end of the data;
// none of them makes the reader allocate what the count announces.
TEST(StreamHelper, HostileCountsFailWithoutAllocating)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        std::function<void(TStreamHelper &)> read;
    };
    TBytesStream sink;
    // Each case announces more than the bytes that follow, or a negative size. Examples: a string
    // of 0x7fffffff bytes with two present, bounds 0 to 0x7fffffff, a block of 8 bytes for three
    // integers, 1000 dimensions, and bounds 1 to 1000 with one variant present. Every case must
    // end in EReadError.
    const Case cases[] = {
        {"string of 2 GiB",
         Hex("ffffff7f"
             "6162"),
         [](auto &h) { h.ReadString(); }},
        {"filer string of 4 GiB",
         Hex("08ffffffff"
             "61"),
         [](auto &h) { h.ReadFilerString(); }},
        {"wide string of 2 G characters",
         Hex("08000000"
             "ffffff7f"
             "6100"),
         [](auto &h) { h.ReadVariant(); }},
        {"negative wide string",
         Hex("08000000"
             "ffffffff"),
         [](auto &h) { h.ReadVariant(); }},
        {"list of 2 G integers",
         Hex("ffffff7f"
             "01000000"),
         [](auto &h) { h.ReadListInteger(); }},
        {"string list of 2 G lines", Hex("ffffff7f"),
         [](auto &h) {
             TStringList l;
             h.ReadTStrings(l);
         }},
        {"stream of 2^62 bytes",
         Hex("0000000000000040"
             "61"),
         [&](auto &h) { h.ReadStream(sink); }},
        {"negative stream size", Hex("ffffffffffffffff"), [&](auto &h) { h.ReadStream(sink); }},
        {"array of 2^31 elements",
         Hex("03200000"
             "01000000"
             "00000000"
             "ffffff7f"
             "fcffffff"),
         [](auto &h) { h.ReadVariant(); }},
        {"array whose block disagrees with its bounds",
         Hex("03200000"
             "01000000"
             "00000000"
             "02000000"
             "08000000"
             "0000000000000000"),
         [](auto &h) { h.ReadVariant(); }},
        {"array of 0x7fffffff^2 elements",
         Hex("0c200000"
             "02000000"
             "00000000"
             "00000000"
             "feffff7f"
             "feffff7f"),
         [](auto &h) { h.ReadVariant(); }},
        {"array of 1000 dimensions",
         Hex("0c200000"
             "e8030000"),
         [](auto &h) { h.ReadVariant(); }},
        {"array of variants of 2^31 elements",
         Hex("0c200000"
             "01000000"
             "00000000"
             "ffffff7f"
             "01000000"),
         [](auto &h) { h.ReadVariant(); }},
        {"array of 1000 variants holding one",
         Hex("0c200000"
             "01000000"
             "01000000"
             "e8030000"
             "01000000"),
         [](auto &h) { h.ReadVariant(); }},
    };
    for (const Case &c : cases) {
        TBytesStream in(c.bytes);
        TStreamHelper h(in);
        EXPECT_THROW(c.read(h), EReadError) << c.name;
    }

    // Arrays of variant arrays nesting without end stop at a fixed depth.
    QByteArray nested;
    // Each entry is a variant array with one dimension bounded 0 to 0, so its single element is
    // the next entry.
    for (int i = 0; i < 1000; ++i)
        nested += Hex("0c200000"
                      "01000000"
                      "00000000"
                      "00000000");
    TBytesStream in(nested);
    EXPECT_THROW(TStreamHelper(in).ReadVariant(), EReadError);
}

TEST(StringsHelper, FormattedLines)
{
    TStringList list;
    TStringsHelper h(list);
    // %.5d pads 123 to 00123, giving NB100123; each call returns the new line's index.
    EXPECT_EQ(h.AddFmt("%s%s%.5d", {"NB", "1", 123}), 0);
    // %3d right-aligns 7 in three places, %-3s left-aligns "a" and %% gives one percent sign; 42
    // becomes the line's integer object.
    EXPECT_EQ(h.AddObjectFmt("База (код %d) %3d|%-3s|%%", {100123, 7, "a"}, 42), 1);
    EXPECT_EQ(h.AddNameValue(QStringLiteral("Регион"), QStringLiteral("Москва")), 2);
    EXPECT_EQ(list.Strings(0), "NB100123");
    EXPECT_EQ(list.Strings(1), QStringLiteral("База (код 100123)   7|a  |%"));
    EXPECT_EQ(list.IntObject(1), 42);
    EXPECT_EQ(list.Strings(2), QStringLiteral("Регион=Москва"));
    EXPECT_EQ(FormatText("%.2d%.2d?", {1, 34}), "0134?");
    // The precision counts digits only, so -42 gets five digits after its sign.
    EXPECT_EQ(FormatText("%.5d", {-42}), "-00042");
    EXPECT_EQ(FormatText("%d", {std::numeric_limits<qlonglong>::min()}), "-9223372036854775808");
    // A format with more specifiers than arguments raises EConvertError.
    EXPECT_THROW(FormatText("%d %d", {1}), EConvertError);
}
