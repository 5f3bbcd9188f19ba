// Writes the seed corpus of every fuzz target into DIR/<target>/: the tests' fixture
// files and records made by the test helpers.
//
//   make_fuzz_seeds DIR

#include "Common.Filer.h"
#include "Common.Helpers.Classes.h"
#include "Common.Streams.h"
#include "NBData.Region.Types.h"
#include "PeWriter.h"
#include "SimpleDBaseWriter.h"
#include "Vv.Doc.Properties.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cstdio>

namespace {

// Output root from the command line; Seed builds every path from it, so main sets it before the
// first Seed.
QString Root;

// Writes one seed as Root/target/name, creating the target folder and truncating any existing
// file; a failed open or a short write ends the program with status 1, so no seed is dropped
// without notice.
void Seed(const char *target, const QString &name, const QByteArray &bytes)
{
    const QString dir = Root + QLatin1Char('/') + QLatin1String(target);
    // mkpath also succeeds when the folder exists, and its result is not checked: a failure shows
    // up as the open error below.
    QDir().mkpath(dir);
    QFile file(dir + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// Copies every file under the fixtures folder, subfolders included, whose name matches a filter;
// only the file name is kept, so same-named files from different subfolders overwrite each other.
void SeedFixtures(const char *target, const QString &folder, const QStringList &filters)
{
    // QX_FIXTURES_DIR is the tests' fixture root set at build time; folder "." means that root
    // itself.
    QDirIterator it(QStringLiteral(QX_FIXTURES_DIR) + QLatin1Char('/') + folder, filters,
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        QFile f(it.filePath());
        // A fixture that cannot be opened is skipped without ending the run.
        if (f.open(QIODevice::ReadOnly))
            Seed(target, it.fileName(), f.readAll());
    }
}

// The hex text ops turned into bytes and put before data: "07000200" gives the bytes 07 00 02 00,
// then data.
QByteArray Program(const char *ops, const QByteArray &data)
{
    return QByteArray::fromHex(ops) + data;
}

} // namespace

// Exits 2 on wrong usage, 1 on any write failure and 0 when every seed is written.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
        return 2;
    }
    // Decoded from the local 8-bit encoding, as the shell passed it.
    Root = QString::fromLocal8Bit(argv[1]);

    // Containers in both versions and the layouts the tests use.
    const QList<TSimpleDBaseRecord> records = {
        {"Info", "w", QByteArray("\xf1\x00\x01", 3)},
        {"Zones", "", "zones"},
        {QStringLiteral("Цены"), QByteArray(300, 'k'), QByteArray()},
        {"", "", "e"},
    };
    // Each layout differs from its neighbour in one option: version 4 against 5, the second value
    // false against true, and the third 12 against 20.
    Seed("fuzz_container", "v4", BuildSimpleDBase(records, {4, false, 12}));
    Seed("fuzz_container", "v5", BuildSimpleDBase(records, {5, false, 12}));
    Seed("fuzz_container", "v5-sorted", BuildSimpleDBase(records, {5, true, 12}));
    Seed("fuzz_container", "v5-header20", BuildSimpleDBase(records, {5, true, 20}));
    // A container with no records at all.
    Seed("fuzz_container", "empty", BuildSimpleDBase({}, {5, true, 12}));

    // Filer records: strings, Booleans, nested lists.
    {
        // The record mixes Cyrillic and 300-character strings, a Boolean, a two-item list and an
        // extended value.
        TVvFiler f;
        f.Write_Byte(241);
        f.WriteString(QStringLiteral("Москва"));
        f.WriteBoolean(true);
        f.WriteListBegin();
        f.NextListItem();
        f.WriteInt32(7);
        f.NextListItem();
        f.WriteString(QString(300, 'x'));
        f.WriteListEnd();
        f.WriteExtended(1.5);
        // Rewinds the filer's stream, so ReadAll returns everything written instead of the empty
        // rest.
        f.SetPosition(0);
        const QByteArray bytes = f.Stream()->ReadAll();
        // Both seeds carry the same record bytes behind different op prefixes.
        Seed("fuzz_filer", "record", Program("07000200", bytes));
        Seed("fuzz_filer", "lists", Program("08090a0b", bytes));
    }

    // Stream-helper data: variants, string lists, versioned blocks.
    {
        TBytesStream s;
        TStreamHelper h(s);
        // An integer array and a variant array whose two elements, a string and a double, are set
        // directly.
        TVariant array = TVariant::Array(varInteger, {{0, 2}});
        h.WriteVariant(array);
        TVariant mixed = TVariant::Array(varVariant, {{1, 2}});
        mixed.ArrayData()->Elements = {TVariant::OleStr("ab"), TVariant::Double(2)};
        h.WriteVariant(mixed);
        TStringList list;
        list.AddObject(QStringLiteral("строка"), 3);
        h.WriteTStrings(list);
        h.WriteFilerString(QString(256, 'y'));
        h.WriteString16("abc");
        // The same stream bytes behind two different op prefixes.
        Seed("fuzz_stream_helpers", "values", Program("00000102", s.Bytes()));
        Seed("fuzz_stream_helpers", "strings", Program("03040506", s.Bytes()));
    }

    // Information records, whole and as older, shorter layouts.
    {
        TNB_InfoStruct info;
        info.Code = TNBRegionCode::FromString(QStringLiteral("NB108123"));
        info.RegionName = QStringLiteral("Москва");
        info.CreationDate = 42000.5;
        info.DistrictName = QStringLiteral("Центральный");
        info.Publidher = nbpTrade;
        info.ReleaseNumber = 12;
        TBytesStream s;
        info.SaveToStream(s);
        Seed("fuzz_nbinfo", "full", s.Bytes());
        // The same record with its last 30 bytes cut off, for a record that ends before its later
        // fields.
        Seed("fuzz_nbinfo", "short", s.Bytes().left(s.Bytes().size() - 30));
        // The full record wrapped as the "Info" entry of a container built with default options.
        Seed("fuzz_container", "base.vvd5", BuildSimpleDBase({{"Info", "", s.Bytes()}}));
    }

    // The other parsers' inputs.
    Seed("fuzz_journal", "journal",
         "QXJOURNAL 2\tab12\t/c/Client/\t/c/Client/ZudozevAzidud/1/\t/d/Docs/"
         "\t/d/Docs/ZudozevAzidud/1/\n"
         "M\t/c/Client/ZudozevAzidud/1/\n"
         "R\t/c/Client/a%20b.txt\t/c/Client/.qx-ab12-1\t/c/Client/ZudozevAzidud/1/a%20b.txt"
         "\t/c/Client/ZudozevAzidud/1/.qx-ab12-1\n"
         "I\t/c/Client/.qx-ab12-1\t2049\t131\nD\t/c/Client/a%20b.txt\n"
         "C\t/h/Settings/CommonSetting.xml\t/c/Client/ZudozevAzidud/1.CommonSetting.xml\t1\n"
         "S\t/h/Desktop/x.desktop\nL\t/c/Client/Shm\t/dev/shm/x\n");
    // CRLF line ends and a quoted key.
    Seed("fuzz_settings_ini", "settings.ini",
         "[links]\r\nDocs=1\r\n[connections]\r\n\"Files\"=0x1\r\n[CommonSettings.XML]"
         "\r\nExternalFileExts=.pdf;.doc\r\n");
    // Byte-order mark FF FE, then UTF-16 text with a zero byte after each character; the explicit
    // length 14 keeps those zeros, where a plain char pointer would stop at the first.
    Seed("fuzz_settings_ini", "utf16.ini",
         QByteArray("\xff\xfe", 2) + QByteArray("[\0l\0i\0n\0k\0s\0]\0", 14));
    // Registry export text with a default value ("@") and a dword value.
    Seed("fuzz_registry", "HKLM.reg",
         "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VornoVelta "
         "6]\r\n"
         "\"InstallLocation\"=\"C:\\\\Program Files\\\\Vorno\"\r\n@=hex(2):41,00,00,00\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n\"A\"=dword:0000001f\r\n");
    {
        // One image built twice, as 32-bit and as PE32+, with one string table, a translation and
        // a 16×16 icon of 64 bytes.
        TPeImage image;
        image.Major = 6;
        image.Minor = 1;
        image.StringTables = {{"041904E3", {{"FileVersion", "6.1"}}}};
        image.Translation = TPeTranslation();
        image.Icons = {TPeIconSpec {16, 16, 32, QByteArray(64, '\1')}};
        Seed("fuzz_pe_version", "client.exe", BuildPe(image));
        image.Pe32Plus = true;
        Seed("fuzz_pe_version", "client64.exe", BuildPe(image));
    }
    // Every .xml file under the fixture root, subfolders included.
    SeedFixtures("fuzz_options_xml", QStringLiteral("."), {QStringLiteral("*.xml")});
    // Each date text is stored under a name taken from its hash, which gives each text a file name
    // of its own.
    for (const char *date : {"2015-01-12T10:20:30Z", "2015-01-12T10:20:30.123+03:00", "20150112",
                             "Mon, 12 Jan 2015 10:20:30 GMT"})
        Seed("fuzz_iso8601", QString::number(qHash(QByteArray(date))), date);
    // Byte-order mark, mixed CRLF and LF line ends and a quoted field with a comma.
    Seed("fuzz_stringlist_text", "utf8-bom", "\xef\xbb\xbfone\r\ntwo\n\"a,b\",c");
    // The explicit length 10 keeps the zero bytes of this UTF-16 text: the mark FF FE, then four
    // characters.
    Seed("fuzz_stringlist_text", "utf16-bom",
         QByteArray("\xff\xfe"
                    "a\0\r\0\n\0b\0",
                    10));
    Seed("fuzz_stringlist_text", "ansi", "\xd6\xe5\xed\xfb\r\nx=y");
    // Addresses with user info, port, percent escape and query; a bare host with a path; and a
    // bracketed IPv6 host.
    for (const char *uri : {"http://user:pw@Host.example:8080/a%20b/c.xml?x=1&y=2",
                            "https://example.org/", "host/path", "ftp://[::1]:21/"})
        Seed("fuzz_uri", QString::number(qHash(QByteArray(uri))), uri);
    // A DAV answer with a percent-encoded href, an RFC 1123 date, a size above 32 bits and a
    // collection flag.
    Seed("fuzz_propfind", "listing.xml",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">"
         "<D:response><D:href>/dav/%D0%B0%20b/</D:href><D:propstat><D:prop>"
         "<D:getlastmodified>Mon, 12 Jan 2015 10:20:30 GMT</D:getlastmodified>"
         "<D:getcontentlength>5000000000</D:getcontentlength>"
         "<D:resourcetype><D:collection/></D:resourcetype></D:prop>"
         "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>");

    // The client's own files: connections, settings, a shortcut's name, document and
    // folder properties.
    SeedFixtures("fuzz_connections_xml", QStringLiteral("storage"),
                 {QStringLiteral("Connections*.xml")});
    // A first line followed by an XML document; the next seed has the first line alone.
    Seed("fuzz_common_setting", "merge",
         "pdf; doc\n<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
         "<Options ExternalFileExts=\"xls;DOC\" Other=\"1\">\n  <Window Left=\"3\"/>\n"
         "</Options>\n");
    Seed("fuzz_common_setting", "no-file", "dwg\n");
    // Two texts, one UTF-8 with a byte-order mark and one in a single-byte code page, each with a
    // line break.
    Seed("fuzz_linkname", "utf8", "\xef\xbb\xbf\xd0\xa1\xd0\xbc\xd0\xb5\xd1\x82\xd1\x8b %2\r\n");
    Seed("fuzz_linkname", "ansi", "\xd1\xec\xe5\xf2\xfb\r\nsecond line");
    {
        // Properties with a line break inside a name, a revision and the crypted flag set, saved
        // through their own SaveToStream.
        TVvDocCommonProperties p = TVvDocCommonProperties::Create(sdtProjectVelta);
        p.Attribs.ObjName = QStringLiteral("Объект\r\nвторая строка");
        p.Attribs.RegNum = QStringLiteral("12-34");
        p.Total = QStringLiteral("1 234,56");
        p.TotalDetails.Pz = QStringLiteral("100");
        p.RegionInfo.RegionName = QStringLiteral("Москва");
        p.VVFXData.Revision = 7;
        p.VVFXData.Crypted = true;
        TBytesStream s;
        p.SaveToStream(s);
        Seed("fuzz_doc_properties", "project", s.Bytes());
    }
    // Non-ASCII attribute values, an entity and an unknown child element.
    Seed("fuzz_folder_config", "config.xml",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<VVeltaFolder ObjName=\"Объект\" "
         "ConName=\"Стройка\" StgName=\"1\" Comment=\"a&amp;b\" LocNum=\"2\" RegNum=\"3\">"
         "<Other/></VVeltaFolder>\n");
    return 0;
}
