/*
 * Checks TStringList and the text codecs it uses. The tests cover sorted lists that handle
 * duplicates without regard to case, parsing and writing comma-delimited text with quotes, and
 * name=value lines. They also cover loading lines from raw bytes, where the encoding comes from a
 * byte order mark or from a rule that takes valid UTF-8 as UTF-8 and anything else as
 * Windows-1251. The Win1251 helpers are checked directly for round trips and for characters the
 * code page cannot hold.
 */
#include "Common.Encoding.h"
#include "Common.Exceptions.h"
#include "Common.StringList.h"

#include <gtest/gtest.h>

TEST(StringList, SortedCaseInsensitiveIgnoresDuplicates)
{
    TStringList list;
    list.SetSorted(true);
    // With dupIgnore, an item equal to an existing one apart from case is dropped silently, so
    // "DOC" does not grow the list.
    list.SetDuplicates(TDuplicates::dupIgnore);
    list.Add(QStringLiteral("doc"));
    list.Add(QStringLiteral("Б"));
    list.Add(QStringLiteral("DOC"));
    list.Add(QStringLiteral("а"));
    EXPECT_EQ(list.Count(), 3);
    // The sort ignores case and follows alphabet order, so lowercase а comes before capital Б, and
    // both come after the Latin item.
    EXPECT_EQ(list.ToStringList(), (QStringList {u"doc"_qs, u"а"_qs, u"Б"_qs}));
    // IndexOf on the sorted list also ignores case, so capital А finds the lowercase entry at
    // index 1.
    EXPECT_EQ(list.IndexOf(QStringLiteral("А")), 1);

    list.SetDuplicates(TDuplicates::dupError);
    // Under dupError the same kind of case-folded duplicate raises EListError instead of being
    // dropped.
    EXPECT_THROW(list.Add(QStringLiteral("Doc")), EListError);
}

TEST(StringList, DelimitedTextLooseRules)
{
    struct Case
    {
        QString text;
        QStringList items;
    };
    // A space outside quotes splits items like a comma, and a doubled quote inside quotes stands
    // for one quote. A trailing comma or two commas in a row give an empty item, while blank text
    // gives no items. Everything from the first NUL on is ignored: "a", NUL, " b,c" yields only
    // "a".
    const Case cases[] = {
        {u"a,b,c"_qs, {u"a"_qs, u"b"_qs, u"c"_qs}},
        {u"a b,c"_qs, {u"a"_qs, u"b"_qs, u"c"_qs}},
        {u"\"a b\",\"say \"\"hi\"\"\""_qs, {u"a b"_qs, u"say \"hi\""_qs}},
        {u"a,"_qs, {u"a"_qs, QString()}},
        {u"  "_qs, {}},
        {u"a,,b"_qs, {u"a"_qs, QString(), u"b"_qs}},
        // The text ends at a NUL (this one once made the reading add empty items forever).
        {QStringLiteral("a b").insert(1, QChar(0)) + u",c"_qs, {u"a"_qs}},
        {QString(QChar(0)) + u"x"_qs, {}},
    };
    for (const Case &c : cases) {
        TStringList list;
        list.SetDelimitedText(c.text);
        EXPECT_EQ(list.ToStringList(), c.items) << c.text.toStdString();
    }
}

TEST(StringList, DelimitedTextRoundTripQuotesWhereNeeded)
{
    TStringList list(QStringList {u"plain"_qs, u"with space"_qs, u"q\"uote"_qs});
    // Only items holding a space or a quote get quoted, with inner quotes doubled, so
    // SetDelimitedText reads them back unchanged.
    EXPECT_EQ(list.DelimitedText(), u"plain,\"with space\",\"q\"\"uote\""_qs);
    TStringList back;
    back.SetDelimitedText(list.DelimitedText());
    EXPECT_EQ(back.ToStringList(), list.ToStringList());
}

TEST(StringList, NameValueLines)
{
    TStringList list;
    // The value itself contains '=', but only the first '=' separates the name.
    list.AddNameValue(u"Регион"_qs, u"Москва=центр"_qs);
    EXPECT_EQ(list.Names(0), u"Регион"_qs);
    // The name lookup ignores case, Cyrillic letters included; a name that is not there gives an
    // empty string.
    EXPECT_EQ(list.Values(u"регион"_qs), u"Москва=центр"_qs);
    EXPECT_EQ(list.Values(u"нет"_qs), QString());
}

TEST(StringList, TextFromBytesByByteOrderMark)
{
    const QString expected = u"Папка"_qs;
    // The three samples end their first line with different breaks (CR LF, LF, CR) and carry
    // different marks: none, UTF-8 and UTF-16LE.
    const QByteArray ansi = Win1251::Encode(expected) + "\r\nx";
    const QByteArray utf8 = QByteArray("\xEF\xBB\xBF") + expected.toUtf8() + "\nx";
    const QByteArray utf16 = EncodeText(expected + u"\rx"_qs, TTextEncoding::Utf16LE, true);
    for (const QByteArray &bytes : {ansi, utf8, utf16}) {
        TStringList list;
        // Without an explicit encoding, the leading bytes pick the decoder, and the unmarked
        // sample decodes as Windows-1251.
        list.LoadFromBytes(bytes);
        ASSERT_EQ(list.Count(), 2);
        EXPECT_EQ(list[0], expected);
        EXPECT_EQ(list[1], u"x"_qs);
    }
}

TEST(TextDecoding, Utf8OrAnsiWithoutAMarkTakesValidUtf8AsUtf8AndAnythingElseAsWindows1251)
{
    const QString name = u"Сметы «2024»"_qs;
    struct Case
    {
        const char *what;
        QByteArray bytes;
        QString expected;
    };
    // Valid UTF-8, with or without a mark, decodes as UTF-8. Any sequence that fails strict UTF-8
    // checks (overlong, surrogate, cut short) turns the whole input into Windows-1251, not just
    // the bad bytes, as the last case shows.
    const Case cases[] = {
        {"UTF-8 without a mark", name.toUtf8(), name},
        {"UTF-8 with a mark", "\xEF\xBB\xBF" + name.toUtf8(), name},
        {"Windows-1251", Win1251::Encode(name), name},
        {"ASCII", "Docs\\a.txt", u"Docs\\a.txt"_qs},
        // Broken UTF-8 is no UTF-8: an overlong "/", a surrogate, a cut sequence.
        {"overlong", "a\xC0\xAF", u"aАЇ"_qs},
        {"surrogate", "\xED\xA0\x80", u"н\u00A0Ђ"_qs},
        {"cut", "\xD0", Win1251::Decode("\xD0")},
        {"UTF-8 then a Windows-1251 byte", name.toUtf8() + "\xE0",
         Win1251::Decode(name.toUtf8() + "\xE0")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DecodeText(c.bytes, TTextEncoding::Utf8OrAnsi), c.expected) << c.what;
        // linkname.txt is read by a string list with the same rule.
        TStringList list;
        list.LoadFromBytes(c.bytes, TTextEncoding::Utf8OrAnsi);
        ASSERT_EQ(list.Count(), 1) << c.what;
        EXPECT_EQ(list[0], c.expected) << c.what;
    }
    // Formats that are Windows-1251 without a mark stay so.
    EXPECT_EQ(DecodeText(name.toUtf8(), TTextEncoding::Ansi), Win1251::Decode(name.toUtf8()));
    EXPECT_EQ(DecodeText(name.toUtf8(), TTextEncoding::Utf8), name);
}

TEST(Win1251Codec, RoundTripAndUnmappable)
{
    const QString text = u"Ворно-Велта №1 ёЁ"_qs;
    EXPECT_EQ(Win1251::Decode(Win1251::Encode(text)), text);
    // The euro sign has a byte of its own in this code page; a character outside it becomes '?',
    // and CanEncode reports false for it.
    EXPECT_EQ(Win1251::Encode(u"€"_qs), QByteArray("\x88"));
    EXPECT_EQ(Win1251::Encode(u"中"_qs), QByteArray("?"));
    EXPECT_FALSE(Win1251::CanEncode(u"中"_qs));
}
