/*
 * Exercises the platform registry readers, which look up string and integer values under the
 * local-machine root of a text hive file. Each test writes a hive through TSandbox and then calls
 * PlatformRegistryReadString or PlatformRegistryReadInteger with a key path and a value name. The
 * table-driven test gives every case its own small hive and hands the case to Check, which turns
 * the expected outcome into the matching reader calls and assertions. The remaining tests cover
 * the two text encodings with a mark, the choice among several configuration folders, and hives
 * that are cut short or filled with junk bytes.
 */
#include "Registry.h"
#include "Sandbox.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// Standard first lines that each table row's hive gets in front of it, unless the row's
// description starts with '!'.
const QString kHeader = u"Windows Registry Editor Version 5.00\r\n\r\n"_qs;
// Key path below the root, without the root name; this is the form the readers take as their key
// argument.
const QString kUninstall = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App_is1"_qs;

// Expected outcome of one lookup: a string, an integer, no value at all, or an ERegistryException
// for a type mismatch.
enum class TExpect { String, Integer, Missing, TypeError };

// One table row: the hive text, the key and value name to look up, and the expected result; text
// and number are compared only for the expectation they belong to.
struct TCase
{
    const char *what;
    QString hive; // without the header line unless it starts with "!"
    QString key;
    QString name;
    TExpect expect;
    QString text = QString();
    int number = 0;
};

// Runs the reader calls that fit c.expect against the hive already on disk; SCOPED_TRACE tags
// every failure with the row's description.
void Check(const TCase &c)
{
    SCOPED_TRACE(c.what);
    QString text;
    // Sentinel start value, so the Missing branch can check that a failed read left the out
    // parameter as it was.
    int number = -12345;
    switch (c.expect) {
    case TExpect::String:
        ASSERT_TRUE(PlatformRegistryReadString(c.key, c.name, text));
        EXPECT_EQ(text, c.text);
        break;
    case TExpect::Integer:
        ASSERT_TRUE(PlatformRegistryReadInteger(c.key, c.name, number));
        EXPECT_EQ(number, c.number);
        break;
    case TExpect::Missing:
        // Both readers must return false for a missing key or value, and neither may write its out
        // parameter: text stays a null QString and number keeps the sentinel.
        EXPECT_FALSE(PlatformRegistryReadString(c.key, c.name, text));
        EXPECT_FALSE(PlatformRegistryReadInteger(c.key, c.name, number));
        EXPECT_TRUE(text.isNull());
        EXPECT_EQ(number, -12345);
        break;
    case TExpect::TypeError:
        // Whichever reader does not match the value's type raises the data-type error.
        try {
            PlatformRegistryReadString(c.key, c.name, text);
            PlatformRegistryReadInteger(c.key, c.name, number);
            // Reached only if neither call threw; for binary data the string reader already
            // throws, so the integer call is never made.
            ADD_FAILURE() << "no data-type error";
        } catch (const ERegistryException &e) {
            // The message quotes the value name being read, for example Invalid data type for
            // 'Version'.
            EXPECT_EQ(e.Message(), u"Invalid data type for '%1'"_qs.arg(c.name));
        }
        break;
    }
}

} // namespace

TEST(Registry, ValuesOfATableOfHives)
{
    // Section header of the uninstall key under the full local-machine root name, reused by most
    // rows.
    const QString k = u"[HKEY_LOCAL_MACHINE\\"_qs + kUninstall + u"]\r\n"_qs;
    const TCase cases[] = {
        {"plain string", k + u"\"InstallLocation\"=\"C:\\\\Program Files\\\\Vorno\\\\\"\r\n"_qs,
         kUninstall, u"InstallLocation"_qs, TExpect::String, u"C:\\Program Files\\Vorno\\"_qs},
        {"escaped quote and backslash", k + u"\"Name\"=\"say \\\"hi\\\" \\\\ ok\"\r\n"_qs,
         kUninstall, u"Name"_qs, TExpect::String, u"say \"hi\" \\ ok"_qs},
        {"unknown escape kept", k + u"\"Name\"=\"a\\tb\"\r\n"_qs, kUninstall, u"Name"_qs,
         TExpect::String, u"a\\tb"_qs},
        {"Cyrillic text", k + u"\"DisplayName\"=\"Ворно-Велта 6\"\r\n"_qs, kUninstall,
         u"DisplayName"_qs, TExpect::String, u"Ворно-Велта 6"_qs},
        {"empty string", k + u"\"Empty\"=\"\"\r\n"_qs, kUninstall, u"Empty"_qs, TExpect::String,
         QString()},
        {"dword", k + u"\"Version\"=dword:0000001f\r\n"_qs, kUninstall, u"Version"_qs,
         TExpect::Integer, QString(), 31},
        {"dword all bits", k + u"\"Version\"=dword:ffffffff\r\n"_qs, kUninstall, u"Version"_qs,
         TExpect::Integer, QString(), -1},
        {"dword as hex(4)", k + u"\"Version\"=hex(4):06,00,00,00\r\n"_qs, kUninstall, u"Version"_qs,
         TExpect::Integer, QString(), 6},
        {"expand string as hex(2) over two lines",
         k + u"\"Path\"=hex(2):43,00,3a,00,\\\r\n  5c,00,00,00\r\n"_qs, kUninstall, u"Path"_qs,
         TExpect::String, u"C:\\"_qs},
        {"default value", k + u"@=\"default\"\r\n"_qs, kUninstall, QString(), TExpect::String,
         u"default"_qs},
        {"key and name ignore letter case", k + u"\"Version\"=dword:00000006\r\n"_qs,
         kUninstall.toLower(), u"VERSION"_qs, TExpect::Integer, QString(), 6},
        {"key given with surrounding backslashes", k + u"\"Version\"=dword:00000006\r\n"_qs,
         u"\\"_qs + kUninstall + u"\\"_qs, u"Version"_qs, TExpect::Integer, QString(), 6},
        {"HKLM short root", u"[HKLM\\SOFTWARE\\X]\r\n\"A\"=\"b\"\r\n"_qs, u"SOFTWARE\\X"_qs,
         u"A"_qs, TExpect::String, u"b"_qs},
        {"later section of the same key adds to it",
         k + u"\"A\"=\"1\"\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n"_qs + k + u"\"B\"=\"2\"\r\n"_qs,
         kUninstall, u"A"_qs, TExpect::String, u"1"_qs},
        {"missing key", k + u"\"A\"=\"1\"\r\n"_qs, kUninstall + u"X"_qs, u"A"_qs, TExpect::Missing},
        {"parent key has no values of the child", k + u"\"A\"=\"1\"\r\n"_qs,
         u"SOFTWARE\\Microsoft"_qs, u"A"_qs, TExpect::Missing},
        {"missing value", k + u"\"A\"=\"1\"\r\n"_qs, kUninstall, u"B"_qs, TExpect::Missing},
        {"other root is not the local machine",
         u"[HKEY_CURRENT_USER\\"_qs + kUninstall + u"]\r\n\"A\"=\"1\"\r\n"_qs, kUninstall, u"A"_qs,
         TExpect::Missing},
        {"deleted value", k + u"\"A\"=\"1\"\r\n\"A\"=-\r\n"_qs, kUninstall, u"A"_qs,
         TExpect::Missing},
        {"string read as integer", k + u"\"Version\"=\"6\"\r\n"_qs, kUninstall, u"Version"_qs,
         TExpect::TypeError},
        {"dword read as string", k + u"\"InstallLocation\"=dword:00000001\r\n"_qs, kUninstall,
         u"InstallLocation"_qs, TExpect::TypeError},
        {"binary is neither", k + u"\"Blob\"=hex:01,02\r\n"_qs, kUninstall, u"Blob"_qs,
         TExpect::TypeError},
        {"unterminated string skipped", k + u"\"A\"=\"open\r\n\"B\"=\"ok\"\r\n"_qs, kUninstall,
         u"A"_qs, TExpect::Missing},
        {"line after a bad one still read", k + u"\"A\"=\"open\r\n\"B\"=\"ok\"\r\n"_qs, kUninstall,
         u"B"_qs, TExpect::String, u"ok"_qs},
        {"dword too long skipped", k + u"\"V\"=dword:000000001\r\n"_qs, kUninstall, u"V"_qs,
         TExpect::Missing},
        {"dword not hex skipped", k + u"\"V\"=dword:0000001g\r\n"_qs, kUninstall, u"V"_qs,
         TExpect::Missing},
        {"garbage after string skipped", k + u"\"V\"=\"a\" b\r\n"_qs, kUninstall, u"V"_qs,
         TExpect::Missing},
        {"values before any key ignored", u"\"V\"=\"a\"\r\n"_qs + k, kUninstall, u"V"_qs,
         TExpect::Missing},
        {"!no header means no hive", u"REGEDIT5\r\n"_qs + k + u"\"V\"=\"a\"\r\n"_qs, kUninstall,
         u"V"_qs, TExpect::Missing},
    };
    for (const TCase &c : cases) {
        // A fresh sandbox per row, so one row's hive can't leak into the next.
        TSandbox sandbox;
        // A description starting with '!' marks a hive written verbatim, which lets a row test a
        // file without the standard header.
        const bool raw = c.what[0] == '!';
        sandbox.WriteRegistryHive(raw ? c.hive : kHeader + c.hive);
        Check(c);
    }
}

TEST(Registry, Utf16LittleEndianAndUtf8WithMark)
{
    // The same hive text is written in both encodings; the display name carries Cyrillic letters
    // and quotes, so decoding and unescaping are both checked.
    const QString hive =
        TSandbox::RegText({{u"HKEY_LOCAL_MACHINE\\"_qs + kUninstall,
                            {{u"DisplayName"_qs, TSandbox::RegString(u"Ворно \"6\""_qs)},
                             {u"Version"_qs, u"dword:00000006"_qs}}}});
    for (TTextEncoding encoding : {TTextEncoding::Utf16LE, TTextEncoding::Utf8}) {
        TSandbox sandbox;
        // The third argument asks for the mark named in the test; the reader must give the same
        // values for either encoding.
        sandbox.WriteRegistryHive(hive, encoding, true);
        QString name;
        int version = 0;
        ASSERT_TRUE(PlatformRegistryReadString(kUninstall, u"DisplayName"_qs, name));
        EXPECT_EQ(name, u"Ворно \"6\""_qs);
        ASSERT_TRUE(PlatformRegistryReadInteger(kUninstall, u"Version"_qs, version));
        EXPECT_EQ(version, 6);
    }
}

TEST(Registry, HiveIsTheFirstConfigFolderThatHasOne)
{
    TSandbox sandbox;
    const QString first = sandbox.MakeDir(u"etc/first"_qs);
    const QString second = sandbox.MakeDir(u"etc/second"_qs);
    // The search list holds a relative entry, then first, then second; none of them has a hive
    // yet.
    sandbox.SetEnv("XDG_CONFIG_DIRS", u"relative:"_qs + first + u':' + second);
    QString value;
    // With no hive anywhere the path is empty and reads just return false.
    EXPECT_TRUE(PlatformRegistryHivePath().isEmpty());
    EXPECT_FALSE(PlatformRegistryReadString(u"SOFTWARE\\X"_qs, u"A"_qs, value));

    sandbox.WriteFile(
        second + u"/Vorno/HKLM.reg"_qs,
        (kHeader + u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n\"A\"=\"second\"\r\n"_qs).toUtf8());
    // Only second holds a hive, so it is chosen although first comes earlier in the list.
    EXPECT_EQ(PlatformRegistryHivePath(), second + u"/Vorno/HKLM.reg"_qs);
    ASSERT_TRUE(PlatformRegistryReadString(u"SOFTWARE\\X"_qs, u"A"_qs, value));
    EXPECT_EQ(value, u"second"_qs);

    sandbox.WriteFile(
        first + u"/Vorno/HKLM.reg"_qs,
        (kHeader + u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n\"A\"=\"first\"\r\n"_qs).toUtf8());
    // Now both folders hold one and the earlier folder wins, so the same read turns from "second"
    // into "first".
    ASSERT_TRUE(PlatformRegistryReadString(u"SOFTWARE\\X"_qs, u"A"_qs, value));
    EXPECT_EQ(value, u"first"_qs);
}

TEST(Registry, MalformedHivesNeverCrash)
{
    TSandbox sandbox;
    // A valid UTF-16LE hive with a mark: a string with an escaped backslash, a hex(2) string, a
    // one-digit dword and a hex(7) default value.
    const QByteArray good = EncodeText(kHeader
                                           + u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n\"A\"="
                                             u"\"t\\\\\"\r\n\"B\"=hex(2):41,00,00,00\r\n"
                                             "\"C\"=dword:1\r\n@=hex(7):41,00,00,00,00,00\r\n"_qs,
                                       TTextEncoding::Utf16LE, true);
    // Every truncation, also in the middle of a UTF-16 code unit, and some odd bytes.
    for (qsizetype n = 0; n <= good.size(); ++n) {
        // Each pass overwrites the hive with the first n bytes, from an empty file up to the whole
        // one, odd lengths included.
        sandbox.WriteFile(sandbox.ConfigDir() + u"/Vorno/HKLM.reg"_qs, good.left(n));
        QString s;
        int i;
        // Only "no value" or the value itself may come out of a cut hive.
        if (PlatformRegistryReadString(u"SOFTWARE\\X"_qs, u"A"_qs, s)) {
            EXPECT_EQ(s, u"t\\"_qs) << n;
        }
        if (PlatformRegistryReadInteger(u"SOFTWARE\\X"_qs, u"C"_qs, i)) {
            EXPECT_EQ(i, 1) << n;
        }
        try {
            // The default value is hex(7); a cut hive may give no value or the type error, so the
            // exception is let through but a true result fails.
            EXPECT_FALSE(PlatformRegistryReadString(u"SOFTWARE\\X"_qs, QString(), s)) << n;
        } catch (const ERegistryException &) { }
    }
    // The last pass wrote the complete file, so every value must now be readable.
    QString s;
    int i = 0;
    ASSERT_TRUE(PlatformRegistryReadString(u"SOFTWARE\\X"_qs, u"A"_qs, s));
    EXPECT_EQ(s, u"t\\"_qs);
    // hex(2) data is decoded into a string.
    ASSERT_TRUE(PlatformRegistryReadString(u"SOFTWARE\\X"_qs, u"B"_qs, s));
    EXPECT_EQ(s, u"A"_qs);
    // A single hex digit is accepted as a dword, unlike the nine-digit form the table rejects.
    ASSERT_TRUE(PlatformRegistryReadInteger(u"SOFTWARE\\X"_qs, u"C"_qs, i));
    EXPECT_EQ(i, 1);
    // hex(7) is neither a string nor an integer, so reading the default value as a string raises.
    EXPECT_THROW(PlatformRegistryReadString(u"SOFTWARE\\X"_qs, QString(), s), ERegistryException);
    for (const char *junk :
         {"\xFF\xFE", "\xFF\xFE\x00", "[", "Windows Registry Editor Version 5.00\n[",
          "Windows Registry Editor Version 5.00\n[HKLM\\X]\n\"\\", "\0\0\0\0"}) {
        // A QByteArray made from a C string stops at the first zero byte, so the third junk entry
        // is written as two bytes and the last as an empty file.
        sandbox.WriteFile(sandbox.ConfigDir() + u"/Vorno/HKLM.reg"_qs, QByteArray(junk));
        QString s;
        EXPECT_FALSE(PlatformRegistryReadString(u"X"_qs, u"A"_qs, s));
    }
}
