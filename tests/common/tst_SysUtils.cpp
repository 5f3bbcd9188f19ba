/*
 * Tests the shared system utilities. Covered are ownership guards and the reference-counted
 * TSharedPtr, and version data read from executables that BuildPe writes on the fly. The string
 * helpers are tested for search, replacement, escaping, path joining, ISO 8601 parsing and code
 * page conversion. Folder, file, registry and command-line queries are also tested. TTracked
 * counts live instances through an int owned by each test, so a test can see exactly when a guard
 * deletes its object. Tests that touch folders or the registry first create a TSandbox, and the
 * special-folder test shows that lookups then return its directories.
 */
#include "Common.SysUtils.h"

#include "CommandLine.h"
#include "PeWriter.h"
#include "Sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Counts its living instances, to see exactly when guards free it.
class TTracked
{
public:
    // Keeps a reference to the caller's counter, so the counter must outlive every instance. The
    // destructor is virtual, so deleting through a base pointer still decrements it.
    explicit TTracked(int &alive) : FAlive(alive) { ++FAlive; }
    virtual ~TTracked() { --FAlive; }

private:
    int &FAlive;
};

// Has a dynamic class distinct from its base and its own ToString, which the SharedPtr ToString
// test relies on.
class TNamed : public TTracked
{
public:
    using TTracked::TTracked;
    QString ToString() const { return QStringLiteral("named object"); }
};

} // namespace

// ---------------------------------------------------------------------------------------
// Ownership

TEST(AutoDestroy, FreesWithTheLastReference)
{
    int alive = 0;
    {
        // AutoDestroy takes ownership; the returned reference-counted guard deletes the object
        // when its last copy goes.
        IObjectDestroyerPtr guard = AutoDestroy(new TTracked(alive));
        EXPECT_EQ(alive, 1);
        IObjectDestroyerPtr second = guard;
        // Of two references one is dropped, and the object stays alive until second leaves the
        // scope.
        guard.reset();
        EXPECT_EQ(alive, 1);
        EXPECT_NE(second->GetObject(), nullptr);
    }
    EXPECT_EQ(alive, 0);

    TStringUtils *utils = new TStringUtils;
    // The member form wraps the object itself; guard is its only reference, so the object is freed
    // when guard goes at the end of the test.
    IObjectDestroyerPtr guard = utils->AutoDestroy();
    EXPECT_EQ(guard->GetObject(), utils);
}

TEST(ScopedObjectGuard, FreesTheObjectAndClearsTheSlotAtTheEndOfTheScope)
{
    int alive = 0;
    TTracked *object = new TTracked(alive);
    {
        // The guard takes the pointer variable itself: at the end of the scope it deletes the
        // object and sets that variable to nullptr.
        TScopedObjectGuard<TTracked> guard(object);
        EXPECT_EQ(guard.GetObject(), object);
        // Asked for IObjectDestroyer, the guard answers with itself.
        EXPECT_EQ(guard.QueryInterface<IObjectDestroyer>(), &guard);
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(object, nullptr);

    // Released, the object stays with its owner.
    TTracked *kept = new TTracked(alive);
    TTracked *slot = kept;
    {
        TScopedObjectGuard<TTracked> guard(slot);
        // ReleaseObject returns the pointer and nulls the slot, so the guard deletes nothing at
        // the end of the scope.
        EXPECT_EQ(guard.ReleaseObject(), kept);
        EXPECT_EQ(slot, nullptr);
    }
    EXPECT_EQ(alive, 1);
    delete kept;
}

TEST(ScopedObjectGuard, ASecondReferenceOrAnotherInterfaceIsAProgrammingError)
{
    int alive = 0;
    TTracked *object = new TTracked(alive);
    TScopedObjectGuard<TTracked> guard(object);
    {
        // A guard on the stack lends out at most one IObjectDestroyer reference at a time, and
        // ReferenceCount tracks it.
        IObjectDestroyerPtr first = guard.Reference();
        EXPECT_EQ(first->GetObject(), object);
        EXPECT_EQ(guard.ReferenceCount(), 1);
        try {
            // A second Reference while one is held fails an assertion with EAssertionFailed and
            // leaves the count at 1.
            guard.Reference();
            ADD_FAILURE() << "a second reference was given";
        } catch (const EAssertionFailed &e) {
            EXPECT_EQ(e.Message(),
                      u"Нафиг две ссылки на один и тот же объект, сидящий на стеке?? "
                      u"Хотим стек порушить? (lib\\Common\\Common.SysUtils, "
                      u"line 3386)"_qs);
        }
        EXPECT_EQ(guard.ReferenceCount(), 1);
    }
    // The reference gone, the guard may be lent again; dropping it frees nothing.
    EXPECT_EQ(guard.ReferenceCount(), 0);
    // Once the lent reference is gone, Reference works again, and dropping that temporary does not
    // delete the object; the guard still owns it.
    EXPECT_EQ(guard.Reference()->GetObject(), object);
    EXPECT_EQ(alive, 1);

    try {
        // Any interface other than IObjectDestroyer fails an assertion instead of returning null.
        guard.QueryInterface<TStringUtils>();
        ADD_FAILURE() << "the guard answered for another interface";
    } catch (const EAssertionFailed &e) {
        EXPECT_EQ(e.Message(), u"Assertion failure (lib\\Common\\Common.SysUtils, line 3380)"_qs);
    }
    EXPECT_EQ(alive, 1);
}

TEST(SharedPtr, CopiesShareOneGuard)
{
    int alive = 0;
    {
        // A raw pointer starts a new shared guard with a use count of 1.
        TSharedPtr<TTracked> a = new TTracked(alive);
        EXPECT_EQ(alive, 1);
        {
            TSharedPtr<TTracked> b = a;
            TSharedPtr<TTracked> c;
            c = b;
            // Copy construction and copy assignment both join the one guard, so a, b and c give a
            // count of 3.
            EXPECT_EQ(a.UseCount(), 3);
            EXPECT_EQ(c.Value(), a.Value());
        }
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);

    // Create(nullptr) gives a pointer that is null with a use count of 0, like Null().
    TSharedPtr<TTracked> empty = TSharedPtr<TTracked>::Create(nullptr);
    EXPECT_TRUE(empty.IsNull());
    EXPECT_EQ(empty.Value(), nullptr);
    EXPECT_EQ(empty.UseCount(), 0);
    EXPECT_TRUE(TSharedPtr<TTracked>::Null().IsNull());
}

TEST(SharedPtr, UnwrapGivesUpOwnership)
{
    int alive = 0;
    TTracked *raw = nullptr;
    {
        TSharedPtr<TTracked> a = new TTracked(alive);
        TSharedPtr<TTracked> b = a;
        // Unwrap detaches the object from the shared guard, so no copy deletes it; the caller now
        // owns raw.
        raw = a.Unwrap();
        EXPECT_TRUE(a.IsNull());
        // The shared guard forgot the object: the other copy holds nothing either.
        EXPECT_TRUE(b.IsNull());
        EXPECT_EQ(b.Unwrap(), nullptr);
    }
    EXPECT_EQ(alive, 1);
    delete raw;
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(TSharedPtr<TTracked>().Unwrap(), nullptr);
}

TEST(SharedPtr, ToString)
{
    int alive = 0;
    // An empty pointer prints as "null".
    EXPECT_EQ(TSharedPtr<TNamed>().ToString(), u"null"_qs);
    EXPECT_EQ(TSharedPtr<TNamed>(new TNamed(alive)).ToString(), u"named object"_qs);
    // Without a text form of its own an object is named by its (dynamic) class.
    TSharedPtr<TTracked> p(new TNamed(alive));
    // Through the declared type TTracked, which has no ToString, the text falls back to the
    // dynamic class name; endsWith allows for a prefix such as a namespace.
    EXPECT_TRUE(p.ToString().endsWith(u"TNamed"_qs)) << p.ToString().toStdString();
    p = TSharedPtr<TTracked>();
    // Resetting p deleted its TNamed, and the earlier temporary pointer already freed its own, so
    // the count is 0.
    EXPECT_EQ(alive, 0);
}

// ---------------------------------------------------------------------------------------
// Versions

TEST(DigitalFileVersionInfo, ComparesLexicographically)
{
    using V = TDigitalFileVersionInfo;
    const struct
    {
        V a, b;
        int order; // sign of a compared with b
    } cases[] = {
        {{2, 0, 0, 0}, {1, 5, 0, 0}, 1},    {{1, 5, 0, 0}, {2, 0, 0, 0}, -1},
        {{1, 10, 0, 0}, {1, 9, 99, 99}, 1}, {{1, 2, 3, 4}, {1, 2, 3, 5}, -1},
        {{1, 2, 4, 0}, {1, 2, 3, 9}, 1},    {{6, 1, 2, 3}, {6, 1, 2, 3}, 0},
        {{0, 0, 0, 0}, {0, 0, 0, 1}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.a.FullVerAsString() + u" vs "_qs + c.b.FullVerAsString()).toStdString());
        EXPECT_EQ(c.a < c.b, c.order < 0);
        EXPECT_EQ(c.a > c.b, c.order > 0);
        EXPECT_EQ(c.a == c.b, c.order == 0);
        EXPECT_EQ(c.a >= c.b, !(c.a < c.b));
    }
    const V v {6, 2, 15, 1234};
    // The short form leaves out the fourth number.
    EXPECT_EQ(v.ShortVerAsString(), u"6.2.15"_qs);
    EXPECT_EQ(v.FullVerAsString(), u"6.2.15.1234"_qs);
}

TEST(FileVersionInfo, ReadsTheClientProgramFile)
{
    TSandbox sandbox;
    TPeImage pe;
    pe.Major = 6;
    pe.Minor = 3;
    // 65535 is the largest value of a 16-bit part, so the test checks that the top value survives
    // the round trip.
    pe.Release = 65535;
    pe.Build = 7;
    // Language 0x0419 and code page 0x04E3 written as hex make the key "041904E3" of the first
    // string table, which the reader consults first.
    pe.Translation = TPeTranslation {0x0419, 0x04E3};
    pe.StringTables = {{u"041904E3"_qs,
                        {{u"CompanyName"_qs, u"Ворно"_qs},
                         {u"LegalCopyright"_qs, u"(c) Ворно"_qs},
                         {u"Comments"_qs, QString()}}},
                       {u"040904E4"_qs,
                        {{u"ProductName"_qs, u"Velta"_qs},
                         {u"CompanyName"_qs, u"Vorno"_qs},
                         {u"Comments"_qs, u"english comment"_qs}}}};
    const QString path = WriteBytes(sandbox.Path(u"VVelta.exe"_qs), BuildPe(pe));

    TFileVersionInfo info;
    info.ReadFromFile(path);
    // LanguageInfo holds the key taken from the translation entry.
    EXPECT_EQ(info.LanguageInfo, u"041904E3"_qs);
    EXPECT_EQ(info.DigitalFileVersion, (TDigitalFileVersionInfo {6, 3, 65535, 7}));
    EXPECT_EQ(info.FileVersion, u"6.3.65535.7"_qs);
    EXPECT_EQ(info.CompanyName, u"Ворно"_qs); // the translation's table comes first
    EXPECT_EQ(info.LegalCopyRight, u"(c) Ворно"_qs);
    EXPECT_EQ(info.ProductName, u"Velta"_qs); // missing there: the default table
    EXPECT_EQ(info.Comments, u"english comment"_qs); // empty there counts as missing
    EXPECT_EQ(info.FileDescription, u"n/a"_qs); // in neither
    EXPECT_EQ(info.OriginalFileName, u"n/a"_qs);
    EXPECT_EQ(info.FileSize, QFileInfo(path).size());
    EXPECT_EQ(info.ModifiedDate, QFileInfo(path).lastModified());
    // ReadFromFile leaves CRC at 0.
    EXPECT_EQ(info.CRC, 0);

    // FromFile reads only the numeric version.
    EXPECT_EQ(TDigitalFileVersionInfo::FromFile(path), (TDigitalFileVersionInfo {6, 3, 65535, 7}));
}

TEST(FileVersionInfo, DefaultLanguageKey)
{
    TSandbox sandbox;
    const struct
    {
        const char *what;
        std::optional<QByteArray> translation;
    } cases[] = {{"no translation entry", std::nullopt},
                 {"translation shorter than 4 bytes", QByteArray("\x19\x04\xE3", 3)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TPeImage pe;
        pe.Major = 1;
        pe.RawTranslation = c.translation;
        pe.StringTables = {{u"041904E3"_qs, {{u"ProductName"_qs, u"Russian"_qs}}},
                           {u"040904E4"_qs, {{u"ProductName"_qs, u"Default"_qs}}}};
        const QString path = WriteBytes(sandbox.Path(u"a.exe"_qs), BuildPe(pe));
        TFileVersionInfo info;
        info.ReadFromFile(path);
        EXPECT_EQ(info.LanguageInfo, QString());
        // With no key, the 041904E3 table is not consulted: ProductName comes from 040904E4, and
        // CompanyName, absent there, is "n/a". The fixed version numbers are still read.
        EXPECT_EQ(info.ProductName, u"Default"_qs);
        EXPECT_EQ(info.CompanyName, u"n/a"_qs);
        EXPECT_EQ(info.DigitalFileVersion.Major, 1);
    }
}

TEST(FileVersionInfo, NothingWithoutVersionInformation)
{
    TSandbox sandbox;
    // Three inputs without version data: an executable without a resource, a text file and a
    // missing path.
    const QString noVersion = WritePeWithoutVersion(sandbox.Path(u"plain.exe"_qs));
    const QString text = sandbox.WriteFile(u"text.exe"_qs, "just text");
    for (const QString &path : {noVersion, text, sandbox.Path(u"missing.exe"_qs)}) {
        SCOPED_TRACE(path.toStdString());
        TFileVersionInfo info;
        // Stale values are set first to show that ReadFromFile clears every field even when it
        // finds nothing.
        info.CompanyName = u"stale"_qs;
        info.FileSize = 99;
        info.ReadFromFile(path);
        EXPECT_EQ(info.CompanyName, QString());
        EXPECT_EQ(info.FileVersion, QString());
        EXPECT_EQ(info.FileSize, 0);
        EXPECT_FALSE(info.ModifiedDate.isValid());
        EXPECT_EQ(info.DigitalFileVersion, TDigitalFileVersionInfo());
        EXPECT_EQ(TDigitalFileVersionInfo::FromFile(path).FullVerAsString(), u"0.0.0.0"_qs);
    }
}

// ---------------------------------------------------------------------------------------
// String routines

TEST(SysUtils, NewGUIDString)
{
    // The braced form is upper-case hex in 8-4-4-4-12 groups; the bare form is 32 hex digits with
    // no dashes.
    const QRegularExpression braces(
        u"^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"_qs);
    const QRegularExpression bare(u"^[0-9A-F]{32}$"_qs);
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString a = NewGUIDString(true);
        const QString b = NewGUIDString(false);
        EXPECT_TRUE(braces.match(a).hasMatch()) << a.toStdString();
        EXPECT_TRUE(bare.match(b).hasMatch()) << b.toStdString();
        seen << a << b;
    }
    // 100 distinct values from 50 rounds: no call repeats another.
    EXPECT_EQ(seen.size(), 100);
}

TEST(SysUtils, IsEmptyString)
{
    const struct
    {
        QString s;
        bool trim, empty;
    } cases[] = {
        {QString(), false, true},
        {QString(), true, true},
        {u" \t\r\n"_qs, true, true},
        {u" \t\r\n"_qs, false, false},
        {QString(QChar(0)) + u" "_qs, true, true},
        {u"\u00A0"_qs, true, false}, // no-break space is text
        {u" x "_qs, true, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsEmptyString(c.s, c.trim), c.empty) << c.s.toStdString() << c.trim;
}

TEST(SysUtils, EscapeControlCharsKeepsANameToOneLine)
{
    const struct
    {
        QString text;
        qsizetype max;
        QString shown;
    } cases[] = {
        {u"Сметы 2024.xml"_qs, -1, u"Сметы 2024.xml"_qs},
        {u"a\nЭкспресс установка завершена."_qs, -1, u"a\\nЭкспресс установка завершена."_qs},
        {u"cr\rlf\r\ntab\t"_qs, -1, u"cr\\rlf\\r\\ntab\\t"_qs},
        {u"esc\x1B[31mred"_qs, -1, u"esc\\x1B[31mred"_qs},
        {QString(QChar(0)) + u"\x7F\u0085"_qs, -1, u"\\x00\\x7F\\x85"_qs},
        {u"line\u2028sep\u202Eevil"_qs, -1, u"line\\u2028sep\\u202Eevil"_qs},
        // A backslash is a character of Windows names, shown as it is.
        {u"C:\\dir\\x41"_qs, -1, u"C:\\dir\\x41"_qs},
        {u"abcdef"_qs, 6, u"abcdef"_qs},
        {u"abcdefg"_qs, 6, u"abcde…"_qs},
        {u"\n\n\n\n"_qs, 5, u"\\n\\n…"_qs},
        // The cut never leaves half a character.
        {u"abcd\U0001F600xyz"_qs, 6, u"abcd…"_qs},
    };
    for (const auto &c : cases) {
        const QString shown =
            c.max < 0 ? EscapeControlChars(c.text) : EscapeControlChars(c.text, c.max);
        EXPECT_EQ(shown, c.shown) << c.text.toStdString();
        // No raw control character or DEL may be left in the output.
        for (const QChar ch : shown)
            EXPECT_FALSE(ch.unicode() < 0x20 || ch.unicode() == 0x7F) << shown.toStdString();
    }
    // A flood is read only up to its cut.
    const QString flood(50 * 1024 * 1024, u'\n');
    // Escaped in full, the text would be twice its 50 MiB length; the result is exactly the
    // 200-character cap.
    EXPECT_EQ(EscapeControlChars(flood, 200).size(), 200);
}

TEST(SysUtils, IndexOfStrAndPosText)
{
    const QStringList values {u"Alpha"_qs, u"Ёлка"_qs, u"alpha"_qs, QString()};
    // IndexOfStr returns the first match, and a true third argument makes it case-sensitive:
    // "alpha" matches index 0 ignoring case and index 2 with case. Cyrillic letters fold too, and
    // a null string matches the null item.
    EXPECT_EQ(IndexOfStr(u"alpha"_qs, values, false), 0);
    EXPECT_EQ(IndexOfStr(u"alpha"_qs, values, true), 2);
    EXPECT_EQ(IndexOfStr(u"ёЛКА"_qs, values, false), 1);
    EXPECT_EQ(IndexOfStr(u"ёЛКА"_qs, values, true), -1);
    EXPECT_EQ(IndexOfStr(QString(), values, true), 3);
    EXPECT_EQ(IndexOfStr(u"beta"_qs, values, false), -1);
    EXPECT_EQ(IndexOfStr(u"x"_qs, {}, false), -1);

    const struct
    {
        QString sub, s;
        int pos;
    } cases[] = {
        {u"ПАПКА"_qs, u"Моя папка"_qs, 5},
        {u"b"_qs, u"abcB"_qs, 2},
        {u"x"_qs, u"abc"_qs, 0},
        {QString(), u"abc"_qs, 0},
        {u"abcd"_qs, u"abc"_qs, 0}, // a letter that grows when upper-cased must not shift positions
        {u"X"_qs, u"ßx"_qs, 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PosText(c.sub, c.s), c.pos) << c.sub.toStdString() << " in " << c.s.toStdString();
}

TEST(SysUtils, StringReplaceFast)
{
    const auto all = TReplaceFlags(TReplaceFlag::rfReplaceAll);
    const auto first = TReplaceFlags();
    const auto allCase = TReplaceFlag::rfReplaceAll | TReplaceFlag::rfIgnoreCase;
    const auto firstCase = TReplaceFlags(TReplaceFlag::rfIgnoreCase);
    // Without rfReplaceAll only the first match is replaced, and rfIgnoreCase makes matching
    // ignore case, Cyrillic included. Matches do not overlap and inserted text is not searched
    // again: "aaaa" with "aa" to "b" gives "bb", and "aaa" with "aa" to "aaa" gives "aaaa". An
    // empty or too-long search string leaves the input as it is, and "ß" is never matched as "SS".
    const struct
    {
        QString s, from, to;
        TReplaceFlags flags;
        QString result;
    } cases[] = {
        {u"a\\b\\c"_qs, u"\\"_qs, u"/"_qs, all, u"a/b/c"_qs},
        {u"a\\b\\c"_qs, u"\\"_qs, u"/"_qs, first, u"a/b\\c"_qs},
        {u"aXbx"_qs, u"x"_qs, u"-"_qs, allCase, u"a-b-"_qs},
        {u"aXbx"_qs, u"x"_qs, u"-"_qs, all, u"aXb-"_qs},
        {u"мама мыла раму"_qs, u"МА"_qs, u"ПА"_qs, allCase, u"ПАПА мыла раму"_qs},
        {u"мама мыла раму"_qs, u"МА"_qs, u"ПА"_qs, all, u"мама мыла раму"_qs},
        {u"мама мыла раму"_qs, u"РАМУ"_qs, u"окно"_qs, firstCase, u"мама мыла окно"_qs},
        {u"one two one"_qs, u"one"_qs, u"1"_qs, first, u"1 two one"_qs},
        {u"aaaa"_qs, u"aa"_qs, u"b"_qs, all, u"bb"_qs},
        {u"aaa"_qs, u"aa"_qs, u"aaa"_qs, all, u"aaaa"_qs},
        {u"abc"_qs, QString(), u"x"_qs, all, u"abc"_qs},
        {u"abc"_qs, u"abcd"_qs, u"x"_qs, all, u"abc"_qs},
        {u"abc"_qs, u"b"_qs, QString(), all, u"ac"_qs},
        {QString(), u"a"_qs, u"b"_qs, all, QString()},
        {u"Straße STRASSE"_qs, u"E"_qs, u"e"_qs, allCase, u"Straße STRASSe"_qs},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(StringReplaceFast(c.s, c.from, c.to, c.flags), c.result)
            << c.s.toStdString() << " / " << c.from.toStdString();
    }
    // Long inputs go through the growing buffer many times.
    const QString big = QString(u"ab"_qs).repeated(5000);
    // 5000 replacements, each turning 1 character into 3, make the result 20000 characters long.
    EXPECT_EQ(StringReplaceFast(big, u"b"_qs, u"xyz"_qs, all), QString(u"axyz"_qs).repeated(5000));
}

TEST(SysUtils, FastStringBufferGrowsByDoublingAndRefusesHalfUnits)
{
    TFastStringBuffer buffer;
    // The capacity becomes the larger of twice the old one and the length needed, and the first
    // growth gives 10: 0 to 10 for 3 characters, 10 to 20 for 11, 20 to 61 for 61, 61 to 122 for
    // 62.
    EXPECT_EQ(buffer.Capacity(), 0);
    buffer.Append(u"abc"_qs);
    EXPECT_EQ(buffer.Capacity(), 10);
    buffer.Append(u"defghijk"_qs); // 11 needed: doubled to 20
    EXPECT_EQ(buffer.Capacity(), 20);
    buffer.Append(QString(50, u'z')); // 61 needed: more than double
    EXPECT_EQ(buffer.Capacity(), 61);
    buffer.Append(u'!');
    EXPECT_EQ(buffer.Capacity(), 122);
    EXPECT_EQ(buffer.Length(), 62);
    EXPECT_EQ(buffer.ToString(), u"abcdefghijk"_qs + QString(50, u'z') + u"!"_qs);

    const char16_t units[] = {u'Ж', u'ы'};
    // AppendBytes takes a byte count, so 4 bytes are the two UTF-16 units.
    buffer.AppendBytes(units, 4);
    EXPECT_TRUE(buffer.ToString().endsWith(u"!Жы"_qs));
    try {
        // 3 bytes would leave half a unit: the call raises and appends nothing, so the length
        // stays 64.
        buffer.AppendBytes(units, 3);
        FAIL() << "an odd byte count was accepted";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"Добавить можно только кратное 2 число байт"_qs);
    }
    EXPECT_EQ(buffer.Length(), 64);
}

TEST(SysUtils, JoinPath)
{
    const struct
    {
        QStringList parts;
        QChar sep;
        QString result;
    } cases[] = {
        {{u"C:\\a\\"_qs, u"\\b"_qs}, u'\\', u"C:\\a\\b"_qs},
        {{u"C:\\a"_qs, u"b"_qs}, u'\\', u"C:\\a\\b"_qs},
        {{u"C:\\a\\"_qs, u"b"_qs}, u'\\', u"C:\\a\\b"_qs},
        {{u"C:\\a"_qs, u"\\b"_qs}, u'\\', u"C:\\a\\b"_qs},
        {{QString(), u"b\\c"_qs}, u'\\', u"b\\c"_qs},
        {{QString(), u"\\b"_qs}, u'\\', u"\\b"_qs},
        {{u"a"_qs, QString()}, u'\\', u"a"_qs},
        {{u"a\\"_qs, u"\\\\b"_qs}, u'\\', u"a\\\\b"_qs}, // two leading separators leave one extra
        {{u"a"_qs, QString(), u"b"_qs, u"c/"_qs, u"/d"_qs}, u'/', u"a/b/c/d"_qs},
        {{u"http://host/"_qs, u"/dav/"_qs, u"file"_qs}, u'/', u"http://host/dav/file"_qs},
        {{u"/"_qs, u"/etc"_qs}, u'/', u"/etc"_qs},
        {{}, u'/', QString()},
        {{u"only"_qs}, u'/', u"only"_qs},
    };
    for (const auto &c : cases)
        EXPECT_EQ(JoinPath(c.parts, c.sep), c.result) << c.parts.join(u'|').toStdString();
    EXPECT_EQ(JoinPath(u"a\\"_qs, u"\\b"_qs, u'\\'), u"a\\b"_qs);
    // The two-string form uses '/' when no separator is given.
    EXPECT_EQ(JoinPath(u"/home/u"_qs, u"x"_qs), u"/home/u/x"_qs);
}

TEST(SysUtils, ISO8601Reader)
{
    const auto dt = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
    };
    const struct
    {
        QString text;
        bool ok;
        // Accepted are the extended and basic forms, a space in place of T, minutes without
        // seconds, and a year alone. Fractions of a second are dropped. A ±hh:mm offset is read
        // but not applied, so both offsets give the same local 10:20:30. A Z, any other suffix, a
        // bare dot, an offset without a colon or without minutes, a one-digit day, a two-digit
        // year and empty text all give false.
        QDateTime value;
    } cases[] = {
        {u"2024-03-15T10:20:30+03:00"_qs, true, dt(2024, 3, 15, 10, 20, 30)},
        {u"2024-03-15T10:20:30-11:30"_qs, true, dt(2024, 3, 15, 10, 20, 30)},
        {u"2024-03-15"_qs, true, dt(2024, 3, 15)},
        {u"2024-03-15T10:20:30.123"_qs, true, dt(2024, 3, 15, 10, 20, 30)},
        {u"2024-03-15T10:20:30.5+01:00"_qs, true, dt(2024, 3, 15, 10, 20, 30)},
        {u"20240315T102030"_qs, true, dt(2024, 3, 15, 10, 20, 30)},
        {u"2024-03-15 10:20"_qs, true, dt(2024, 3, 15, 10, 20)},
        {u"2024"_qs, true, dt(2024, 1, 1)},
        {u"2024-03-15T10:20:30Z"_qs, false, {}},
        {u"2024-03-15T10:20:30X"_qs, false, {}},
        {u"2024-03-15T10:20:30."_qs, false, {}},
        {u"2024-03-15T10:20:30+03"_qs, false, {}},
        {u"2024-03-15T10:20:30+0300"_qs, false, {}},
        {u"2024-03-1"_qs, false, {}}, // the day needs two characters
        {u"24"_qs, false, {}},
        {u"no digits"_qs, false, {}},
        {QString(), false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QDateTime value;
        // Try returns false for text it cannot read, but it raises for text it reads yet does not
        // support or cannot convert, as the cases below show.
        EXPECT_EQ(TryISO8601ToDateTime(c.text, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
        const QDateTime fallback = dt(1999, 12, 31);
        // The Def form returns the fallback exactly where Try returns false.
        EXPECT_EQ(ISO8601ToDateTimeDef(c.text, fallback), c.ok ? c.value : fallback);
    }

    // Any text with a duration designator P raises in both functions instead of returning false.
    for (const QString &duration : {u"P1D"_qs, u"2024-03-15P"_qs, u"PT10M"_qs}) {
        QDateTime value;
        try {
            TryISO8601ToDateTime(duration, value);
            ADD_FAILURE() << "a duration was read: " << duration.toStdString();
        } catch (const Exception &e) {
            EXPECT_EQ(e.Message(), u"Не поддерживаются промежутки времени"_qs);
        }
        EXPECT_THROW(ISO8601ToDateTimeDef(duration, QDateTime()), Exception);
    }
    QDateTime value;
    // Values that are well formed but impossible raise EConvertError: month 13, 29 February of a
    // non-leap year, hour 24 and year 0.
    EXPECT_THROW(TryISO8601ToDateTime(u"2024-13-01"_qs, value), EConvertError);
    EXPECT_THROW(TryISO8601ToDateTime(u"2023-02-29"_qs, value), EConvertError);
    EXPECT_THROW(TryISO8601ToDateTime(u"2024-01-01T24:00:00"_qs, value), EConvertError);
    EXPECT_THROW(TryISO8601ToDateTime(u"0000-01-01"_qs, value), EConvertError);
}

// ---------------------------------------------------------------------------------------
// TStringUtils

TEST(StringUtils, JoinSkipsEmptyItems)
{
    const QStringList items {QString(), u"a"_qs, QString(), u"b"_qs, u"c"_qs, QString()};
    // Empty items are skipped, so no separators are doubled; an all-empty or empty list gives an
    // empty string.
    EXPECT_EQ(TStringUtils::Join(items, u", "_qs), u"a, b, c"_qs);
    EXPECT_EQ(TStringUtils::Join({QString(), QString()}, u";"_qs), QString());
    EXPECT_EQ(TStringUtils::Join({}, u";"_qs), QString());
    // The range form takes a start and a count: (1, 3) covers items 1 to 3 and gives "a+b". A
    // negative start uses up part of the count, so (-5, 7) covers only items 0 and 1. A count past
    // the end is clamped, and a zero count or a start past the end gives an empty string.
    EXPECT_EQ(TStringUtils::Join(items, 1, 3, u"+"_qs), u"a+b"_qs);
    EXPECT_EQ(TStringUtils::Join(items, -5, 7, u"+"_qs), u"a"_qs); // from 0 to 1
    EXPECT_EQ(TStringUtils::Join(items, 3, 100, u"+"_qs), u"b+c"_qs);
    EXPECT_EQ(TStringUtils::Join(items, 4, 0, u"+"_qs), QString());
    EXPECT_EQ(TStringUtils::Join(items, 10, 2, u"+"_qs), QString());
}

TEST(StringUtils, OemConversion)
{
    // "Привет, мир!" in Windows-1251 and in code page 866.
    const QByteArray ansi = Win1251::Encode(u"Привет, мир! Ёё"_qs);
    const QByteArray oem("\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0! \xF0\xF1");
    // The conversion is byte for byte in both directions, so the lengths match.
    EXPECT_EQ(TStringUtils::CharToOemA(ansi), oem);
    EXPECT_EQ(TStringUtils::OemToCharA(oem), ansi);
    // Characters that code page 866 lacks become "?", the length stays.
    const QByteArray euro = Win1251::Encode(u"a€b"_qs);
    EXPECT_EQ(TStringUtils::CharToOemA(euro), QByteArray("a?b"));
}

// Compare orders stored bytes as their decoded text would be ordered, which for
// Cyrillic is not the order of the bytes themselves ("Ё" is 0xA8, "А" 0xC0).
TEST(StringUtils, Win1251CompareOrdersAsTheDecodedText)
{
    const QList<QByteArray> stored = {
        "",     "a",        "ab",   "b",     "\xa8",  "\xb8",
        "\xc0", "\xe0\xff", "\x98", "\x88x", "a\xc0", QByteArray("\0z", 2),
    };
    QStringList texts = {u"\u4e2d"_qs, u"a\uFFFD"_qs, u"\u0451\u0451"_qs};
    // The texts compared against include characters outside Windows-1251 and the decoded form of
    // every stored value, so equal and prefix pairs are covered.
    for (const QByteArray &b : stored)
        texts.append(Win1251::Decode(b));
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const QByteArray &b : stored) {
        for (const QString &t : texts) {
            // Only the sign is compared; the magnitudes of the two results may differ.
            EXPECT_EQ(sign(Win1251::Compare(b, t)), sign(QString::compare(Win1251::Decode(b), t)))
                << b.toHex().constData() << " / " << t.toStdString();
        }
    }
}

TEST(StringUtils, CharactersAndAffixes)
{
    // Only ASCII digits count, plus '-' when the second argument is true; '+' and other scripts'
    // digits never do.
    for (char c = '0'; c <= '9'; ++c) {
        EXPECT_TRUE(TStringUtils::CharIsNumeric(c, false));
        EXPECT_TRUE(TStringUtils::CharIsNumeric(QChar(c), false));
    }
    EXPECT_FALSE(TStringUtils::CharIsNumeric('-', false));
    EXPECT_TRUE(TStringUtils::CharIsNumeric('-', true));
    EXPECT_TRUE(TStringUtils::CharIsNumeric(u'-', true));
    EXPECT_FALSE(TStringUtils::CharIsNumeric(QChar(u'٣'), true)); // other digits do not count
    EXPECT_FALSE(TStringUtils::CharIsNumeric('+', true));

    // Padding is added on the left up to the given length; a longer string is not shortened.
    EXPECT_EQ(TStringUtils::AddLeadingChars(u"7"_qs, 3, u'0'), u"007"_qs);
    EXPECT_EQ(TStringUtils::AddLeadingChars(u"1234"_qs, 3, u'0'), u"1234"_qs);
    EXPECT_EQ(TStringUtils::AddLeadingChars(QByteArray("ab"), 4, ' '), QByteArray("  ab"));

    // DropLastChar and DropFirstChar remove a single matching character, not every repeat, and
    // DropFirstStr matches with case. AddFirstStr and AddLastChar add only what is missing, and
    // AddLastChar leaves an empty string empty.
    EXPECT_EQ(TStringUtils::DropLastChar(u"a\\\\"_qs, u'\\'), u"a\\"_qs);
    EXPECT_EQ(TStringUtils::DropLastChar(u"a"_qs, u'\\'), u"a"_qs);
    EXPECT_EQ(TStringUtils::DropLastChar(QString(), u'\\'), QString());
    EXPECT_EQ(TStringUtils::DropFirstChar(u"//a"_qs, u'/'), u"/a"_qs);
    EXPECT_EQ(TStringUtils::DropFirstStr(u"http://x"_qs, u"http://"_qs), u"x"_qs);
    EXPECT_EQ(TStringUtils::DropFirstStr(u"HTTP://x"_qs, u"http://"_qs), u"HTTP://x"_qs);
    EXPECT_EQ(TStringUtils::AddFirstStr(u"x"_qs, u"http://"_qs), u"http://x"_qs);
    EXPECT_EQ(TStringUtils::AddFirstStr(u"http://x"_qs, u"http://"_qs), u"http://x"_qs);
    EXPECT_EQ(TStringUtils::AddLastChar(QString(), u'\\'), QString());
    EXPECT_EQ(TStringUtils::AddLastChar(u"C:"_qs, u'\\'), u"C:\\"_qs);
    EXPECT_EQ(TStringUtils::AddLastChar(u"C:\\"_qs, u'\\'), u"C:\\"_qs);
}

// ---------------------------------------------------------------------------------------
// Folders, files, system information

TEST(SysUtils, SpecialFoldersInASandbox)
{
    TSandbox sandbox;
    // Only the temp folder comes back with a trailing '/'.
    EXPECT_EQ(GetTempFolder(), sandbox.TempDir() + u'/');
    EXPECT_EQ(GetMyDocumentsFolder(), sandbox.DocumentsDir());
    EXPECT_EQ(GetAppDataFolder(), sandbox.DataHome());
    EXPECT_EQ(GetCommonAppDataFolder(), sandbox.DataDir());
    EXPECT_EQ(GetSpecialFolder(CSIDL_DESKTOPDIRECTORY), sandbox.DesktopDir());
    QString path = u"kept"_qs;
    // An unknown folder id makes the Try form return false and leave its output untouched, while
    // GetSpecialFolder raises EOSError.
    EXPECT_FALSE(TryGetSpecialFolder(12345, path));
    EXPECT_EQ(path, u"kept"_qs);
    EXPECT_THROW(GetSpecialFolder(12345), EOSError);
}

TEST(SysUtils, GetFileList)
{
    TSandbox sandbox;
    const QString root = sandbox.MakeDir(u"data"_qs);
    // The files include an upper-case extension, a name without an extension, a hidden dot file
    // and nested folders.
    for (const char *f : {"a.txt", "B.TXT", "c.doc", "noext", ".hidden.txt", "sub/d.txt",
                          "sub/deeper/e.txt", "sub/f.doc", "other/g.txt"})
        sandbox.WriteFile(root + u'/' + QString::fromUtf8(f), "x");
    // A link back up must not make the walk endless.
    ASSERT_EQ(::symlink(QFile::encodeName(root).constData(),
                        QFile::encodeName(root + u"/sub/loop"_qs).constData()),
              0);

    // Collects the names relative to root, sorted, and checks that every entry is a regular file,
    // so folders never appear in the list.
    auto names = [&](const QString &path, const QString &mask, bool recursive) {
        auto list = GetFileList(path, mask, recursive);
        QStringList result;
        for (int i = 0; i < list->Count(); ++i) {
            EXPECT_TRUE(QFileInfo((*list)[i]).isFile()) << (*list)[i].toStdString();
            result << QDir(root).relativeFilePath((*list)[i]);
        }
        result.sort();
        return result;
    };
    // Masks ignore case (*.txt finds B.TXT) and include hidden files, and ? stands for exactly one
    // character.
    EXPECT_EQ(names(root, u"*.txt"_qs, false),
              (QStringList {u".hidden.txt"_qs, u"B.TXT"_qs, u"a.txt"_qs}));
    EXPECT_EQ(names(root, u"?.txt"_qs, false), (QStringList {u"B.TXT"_qs, u"a.txt"_qs}));
    // *.* also matches a name without a dot, so all 5 top-level files are found.
    EXPECT_EQ(names(root, u"*.*"_qs, false).size(), 5); // "noext" too
    EXPECT_EQ(names(root, u"no*"_qs, false), QStringList {u"noext"_qs});
    EXPECT_EQ(names(root, u"*.txt"_qs, true),
              (QStringList {u".hidden.txt"_qs, u"B.TXT"_qs, u"a.txt"_qs, u"other/g.txt"_qs,
                            u"sub/d.txt"_qs, u"sub/deeper/e.txt"_qs}));
    // A trailing separator on the folder changes nothing.
    EXPECT_EQ(names(root + u'/', u"*.doc"_qs, true), (QStringList {u"c.doc"_qs, u"sub/f.doc"_qs}));
    EXPECT_EQ(names(root, u"*.xls"_qs, true), QStringList());
    // Full paths, joined with a single separator.
    auto list = GetFileList(root + u'/', u"c.doc"_qs, false);
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ((*list)[0], root + u"/c.doc"_qs);

    // Failures are swallowed.
    EXPECT_EQ(GetFileList(sandbox.Path(u"missing"_qs), u"*"_qs, true)->Count(), 0);
    EXPECT_EQ(GetFileList(root + u"/a.txt"_qs, u"*"_qs, true)->Count(), 0);
    EXPECT_EQ(GetFileList(QString(), u"*"_qs, true)->Count(), 0);
}

TEST(SysUtils, CheckFolderWritePrivilege)
{
    TSandbox sandbox;
    const QString writable = sandbox.MakeDir(u"writable"_qs);
    EXPECT_TRUE(CheckFolderWritePrivilege(writable));
    EXPECT_TRUE(CheckFolderWritePrivilege(writable + u'/'));
    // The probe leaves nothing behind, hidden entries included.
    EXPECT_TRUE(QDir(writable).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    // Folders nobody can write to, whoever runs the test: one that is missing (it must
    // not be created) and one "inside" a regular file.
    const QString missing = sandbox.Path(u"missing/folder"_qs);
    EXPECT_FALSE(CheckFolderWritePrivilege(missing));
    EXPECT_FALSE(QFileInfo::exists(sandbox.Path(u"missing"_qs)));
    const QString file = sandbox.WriteFile(u"file.txt"_qs, "x");
    EXPECT_FALSE(CheckFolderWritePrivilege(file));
    // Given a regular file, the check returns false and the file keeps its single byte.
    EXPECT_EQ(QFileInfo(file).size(), 1);

    // A link of the probe's name never leads the probe to truncate or remove another file.
    const QString linked = sandbox.MakeDir(u"linked"_qs);
    const QString target = sandbox.WriteFile(u"elsewhere/precious.txt"_qs, "keep me");
    const QString link = linked + u"/CheckFolderWritePrivilege.bin"_qs;
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
              0);
    // With a link already at the probe's name, the check reports false; the link stays a link and
    // its target keeps its text.
    EXPECT_FALSE(CheckFolderWritePrivilege(linked));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    QFile precious(target);
    ASSERT_TRUE(precious.open(QIODevice::ReadOnly));
    EXPECT_EQ(precious.readAll(), QByteArray("keep me"));
}

TEST(SysUtils, CheckFolderWritePrivilegeOnAReadOnlyFolder)
{
    // Root ignores permission bits, so there the read-only case cannot be shown.
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root: a read-only folder does not stop root";
    TSandbox sandbox;
    const QString readOnly = sandbox.MakeDir(u"readonly"_qs);
    // The owner may list and enter the folder but not write to it.
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    EXPECT_FALSE(CheckFolderWritePrivilege(readOnly));
    EXPECT_TRUE(QDir(readOnly).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    // Write permission is restored, without which the folder's contents could not be removed
    // later.
    QFile::setPermissions(readOnly,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(SysUtils, RegistryReads)
{
    TSandbox sandbox;
    const QString key = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App_is1"_qs;
    EXPECT_EQ(ReadRegistryString(key, u"InstallLocation"_qs), QString()); // no hive at all
    // With no hive, both reads return empty defaults instead of raising.
    EXPECT_EQ(ReadRegistryInteger(key, u"Version"_qs), 0);
    sandbox.WriteRegistryHive(
        TSandbox::RegText({{u"HKEY_LOCAL_MACHINE\\"_qs + key,
                            {{u"InstallLocation"_qs, TSandbox::RegString(u"/opt/vorno/"_qs)},
                             {u"Version"_qs, u"dword:00000006"_qs}}}}));
    EXPECT_EQ(ReadRegistryString(key, u"InstallLocation"_qs), u"/opt/vorno/"_qs);
    EXPECT_EQ(ReadRegistryInteger(key, u"Version"_qs), 6);
    EXPECT_EQ(ReadRegistryString(key, u"Missing"_qs), QString());
    EXPECT_EQ(ReadRegistryInteger(key + u"X"_qs, u"Version"_qs), 0);
    // A value of the wrong type raises ERegistryException, unlike a missing value or key, which
    // gives the default.
    EXPECT_THROW(ReadRegistryInteger(key, u"InstallLocation"_qs), ERegistryException);
    EXPECT_THROW(ReadRegistryString(key, u"Version"_qs), ERegistryException);
}

TEST(SysUtils, InstallationMode)
{
    const struct
    {
        QStringList args;
        TInstallationMode mode;
    } cases[] = {
        {{u"EasySetup"_qs}, TInstallationMode::Registered},
        {{u"EasySetup"_qs, u"-portable"_qs}, TInstallationMode::Portable},
        {{u"EasySetup"_qs, u"/PORTABLE"_qs}, TInstallationMode::Portable},
        {{u"EasySetup"_qs, u"x"_qs, u"-PorTable"_qs}, TInstallationMode::Portable},
        {{u"EasySetup"_qs, u"portable"_qs}, TInstallationMode::Registered},
        {{u"EasySetup"_qs, u"--portable"_qs}, TInstallationMode::Registered},
        {{u"EasySetup"_qs, u"-portable2"_qs}, TInstallationMode::Registered},
        {{u"/portable"_qs}, TInstallationMode::Registered}, // the program itself
        {{}, TInstallationMode::Registered},
    };
    for (const auto &c : cases) {
        TCommandLineOverride args(c.args);
        EXPECT_EQ(GetInstallationMode(), c.mode) << c.args.join(u' ').toStdString();
    }
}

TEST(SysUtils, SameTextFoldsOnlyLatinLetters)
{
    struct Case
    {
        const char *a;
        const char *b;
        bool same;
    };
    // Only ASCII letters fold: Cyrillic letters that differ in case are not the same, and '['
    // (0x5B) against '{' (0x7B), which differ by the same 0x20 as ASCII case does, stay different.
    const Case cases[] = {
        {"VV.Files", "vv.files", true},
        {"/home/Docs/", "/HOME/docs/", true},
        {"Папка", "папка", false},
        {"abc", "abcd", false},
        {"", "", true},
        {"a[", "A{", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SameText(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.same)
            << c.a << " / " << c.b;
}

TEST(SysUtils, IncludeTrailingPathDelimiterAddsOneSlashOnlyWhereMissing)
{
    // Even an empty path gets a '/', and a trailing '/' that is already there is not doubled.
    EXPECT_EQ(IncludeTrailingPathDelimiter(QString()), QStringLiteral("/"));
    EXPECT_EQ(IncludeTrailingPathDelimiter(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(IncludeTrailingPathDelimiter(QStringLiteral("/home/Документы")),
              QStringLiteral("/home/Документы/"));
    EXPECT_EQ(IncludeTrailingPathDelimiter(QStringLiteral("/home/Документы/")),
              QStringLiteral("/home/Документы/"));
}
