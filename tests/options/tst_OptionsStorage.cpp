// Options files: readers, writers, the factory and the file they write.
#include "Common.OptionsStorage.XML.h"
#include "Vv_OptionsStorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Each test gets a fresh temporary folder that goes away with the fixture, so files written by one
// test never reach another.
class OptionsFile : public ::testing::Test
{
protected:
    QTemporaryDir dir;

    QString Path(const QString &name = QStringLiteral("Options.xml")) const
    {
        return dir.filePath(name);
    }
    // Writes the bytes as given, with no encoding step; a failed open is only recorded as a test
    // failure and the path is returned anyway.
    QString Write(const QByteArray &bytes, const QString &name = QStringLiteral("Options.xml"))
    {
        QFile f(Path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return Path(name);
    }
    // An unreadable path gives an empty array, so a comparison fails instead of the helper
    // throwing.
    static QByteArray Read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QByteArray Fixture(const char *name)
    {
        // The fixtures folder comes from a macro set when the tests are built.
        return Read(QStringLiteral(QX_FIXTURES_DIR "/options/") + QString::fromLatin1(name));
    }
};

} // namespace

// Readers -----------------------------------------------------------------------------------------

TEST_F(OptionsFile, ReaderOnAMissingFileAnswersDefaultsAndCreatesNothing)
{
    // Creating a reader on a missing file reads nothing from disk.
    IOptionsReaderPtr reader = TOptionsStorageFactory::CreateReader(Path());
    EXPECT_FALSE(reader->IsMissing()); // the in-memory root stands for the file
    // Every read returns the caller's default.
    EXPECT_EQ(reader->ReadInteger(QStringLiteral("I"), 3), 3);
    EXPECT_EQ(reader->ReadString(QStringLiteral("S"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_TRUE(reader->ReadBool(QStringLiteral("B"), true));
    EXPECT_DOUBLE_EQ(reader->ReadFloat(QStringLiteral("F"), 2.5), 2.5);
    EXPECT_TRUE(reader->GetSubkeyNames().isEmpty());

    // The first missing subkey is still an XML reader; it only reports itself as missing.
    IOptionsReaderPtr sub = reader->OpenSubkey(QStringLiteral("Connections"));
    EXPECT_TRUE(sub->IsMissing());
    EXPECT_NE(dynamic_cast<TXmlOptionsReader *>(sub.get()), nullptr);
    // Below a missing key every reader is a fake one, all the way down.
    IOptionsReaderPtr deeper = sub->OpenSubkey(QStringLiteral("Connection_1"));
    ASSERT_NE(dynamic_cast<TFakeOptionsReader *>(deeper.get()), nullptr);
    IOptionsReaderPtr deepest = deeper->OpenSubkey(QStringLiteral("X"));
    EXPECT_NE(dynamic_cast<TFakeOptionsReader *>(deepest.get()), nullptr);
    EXPECT_TRUE(deepest->IsMissing());
    EXPECT_EQ(deepest->ReadInteger(QStringLiteral("I"), -4), -4);
    EXPECT_EQ(deepest->ReadString(QStringLiteral("S"), QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_FALSE(deepest->ReadBool(QStringLiteral("B"), false));
    EXPECT_DOUBLE_EQ(deepest->ReadFloat(QStringLiteral("F"), -1.25), -1.25);
    EXPECT_TRUE(deepest->GetSubkeyNames().isEmpty());

    // Reading never creates the file, nor anything else in the folder.
    EXPECT_FALSE(QFileInfo::exists(Path()));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(OptionsFile, ReaderOnAMalformedFileFails)
{
    // The Connections element is never closed, so the parser fails.
    const QString path = Write("<Options><Connections></Options>");
    try {
        TOptionsStorageFactory::CreateReader(path);
        FAIL() << "no exception";
    } catch (const EInvalidXMLFile &e) {
        // The message begins with the quoted path and a CR LF break; the parser's own exception is
        // kept as the inner one.
        EXPECT_TRUE(e.Message().startsWith(
            QStringLiteral("Ошибка при загрузке файла \"%1\"\r\n").arg(path)));
        EXPECT_NE(e.InnerExceptionObject(), nullptr);
    }
}

TEST_F(OptionsFile, KeyPathsDuplicatesAndComments)
{
    // Two siblings share the name Connection_1, with a comment between them.
    const QString path =
        Write("<Settings>"
              "<Connections>"
              "<Connection_1 N=\"first\"/><!-- note --><Connection_1 N=\"second\"/>"
              "<Inner><Leaf V=\"7\"/></Inner>"
              "</Connections>"
              "</Settings>");
    // The root element is not looked up by name, so Settings is read as readily as Options.
    IOptionsReaderPtr root = TOptionsStorageFactory::CreateReader(path); // any root name
    IOptionsReaderPtr connections = root->OpenSubkey(QStringLiteral("Connections"));
    // Subkey names list every child node in document order, comments included under the DOM's
    // "#comment" name, and a repeated name appears each time it occurs.
    EXPECT_EQ(connections->GetSubkeyNames(),
              QStringList({QStringLiteral("Connection_1"), QStringLiteral("#comment"),
                           QStringLiteral("Connection_1"), QStringLiteral("Inner")}));
    // Both openings of the duplicated name find the first element.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(connections->OpenSubkey(QStringLiteral("Connection_1"))
                      ->ReadString(QStringLiteral("N"), {}),
                  QStringLiteral("first"));
    // Opening "#comment" reaches the comment node: it is not missing, but it has no attributes or
    // children, so reads give defaults.
    IOptionsReaderPtr comment = connections->OpenSubkey(QStringLiteral("#comment"));
    EXPECT_FALSE(comment->IsMissing());
    EXPECT_EQ(comment->ReadString(QStringLiteral("N"), QStringLiteral("def")),
              QStringLiteral("def"));
    EXPECT_TRUE(comment->GetSubkeyNames().isEmpty());

    // Empty parts are skipped; blanks belong to the names; letter case counts.
    for (const char *key : {"\\Connections\\Inner\\Leaf", "Connections\\Inner\\Leaf",
                            "Connections\\\\Inner\\Leaf\\"}) {
        // Keys are backslash-separated paths; a leading, doubled or trailing separator makes an
        // empty part, which is skipped.
        EXPECT_EQ(root->OpenSubkey(QString::fromLatin1(key))->ReadInteger(QStringLiteral("V"), 0),
                  7)
            << key;
    }
    // A leading blank, lower-case letters, or a name sought one level too high all fail: each part
    // must match a direct child's name exactly.
    for (const char *key :
         {"Connections\\ Inner\\Leaf", "connections\\Inner\\Leaf", "Connections\\Leaf"})
        EXPECT_TRUE(root->OpenSubkey(QString::fromLatin1(key))->IsMissing()) << key;
    // A name that is no XML name is simply not found.
    EXPECT_TRUE(root->OpenSubkey(QStringLiteral("1 bad"))->IsMissing());
}

TEST_F(OptionsFile, SubkeysThemselvesReachEveryElementOfARepeatedName)
{
    const QString path =
        Write("<Settings><Connections>"
              "<Connection_1 N=\"first\"><Sub V=\"1\"/></Connection_1><!-- note -->"
              "<Connection_1 N=\"second\"><Sub V=\"2\"/></Connection_1>"
              "</Connections></Settings>");
    IOptionsReaderPtr connections =
        TOptionsStorageFactory::CreateReader(path)->OpenSubkey(QStringLiteral("Connections"));
    // Unlike GetSubkeyNames, GetSubkeys gives one reader per element child and skips the comment,
    // so each Connection_1 gets its own reader.
    const QList<IOptionsReaderPtr> keys = connections->GetSubkeys(); // elements only
    ASSERT_EQ(keys.size(), 2);
    QStringList seen;
    for (const IOptionsReaderPtr &key : keys) {
        // Sub-keys of such a key are found below it, not below the first of its name.
        seen << key->KeyName() + ":" + key->ReadString(QStringLiteral("N"), {}) + ":"
                + key->OpenSubkey(QStringLiteral("Sub"))->ReadString(QStringLiteral("V"), {});
    }
    EXPECT_EQ(seen, QStringList({"Connection_1:first:1", "Connection_1:second:2"}));
    // Below a missing key there are no subkeys, and CopyKey has nothing to copy, so it returns
    // null.
    EXPECT_TRUE(connections->OpenSubkey(QStringLiteral("Missing"))->GetSubkeys().isEmpty());
    EXPECT_EQ(connections->OpenSubkey(QStringLiteral("Missing"))->CopyKey(), nullptr);

    // A writer adds keys of one name side by side, and copies keys whole.
    const QString target = Path(QStringLiteral("Copy.xml"));
    IOptionsWriterPtr w = TOptionsStorageFactory::CreateWriter(target, true);
    // AddSubkey always appends a new element, whereas OpenSubkey reuses the first of its name; so
    // the two Item keys stand side by side.
    IOptionsWriterPtr list = w->AddSubkey(QStringLiteral("List"));
    list->AddSubkey(QStringLiteral("Item"))
        ->WriteString(QStringLiteral("V"), QStringLiteral("a"), {});
    // OpenSubkey on the freshly added item creates Deep below that item, not below the first Item.
    list->AddSubkey(QStringLiteral("Item"))
        ->OpenSubkey(QStringLiteral("Deep"))
        ->WriteInteger(QStringLiteral("D"), 5, 0);
    // AddKeyCopy appends the copied element with its attributes and children; a non-empty name
    // renames the copy, while an empty one keeps the copied name.
    list->AddKeyCopy(*keys[1]->CopyKey(), QStringLiteral("Renamed"));
    list->AddKeyCopy(*keys[0]->CopyKey(), QString());
    w->Save();

    QList<IOptionsReaderPtr> items = TOptionsStorageFactory::CreateReader(target)
                                         ->OpenSubkey(QStringLiteral("List"))
                                         ->GetSubkeys();
    // The items come back in the order they were added: two Items, Renamed, then Connection_1.
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0]->ReadString(QStringLiteral("V"), {}), QStringLiteral("a"));
    EXPECT_EQ(items[1]->OpenSubkey(QStringLiteral("Deep"))->ReadInteger(QStringLiteral("D"), 0), 5);
    EXPECT_EQ(items[2]->KeyName(), QStringLiteral("Renamed"));
    EXPECT_EQ(items[2]->ReadString(QStringLiteral("N"), {}), QStringLiteral("second"));
    EXPECT_EQ(items[2]->OpenSubkey(QStringLiteral("Sub"))->ReadString(QStringLiteral("V"), {}),
              QStringLiteral("2"));
    EXPECT_EQ(items[3]->KeyName(), QStringLiteral("Connection_1"));
    EXPECT_EQ(items[3]->ReadString(QStringLiteral("N"), {}), QStringLiteral("first"));

    // A copy that no XML reader made cannot be written here.
    struct TOtherCopy : TOptionsKeyCopy
    {
        QString Name() const override { return QStringLiteral("Other"); }
    } other;
    // AddKeyCopy accepts only copies made by an XML reader; any other TOptionsKeyCopy raises a DOM
    // error.
    EXPECT_THROW(list->AddKeyCopy(other, QString()), EXMLDOMError);
}

TEST_F(OptionsFile, ReaderValueRules)
{
    const QString path =
        Write("<Options B1=\"True\" B2=\"1\" B3=\"0\" B4=\"yes\" I=\"12abc\" E=\"\" F=\"2.5\"/>");
    IOptionsReaderPtr r = TOptionsStorageFactory::CreateReader(path);
    // "True" and "1" read as true and "0" as false; "yes" is no boolean text and raises a
    // conversion error rather than giving the default.
    EXPECT_TRUE(r->ReadBool(QStringLiteral("B1"), false));
    EXPECT_TRUE(r->ReadBool(QStringLiteral("B2"), false));
    EXPECT_FALSE(r->ReadBool(QStringLiteral("B3"), true));
    EXPECT_THROW(r->ReadBool(QStringLiteral("B4"), true), EConvertError);
    // "12abc" is not a whole integer, so the default comes back, not 12.
    EXPECT_EQ(r->ReadInteger(QStringLiteral("I"), 4), 4);
    // An existing empty attribute reads as an empty string; the default is used only when the
    // attribute is absent.
    EXPECT_EQ(r->ReadString(QStringLiteral("E"), QStringLiteral("def")), QString(""));
    try {
        // The reader refuses an empty subkey name with an assertion, whereas the writer answers
        // the same key for it.
        r->OpenSubkey(QString());
        FAIL() << "no assertion";
    } catch (const EAssertionFailed &e) {
        EXPECT_TRUE(e.Message().startsWith(
            QStringLiteral("Assertion failure (lib\\Common\\Common.OptionsStorage.XML, line ")));
    }
}

// Writers -----------------------------------------------------------------------------------------

TEST_F(OptionsFile, ValuesThatAreNotWrittenLeaveOlderOnesAlone)
{
    // K starts out with I0=1, I7=2, S=old and Z=9.
    const QByteArray old = "<Options><K I0=\"1\" I7=\"2\" S=\"old\" Z=\"9\"/></Options>";
    // Each case writes one value that the writer leaves out, then tells whether a read falls back
    // to the default.
    struct Case
    {
        const char *name;
        std::function<void(IOptionsWriter &)> write;
        std::function<bool(IOptionsReader &)> readsDefault;
    };
    // A value equal to its default is not written (I0, I7, S), and neither is a zero integer whose
    // default differs, as Z with default 5 shows.
    const Case cases[] = {
        {"I0", [](IOptionsWriter &w) { w.WriteInteger(QStringLiteral("I0"), 0, 0); },
         [](IOptionsReader &r) { return r.ReadInteger(QStringLiteral("I0"), -1) == -1; }},
        {"I7", [](IOptionsWriter &w) { w.WriteInteger(QStringLiteral("I7"), 7, 7); },
         [](IOptionsReader &r) { return r.ReadInteger(QStringLiteral("I7"), -1) == -1; }},
        {"S",
         [](IOptionsWriter &w) {
             w.WriteString(QStringLiteral("S"), QString(), QStringLiteral("d"));
         },
         [](IOptionsReader &r) {
             return r.ReadString(QStringLiteral("S"), QStringLiteral("d")) == QStringLiteral("d");
         }},
        {"Z", [](IOptionsWriter &w) { w.WriteInteger(QStringLiteral("Z"), 0, 5); },
         [](IOptionsReader &r) { return r.ReadInteger(QStringLiteral("Z"), 5) == 5; }},
    };
    for (const Case &c : cases) {
        // Without rewrite, the older attribute must survive the save; with rewrite the document
        // starts empty, so the attribute must be gone from the file text altogether.
        for (bool rewrite : {false, true}) {
            const QString path = Write(old);
            IOptionsWriterPtr w = TOptionsStorageFactory::CreateWriter(path, rewrite);
            IOptionsWriterPtr k = w->OpenSubkey(QStringLiteral("K"));
            c.write(*k);
            w->Save();
            IOptionsReaderPtr r =
                TOptionsStorageFactory::CreateReader(path)->OpenSubkey(QStringLiteral("K"));
            if (rewrite) {
                EXPECT_TRUE(c.readsDefault(*r)) << c.name;
                // Checking the saved bytes also catches the attribute being present with some
                // other value.
                EXPECT_FALSE(Read(path).contains(QByteArray(c.name) + "=")) << c.name;
            } else {
                EXPECT_FALSE(c.readsDefault(*r)) << c.name << " lost the older value";
            }
        }
    }
}

TEST_F(OptionsFile, WrittenValuesReadBack)
{
    // Without rewrite, a missing file gives a new document whose root is Options.
    IOptionsWriterPtr w = TOptionsStorageFactory::CreateWriter(Path(), false);
    // A path creates each level in turn, here A and then B below it.
    IOptionsWriterPtr k = w->OpenSubkey(QStringLiteral("A\\B"));
    k->WriteInteger(QStringLiteral("I"), -1, 0);
    // XML 1.0 allows no such control character in text; the expected output shows it dropped,
    // leaving "ab".
    k->WriteString(QStringLiteral("S"), QStringLiteral("a\u0007b"), QString());
    // Booleans are written in lower case, and false is written too.
    k->WriteBool(QStringLiteral("T"), true);
    k->WriteBool(QStringLiteral("F"), false);
    k->WriteFloat(QStringLiteral("D"), 0.0, 0.0); // always written
    k->WriteFloat(QStringLiteral("X"), 1.25, 0.0);
    k->WriteString(QStringLiteral("Lines"), QStringLiteral("one\ntwo\tthree\r"), QString());
    // Opening a subkey creates its element even if nothing is ever written into it.
    w->OpenSubkey(QStringLiteral("Empty"));
    w->Save();

    const QByteArray text = Read(Path());
    // Auto-indent puts each child on its own line, two blanks per level, and attributes keep the
    // order in which they were written.
    EXPECT_TRUE(text.contains("<A>\n    <B I=\"-1\" S=\"ab\" T=\"true\" F=\"false\" D=\"0\" X=\"1"))
        << text.constData();
    IOptionsReaderPtr root = TOptionsStorageFactory::CreateReader(Path());
    IOptionsReaderPtr r = root->OpenSubkey(QStringLiteral("A"))->OpenSubkey(QStringLiteral("B"));
    EXPECT_EQ(r->ReadInteger(QStringLiteral("I"), 0), -1);
    EXPECT_EQ(r->ReadString(QStringLiteral("S"), QString()), QStringLiteral("ab"));
    EXPECT_TRUE(r->ReadBool(QStringLiteral("T"), false));
    EXPECT_FALSE(r->ReadBool(QStringLiteral("F"), true));
    EXPECT_DOUBLE_EQ(r->ReadFloat(QStringLiteral("D"), 9), 0);
    EXPECT_DOUBLE_EQ(r->ReadFloat(QStringLiteral("X"), 9), 1.25);
    // Line breaks and tabs survive the attribute-value normalisation of the parser.
    EXPECT_EQ(r->ReadString(QStringLiteral("Lines"), QString()),
              QStringLiteral("one\ntwo\tthree\r"));
    // A key without values or sub-keys still exists.
    EXPECT_FALSE(root->OpenSubkey(QStringLiteral("Empty"))->IsMissing());
    // Root subkey names follow creation order.
    EXPECT_EQ(root->GetSubkeyNames(), QStringList({QStringLiteral("A"), QStringLiteral("Empty")}));
}

TEST_F(OptionsFile, WriterRefusesNamesThatAreNoXMLNames)
{
    IOptionsWriterPtr w = TOptionsStorageFactory::CreateWriter(Path(), false);
    // Names that are not valid XML names are refused with a DOM error, for elements and for
    // attributes alike.
    EXPECT_THROW(w->OpenSubkey(QStringLiteral("1 bad")), EXMLDOMError);
    EXPECT_THROW(w->WriteString(QStringLiteral("a b"), QStringLiteral("x"), QString()),
                 EXMLDOMError);
    // An empty name gives a writer on the same key.
    IOptionsWriterPtr same = w->OpenSubkey(QString());
    same->WriteInteger(QStringLiteral("V"), 3, 0);
    // The value lands on the root's own node, so the writer opened with an empty name shares that
    // node.
    EXPECT_EQ(
        GetAttrInt(std::static_pointer_cast<TXmlOptionsWriter>(w)->Node(), QStringLiteral("V")), 3);
}

TEST_F(OptionsFile, BrokenFileIsOverwrittenByTheWriter)
{
    // The file is cut off inside an element; unlike the reader, which throws on such a file, the
    // writer drops it and starts a fresh Options document.
    const QString path = Write("<Options><Half");
    IOptionsWriterPtr w = TOptionsStorageFactory::CreateWriter(path, false);
    w->OpenSubkey(QStringLiteral("K"))
        ->WriteString(QStringLiteral("V"), QStringLiteral("x"), QString());
    w->Save();
    // Saved output: a declaration naming windows-1251, two-blank indentation and a closing line
    // break.
    EXPECT_EQ(Read(path),
              QByteArray("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
                         "<Options>\n  <K V=\"x\"/>\n</Options>\n"));
}

TEST_F(OptionsFile, AnotherRootNameIsKeptAndRewriteModeEmptiesIt)
{
    // Rewrite mode keeps the root's name but drops its attributes and children.
    const QString path = Write("<Settings Old=\"1\"><Child/></Settings>");
    IOptionsWriterPtr w = TOptionsStorageFactory::CreateWriter(path, true);
    w->WriteInteger(QStringLiteral("New"), 2, 0);
    w->Save();
    EXPECT_EQ(Read(path),
              QByteArray("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
                         "<Settings New=\"2\"/>\n"));
}

TEST_F(OptionsFile, SubkeySaveWritesTheWholeDocumentAndSubkeysShareIt)
{
    // Every writer opened from w works on one shared document.
    IOptionsWriterPtr w = TOptionsStorageFactory::CreateWriter(Path(), false);
    w->WriteString(QStringLiteral("Top"), QStringLiteral("t"), QString());
    IOptionsWriterPtr a = w->OpenSubkey(QStringLiteral("A"));
    IOptionsWriterPtr b = w->OpenSubkey(QStringLiteral("B"));
    a->WriteInteger(QStringLiteral("V"), 1, 0);
    // Saving through a subkey writes the whole document, including what w and a wrote.
    b->Save();
    // Dropping w and a after the save shows that the file already holds their data.
    w.reset();
    a.reset();
    IOptionsReaderPtr r = TOptionsStorageFactory::CreateReader(Path());
    EXPECT_EQ(r->ReadString(QStringLiteral("Top"), QString()), QStringLiteral("t"));
    EXPECT_EQ(r->OpenSubkey(QStringLiteral("A"))->ReadInteger(QStringLiteral("V"), 0), 1);
    EXPECT_FALSE(r->OpenSubkey(QStringLiteral("B"))->IsMissing());
    // A sub-key reader keeps the document alive after its parent is gone.
    IOptionsReaderPtr sub = r->OpenSubkey(QStringLiteral("A"));
    r.reset();
    EXPECT_EQ(sub->ReadInteger(QStringLiteral("V"), 0), 1);
}

TEST_F(OptionsFile, EncodingIsDeclaredOrKept)
{
    // No declaration: saved as windows-1251.
    QString path = Write("<Options A=\"\xD0\x9F\"/>"); // UTF-8 "П"
    // The file has no declaration; on saving, the writer declares windows-1251 and stores the
    // character in that encoding.
    IOptionsWriterPtr w = TOptionsStorageFactory::CreateWriter(path, false);
    w->Save();
    EXPECT_EQ(
        Read(path),
        QByteArray("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<Options A=\"\xCF\"/>\n"));
    // Loaded and saved again: still windows-1251.
    TOptionsStorageFactory::CreateWriter(path, false)->Save();
    // Reloading honours the declaration, so the character reads back unchanged.
    EXPECT_TRUE(Read(path).startsWith("<?xml version=\"1.0\" encoding=\"windows-1251\"?>"));
    EXPECT_EQ(TOptionsStorageFactory::CreateReader(path)->ReadString(QStringLiteral("A"), {}),
              QStringLiteral("П"));

    // Another declared encoding is kept.
    path =
        Write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Options/>", QStringLiteral("utf8.xml"));
    // A declared UTF-8 is kept, so characters windows-1251 cannot hold are stored too.
    w = TOptionsStorageFactory::CreateWriter(path, false);
    w->WriteString(QStringLiteral("A"), QStringLiteral("П中"), QString());
    w->Save();
    EXPECT_EQ(
        Read(path),
        QByteArray(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Options A=\"\xD0\x9F\xE4\xB8\xAD\"/>\n"));
}

TEST_F(OptionsFile, SaveCreatesMissingFolders)
{
    // None of the folders a, b and c exist yet.
    const QString path = dir.filePath(QStringLiteral("a/b/c/Connections.xml"));
    IOptionsWriterPtr w = TOptionsStorageFactory::CreateWriter(path, true);
    w->OpenSubkey(QStringLiteral("Connections"));
    // Save creates every missing folder on the way to the file.
    w->Save();
    EXPECT_EQ(Read(path),
              QByteArray("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
                         "<Options>\n  <Connections/>\n</Options>\n"));
}

TEST_F(OptionsFile, SaveFailures)
{
    // A bare file name has no folder to create.
    IOptionsWriterPtr bare =
        TOptionsStorageFactory::CreateWriter(QStringLiteral("NoFolder.xml"), false);
    try {
        bare->Save();
        FAIL() << "no exception";
    } catch (const EOSError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Unable to create directory"));
    }
    // The failed save leaves no file in the working folder.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("NoFolder.xml")));

    // A folder that cannot be created (a file stands in its way), even for root.
    Write("plain", QStringLiteral("file"));
    // A plain file named "file" blocks the folder; here the failure is a DOM error, not the OS
    // error of a bare name, and the blocking file keeps its content.
    IOptionsWriterPtr w =
        TOptionsStorageFactory::CreateWriter(dir.filePath(QStringLiteral("file/sub/x.xml")), false);
    EXPECT_THROW(w->Save(), EXMLDOMError);
    EXPECT_EQ(Read(Path(QStringLiteral("file"))), QByteArray("plain"));

    // The file itself cannot be written (its name is taken by a folder).
    QDir(dir.path()).mkdir(QStringLiteral("taken.xml"));
    w = TOptionsStorageFactory::CreateWriter(Path(QStringLiteral("taken.xml")), false);
    // A folder sitting at the file's path makes the write fail; the folder is left in place.
    EXPECT_THROW(w->Save(), EXMLDOMError);
    EXPECT_TRUE(QFileInfo(Path(QStringLiteral("taken.xml"))).isDir());
}

TEST_F(OptionsFile, TwoWritersOfOneFileAreIndependent)
{
    // Each writer loads its own copy of the file, so neither sees the other's changes.
    IOptionsWriterPtr first = TOptionsStorageFactory::CreateWriter(Path(), false);
    IOptionsWriterPtr second = TOptionsStorageFactory::CreateWriter(Path(), false);
    first->WriteInteger(QStringLiteral("A"), 1, 0);
    second->WriteInteger(QStringLiteral("B"), 2, 0);
    // The second save replaces the whole file, so A is lost and only B remains.
    first->Save();
    second->Save();
    IOptionsReaderPtr r = TOptionsStorageFactory::CreateReader(Path());
    EXPECT_EQ(r->ReadInteger(QStringLiteral("A"), 0), 0);
    EXPECT_EQ(r->ReadInteger(QStringLiteral("B"), 0), 2);
}

TEST_F(OptionsFile, RewriteModeDocumentIsWrittenExactly)
{
    const QString path = Write(Fixture("connections_old.xml"), QStringLiteral("Connections.xml"));
    // In rewrite mode the document holds only what this test writes, so the saved bytes must match
    // the expected fixture exactly.
    IOptionsWriterPtr w = TOptionsStorageFactory::CreateWriter(path, true);
    IOptionsWriterPtr c =
        w->OpenSubkey(QStringLiteral("Connections"))->OpenSubkey(QStringLiteral("Connection_1"));
    c->WriteString(QStringLiteral("Address"), QStringLiteral("/home/user/Документы/Сметы"),
                   QString());
    c->WriteString(QStringLiteral("InstanceUID"),
                   QStringLiteral("5F0C3A9E1B2D4C6F8A0B1C2D3E4F5A6B"), QString());
    c->WriteString(QStringLiteral("Caption"), QStringLiteral("Сметы 中"), QString());
    // The ampersand and the double quotes must be escaped inside an attribute value.
    c->WriteString(QStringLiteral("Description"), QStringLiteral("A & B \"q\""), QString());
    c->WriteString(QStringLiteral("Usages"), QStringLiteral("Velta,NormBase"), QString());
    c->WriteString(QStringLiteral("UseRecycleBin"), QStringLiteral("True"), QString());
    c->WriteString(QStringLiteral("ClassID"), QStringLiteral("VV.Files"), QString());
    // Writing Caption again replaces its value in place, so the attribute keeps the position it
    // was first written at.
    c->WriteString(QStringLiteral("Caption"), QStringLiteral("Сметы 中"),
                   QString()); // keeps its place
    IOptionsWriterPtr nbt = w->OpenSubkey(QStringLiteral("NBTemplateLocation"));
    // Empty strings equal to the empty default are not written, yet opening the key still creates
    // NBTemplateLocation.
    for (const char *name : {"ConnectionClassId", "BaseAddress", "LocalPath"})
        nbt->WriteString(QString::fromLatin1(name), QString(), QString());
    IOptionsWriterPtr region = w->OpenSubkey(QStringLiteral("RegionInfo"));
    region->WriteString(QStringLiteral("Name"), QStringLiteral("Нет данных"), QString());
    // -1 differs from the default 0, so it is written; the empty Zone2001Name is not.
    region->WriteInteger(QStringLiteral("ShortCode"), -1, 0);
    region->WriteString(QStringLiteral("Zone2001Name"), QString(), QString());
    // Saving through the deepest subkey writes the whole shared document.
    c->Save();
    EXPECT_EQ(Read(path), Fixture("connections_rewrite.xml"));
}
