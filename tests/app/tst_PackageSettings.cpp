// settings.ini beside the program: page switches, the entries that start checked and
// the extension list, read by the wizard form from a package in a sandbox.

#include "Common.Encoding.h"
#include "EasySetupProbe.h"
#include "IniReader.h"
#include "MessageBoxAnswerer.h"
#include "PathCase.h"
#include "Sandbox.h"
#include "Vv.DocSite.h"
#include "dlgEasySetup.h"

#include <QFile>

#include <random>

#include <gtest/gtest.h>

using P = TEasySetupProbe;

namespace {

// The five values a read yields, in the order Read() and the Table cases fill them by aggregate
// initialization. The two booleans start true so that a default-constructed result matches what a
// missing settings file gives.
struct TSettingsResult
{
    bool showLinks = true;
    bool showConnections = true;
    QStringList links;
    QStringList connections;
    QString exts;
};

} // namespace

// Each test gets its own sandbox holding a program folder with a package document tree. Tests
// write settings.ini beside the program, then call Read(), which builds a form on that folder.
class PackageSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sandbox.IsValid());
        program = sandbox.MakeDir(QStringLiteral("program"));
        // The package's document tree.
        const QString docs = program + QStringLiteral("/QuorixData/Ворно-Велта/");
        // Making Сметы/2024 also creates Сметы, so Сметы is a folder and gains a trailing "/" in
        // the lists. Сметы/readme.txt and Шаблоны/Акт.xls are files and keep their names as they
        // are. An entry naming anything absent from this tree, like "Нет такой", is dropped.
        sandbox.MakeDir(docs + QStringLiteral("Сметы/2024"));
        sandbox.WriteFile(docs + QStringLiteral("Сметы/readme.txt"), "text");
        sandbox.WriteFile(docs + QStringLiteral("Шаблоны/Акт.xls"), "xls");
        sandbox.MakeDir(docs + QStringLiteral("Docs"));
        sandbox.WriteFile(docs + QStringLiteral("Docs/a.txt"), "a");
    }

    // Takes raw bytes so that each test chooses the encoding. It overwrites the same path each
    // time, so the Table loop reuses one file for every case.
    void WriteSettings(const QByteArray &bytes)
    {
        sandbox.WriteFile(program + QStringLiteral("/settings.ini"), bytes);
    }

    // Builds a new form on every call and queries the probes right after construction, so each
    // call sees settings.ini as it is at that moment. The answerer records any message box instead
    // of letting it block.
    TSettingsResult Read()
    {
        TMessageBoxAnswerer answerer;
        TEasySetupSeams seams;
        seams.ProgramFolder = program;
        TfrmEasySetup f(seams);
        // Reading settings, even unusable ones, must raise no message box.
        EXPECT_TRUE(answerer.Boxes().isEmpty());
        return TSettingsResult {P::ShowLinksDialog(f), P::ShowConnectionsDialog(f), P::AutoLinks(f),
                                P::AutoConnections(f), P::ExternalFileExts(f)};
    }

    TSandbox sandbox;
    QString program;
};

// No settings.ini is written here, so both dialogs stay on and all three lists are empty.
TEST_F(PackageSettings, MissingFileKeepsTheDefaults)
{
    const TSettingsResult r = Read();
    EXPECT_TRUE(r.showLinks);
    EXPECT_TRUE(r.showConnections);
    EXPECT_TRUE(r.links.isEmpty());
    EXPECT_TRUE(r.connections.isEmpty());
    EXPECT_TRUE(r.exts.isEmpty());
}

TEST_F(PackageSettings, Table)
{
    struct Case
    {
        const char *name;
        QString ini;
        TSettingsResult expected;
    };
    // Connections keep the site host as written even though it is not a folder. The upper-cased
    // copy shows that its letter case is kept rather than folded.
    const QString site = DocSiteHost;
    const QString siteOtherCase = DocSiteHost.toUpper();
    // Worked values: "0x0", "0X0" and "$0" parse to 0 and give false. "$10" is 16, nonzero, and
    // gives true. "-1" is nonzero and also gives true. "no" fails to parse and leaves the default
    // true. An empty connections showdialog also leaves true, yet it still counts as an entry, so
    // the list holds an empty string. In links, one pair of quotes is removed, so ""Docs"" becomes
    // "Docs" with its quotes and matches nothing.
    const QList<Case> cases {
        {"showdialog=0 in links only",
         QStringLiteral("[links]\nshowdialog=0\n"),
         {false, true, {}, {}, {}}},
        {"booleans: hexadecimal, decimal, garbage, empty",
         QStringLiteral("[links]\nshowdialog=0x0\n[connections]\nshowdialog=$10\n"),
         {false, true, {}, {}, {}}},
        {"booleans: a non-number or an empty value give the default; an empty value is an entry",
         QStringLiteral("[links]\nshowdialog=no\n[connections]\nshowdialog=\n"),
         {true, true, {}, {QString()}, {}}},
        {"booleans: capital 0X and $0",
         QStringLiteral("[links]\nshowdialog=0X0\n[connections]\nshowdialog=$0\n"),
         {false, false, {}, {}, {}}},
        {"section and key names in any letter case",
         QStringLiteral("[LINKS]\nShowDialog=0\n[Connections]\nSHOWDIALOG=-1\n"),
         {false, true, {}, {}, {}}},
        {"links: folders gain a separator, files stay, missing ones and showdialog vanish",
         QStringLiteral("[links]\nshowdialog=1\na=Сметы\nb=Сметы\\readme.txt\nc=Нет "
                        "такой\nd=Сметы\\2024\\\ne=Шаблоны\\Акт.xls\n"),
         {true,
          true,
          {u"Сметы/"_qs, u"Сметы/readme.txt"_qs, u"Сметы/2024/"_qs, u"Шаблоны/Акт.xls"_qs},
          {},
          {}}},
        {"links: an empty value names the document root",
         QStringLiteral("[links]\nroot=\n"),
         {true, true, {u"/"_qs}, {}, {}}},
        {"links: blanks and one pair of quotes removed",
         QStringLiteral("[links]\na =  \"Сметы\"  \nb='Docs\\a.txt'\nc=\"\"Docs\"\"\n"),
         {true, true, {u"Сметы/"_qs, u"Docs/a.txt"_qs}, {}, {}}},
        {"links: letter case differing from the disk survives as written",
         QStringLiteral("[links]\na=docs\\A.TXT\nb=сметы\n"),
         {true, true, {u"docs/A.TXT"_qs, u"сметы/"_qs}, {}, {}}},
        {"links: duplicates are kept, each key with its own value",
         QStringLiteral("[links]\na=Docs\nb=Docs\na=Сметы\n"),
         {true, true, {u"Docs/"_qs, u"Docs/"_qs, u"Сметы/"_qs}, {}, {}}},
        {"connections: folders only, the site as written, an empty value survives",
         QStringLiteral("[connections]\nshowdialog=0\na=Сметы\nb=%1\nc=Сметы\\readme.txt\nd=\ne=%"
                        "2\nf=Docs\\\n")
             .arg(site, siteOtherCase),
         {true, false, {}, {u"Сметы/"_qs, site, QString(), siteOtherCase, u"Docs/"_qs}, {}}},
        {"extensions read as written",
         QStringLiteral("[commonsettings.xml]\nexternalfileexts = pdf; doc ;xls\n"),
         {true, true, {}, {}, u"pdf; doc ;xls"_qs}},
        {"a section written twice is one section",
         QStringLiteral("[links]\na=Docs\n[connections]\nb=Docs\n[Links]\nshowdialog=0\nc=Сметы\n"),
         {false, true, {u"Docs/"_qs, u"Сметы/"_qs}, {u"Docs/"_qs}, {}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases are encoded in the Windows code page, so the Cyrillic names go through that
        // decoding path.
        WriteSettings(Win1251::Encode(c.ini));
        const TSettingsResult r = Read();
        EXPECT_EQ(r.showLinks, c.expected.showLinks);
        EXPECT_EQ(r.showConnections, c.expected.showConnections);
        EXPECT_EQ(r.links, c.expected.links);
        EXPECT_EQ(r.connections, c.expected.connections);
        EXPECT_EQ(r.exts, c.expected.exts);
    }
}

// The same CRLF text is read in three encodings. Each must give the same result, including
// "Сметы\2024" without a trailing backslash turning into "Сметы/2024/".
TEST_F(PackageSettings, EveryEncoding)
{
    const QString ini = QStringLiteral(
        "[links]\r\nshowdialog=0\r\nf=Шаблоны\\Акт.xls\r\n[connections]\r\nf=Сметы\\2024\r\n");
    const QList<std::pair<const char *, QByteArray>> encodings {
        {"UTF-16LE with BOM", EncodeText(ini, TTextEncoding::Utf16LE, true)},
        {"Windows-1251", Win1251::Encode(ini)},
        {"UTF-8 without BOM", ini.toUtf8()},
    };
    for (const auto &[name, bytes] : encodings) {
        SCOPED_TRACE(name);
        WriteSettings(bytes);
        const TSettingsResult r = Read();
        EXPECT_FALSE(r.showLinks);
        EXPECT_EQ(r.links, QStringList {u"Шаблоны/Акт.xls"_qs});
        EXPECT_EQ(r.connections, QStringList {u"Сметы/2024/"_qs});
    }
}

// The stored entries are looked up by exact string. Only "/" separators match, in the letter case
// written in settings.ini, not the case on disk.
TEST_F(PackageSettings, LookupsCompareExactly)
{
    WriteSettings(Win1251::Encode(
        QStringLiteral("[links]\na=Docs\\a.txt\nb=сметы\n[connections]\na=Сметы\nb=%1\n")
            .arg(DocSiteHost.toUpper())));
    TMessageBoxAnswerer answerer;
    TEasySetupSeams seams;
    seams.ProgramFolder = program;
    TfrmEasySetup f(seams);
    EXPECT_TRUE(P::IsAutoLink(f, QStringLiteral("Docs/a.txt")));
    EXPECT_FALSE(P::IsAutoLink(f, QStringLiteral("docs/a.txt")));
    EXPECT_FALSE(P::IsAutoLink(f, QStringLiteral("Docs\\a.txt")));
    // Written in another case than on disk: kept, yet never matches the package's own path.
    EXPECT_TRUE(P::IsAutoLink(f, QStringLiteral("сметы/")));
    EXPECT_FALSE(P::IsAutoLink(f, QStringLiteral("Сметы/")));
    EXPECT_TRUE(P::IsAutoConnection(f, QStringLiteral("Сметы/")));
    // The folder entry is stored with its trailing "/", so the name without it does not match.
    EXPECT_FALSE(P::IsAutoConnection(f, QStringLiteral("Сметы")));
    EXPECT_FALSE(P::IsAutoConnection(f, DocSiteHost));
    EXPECT_TRUE(P::IsAutoConnection(f, DocSiteHost.toUpper()));
}

TEST_F(PackageSettings, UnusableFileCountsAsNone)
{
    // Too large for a settings file.
    QByteArray huge = "[links]\nshowdialog=0\n";
    // The header plus MaxFileSize more bytes puts the file over the limit. The whole file is then
    // ignored, so the showdialog=0 at its start is not applied.
    huge.append(QByteArray(TIniReader::MaxFileSize, ';'));
    WriteSettings(huge);
    TSettingsResult r = Read();
    EXPECT_TRUE(r.showLinks);

    // A folder named like the file.
    QFile::remove(program + QStringLiteral("/settings.ini"));
    // A directory occupies the settings path, so there is nothing to read. The defaults stay, and
    // Read still expects no message box.
    sandbox.MakeDir(program + QStringLiteral("/settings.ini"));
    r = Read();
    EXPECT_TRUE(r.showLinks);
    EXPECT_TRUE(r.links.isEmpty());
}

TEST_F(PackageSettings, FileNameInAnotherLetterCase)
{
    // The settings file is found even when its name differs from settings.ini in letter case.
    sandbox.WriteFile(program + QStringLiteral("/Settings.INI"), "[links]\nshowdialog=0\n");
    EXPECT_FALSE(Read().showLinks);
}

TEST(IniReader, IntegerReading)
{
    struct Case
    {
        const char *text;
        bool ok;
        qint64 value;
    };
    // Decimal accepts the signed 32-bit range: 2147483647 and -2147483648 pass, while 2147483648
    // fails. Hex with 0x, 0X or $ accepts up to $FFFFFFFF, and $100000000 fails. A prefix with no
    // digits, a fraction, trailing letters, a bad hex digit or non-ASCII digits all fail.
    const Case cases[] = {
        {"0", true, 0},
        {"17", true, 17},
        {"-5", true, -5},
        {"+5", true, 5},
        {"0x1F", true, 31},
        {"0XfF", true, 255},
        {"$10", true, 16},
        {"$FFFFFFFF", true, 0xFFFFFFFF},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483648LL},
        {"2147483648", false, 0},
        {"$100000000", false, 0},
        {"", false, 0},
        {"0x", false, 0},
        {"$", false, 0},
        {"1.5", false, 0},
        {"12abc", false, 0},
        {"yes", false, 0},
        {"0x1G", false, 0},
        {"١٢", false, 0},
    };
    for (const Case &c : cases) {
        // The value is compared only when parsing succeeds. What is left in it on failure is not
        // checked.
        qint64 value = -999;
        EXPECT_EQ(TIniReader::TryParseInteger(QString::fromUtf8(c.text), value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(IniReader, LinesOutsideTheFormatAreIgnored)
{
    TIniReader ini;
    // "orphan=1" comes before any section and is dropped. "[a" without "]" still opens section a.
    // Comments, lines without "=", and "=nokey" with its empty key are skipped. "[ b ] trailing"
    // opens b with blanks trimmed and the text after "]" ignored. The value " k = "x" " reads as
    // x.
    ini.LoadFromText(QStringLiteral(
        "orphan=1\n[a\nkey=v\n; comment=1\nno equals sign\n=nokey\n[ b ] trailing\n k = \"x\" \n"));
    // Section and key lookups ignore letter case, as "A" and "K" show.
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("A")));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("a")), QStringList {u"key"_qs});
    EXPECT_EQ(ini.ReadString(QStringLiteral("b"), QStringLiteral("K"), QStringLiteral("d")),
              QStringLiteral("x"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("b"), QStringLiteral("missing"), QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_FALSE(ini.SectionExists(QString()));
    EXPECT_EQ(ini.ReadString(QStringLiteral("a"), QStringLiteral("orphan"), QStringLiteral("none")),
              QStringLiteral("none"));
}

TEST(IniReader, UnreadableFileIsRefused)
{
    TIniReader ini;
    EXPECT_THROW(ini.LoadFromFile(QStringLiteral("/nonexistent/settings.ini")), EIniFileError);
}

TEST(PathCase, MatchesEveryComponentRegardlessOfCase)
{
    TSandbox sandbox;
    const QString base = sandbox.MakeDir(QStringLiteral("base"));
    sandbox.WriteFile(base + QStringLiteral("/Client/VVelta.exe"), "MZ");
    sandbox.WriteFile(base + QStringLiteral("/Папка/Файл.TXT"), "x");
    sandbox.WriteFile(base + QStringLiteral("/Exact/a.txt"), "lower");
    sandbox.WriteFile(base + QStringLiteral("/Exact/A.txt"), "upper");

    // Each component is matched ignoring case, and the result carries the spelling found on disk.
    EXPECT_EQ(FindPathIgnoringCase(base, QStringLiteral("client/vvelta.EXE")),
              base + QStringLiteral("/Client/VVelta.exe"));
    EXPECT_EQ(FindPathIgnoringCase(base, QStringLiteral("ПАПКА/файл.txt")),
              base + QStringLiteral("/Папка/Файл.TXT"));
    // Where two names differ only in case, the exact spelling given is the one returned.
    EXPECT_EQ(FindPathIgnoringCase(base, QStringLiteral("Exact/A.txt")),
              base + QStringLiteral("/Exact/A.txt"));
    EXPECT_TRUE(FindPathIgnoringCase(base, QStringLiteral("Client/other.exe")).isEmpty());
    EXPECT_TRUE(
        FindPathIgnoringCase(base + QStringLiteral("/missing"), QStringLiteral("x")).isEmpty());
    EXPECT_TRUE(FileExistsIgnoringCase(base, QStringLiteral("CLIENT/vvelta.exe")));
    // A file check fails on a folder, and a folder check fails on a file even with a trailing "/".
    EXPECT_FALSE(FileExistsIgnoringCase(base, QStringLiteral("CLIENT")));
    EXPECT_TRUE(FolderExistsIgnoringCase(base, QStringLiteral("client/")));
    EXPECT_FALSE(FolderExistsIgnoringCase(base, QStringLiteral("client/vvelta.exe/")));
}

TEST(IniReader, ArbitraryBytesNeverBreakIt)
{
    // Odd-length UTF-16, stray NULs, lone surrogates, bytes of every value.
    std::mt19937 random(20240611);
    // Fixed inputs come first: an odd-length UTF-16 buffer, a lone surrogate, embedded NULs, and a
    // long run of "[".
    QList<QByteArray> inputs {QByteArray("\xff\xfe[", 3), QByteArray("\xff\xfe\x00\xd8=\x00", 6),
                              QByteArray("[a]\0k=\0v\n", 9), QByteArray(4096, '[')};
    // The seed is fixed, so every run feeds the same 200 buffers of 0 to 511 random bytes.
    for (int i = 0; i < 200; ++i) {
        QByteArray bytes(int(random() % 512), '\0');
        for (char &b : bytes)
            b = char(random() % 256);
        // Every third buffer gets a UTF-16LE byte-order mark, so the UTF-16 path also sees random
        // bytes.
        if (i % 3 == 0)
            bytes.prepend("\xff\xfe");
        inputs.append(bytes);
    }
    for (const QByteArray &bytes : inputs) {
        TIniReader ini;
        ini.LoadFromBytes(bytes);
        for (const QString &section : {QStringLiteral("a"), QStringLiteral("links")}) {
            // Whatever the input, loading returns and no entry has an empty key.
            for (const TIniReader::TEntry &entry : ini.ReadSectionValues(section))
                EXPECT_FALSE(entry.Key.isEmpty());
        }
    }
}
