// The object serializer: property selection and order, every kind of value, missing values.
#include "Common.OptionsStorage.Serializer.h"
#include "Common.OptionsStorage.XML.h"
#include "SerializerTestClasses.h"
#include "Vv_OptionsStorage.h"

#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using SerTest::TColor;
using SerTest::TKind;
using SerTest::TKinds;

// Each test builds its document in memory, with an Options root and auto-indent, and reads and
// writes it through XML readers and writers.
class Serializer : public ::testing::Test
{
protected:
    TXMLDocumentPtr doc = std::make_shared<TXMLDocument>();
    // A default-constructed QLocale copies the current default, so TearDown can restore it after a
    // test changes it.
    QLocale savedLocale;

    static void SetUpTestSuite()
    {
        // Array types must be registered before any test handles TTriple or TPointList properties.
        TOptionsSerializer::RegisterArrayType<TTriple>();
        TOptionsSerializer::RegisterArrayType<TPointList>();
    }
    void SetUp() override
    {
        // The C locale writes floats with a dot, e.g. 0.5.
        QLocale::setDefault(QLocale::c());
        doc->SetAutoIndent(true);
        doc->CreateDocumentElement(QStringLiteral("Options"));
    }
    void TearDown() override { QLocale::setDefault(savedLocale); }

    // key is a subkey path; empty means the root itself.
    IOptionsWriterPtr Writer(const QString &key = QString())
    {
        return std::make_shared<TXmlOptionsWriter>(doc, key, QString());
    }
    IOptionsReaderPtr Reader(const QString &key = QString())
    {
        return std::make_shared<TXmlOptionsReader>(doc, key);
    }
    // The document below the root, for layout checks.
    QString Body() const
    {
        QString xml = doc->XML();
        // Skips the XML declaration so layout checks do not depend on it.
        return xml.mid(xml.indexOf(QStringLiteral("<Options")));
    }
    void Load(const char *xml)
    {
        // Replaces the whole document; readers and writers made earlier still point to the old
        // one.
        doc = LoadXMLFromBytes(QByteArray(xml));
        doc->SetAutoIndent(true);
    }

    // Most values are non-zero, but the first number, Point's X and BaseValue are 0, so the
    // zero-skipping rule shows in the output.
    static void Fill(TSample &s)
    {
        s.FCount = 5;
        s.FName = QStringLiteral("Пример");
        s.FKinds = TKind::Velta | TKind::NormBase;
        s.FFlag = true;
        s.FRatio = 0.5;
        s.FColor = TColor::Blue;
        s.FSmall = 65535;
        s.FNumbers = {0, 5};
        s.FNames = {QStringLiteral("a"), QStringLiteral("b")};
        s.FTriple = {1, 2, 3};
        s.FPoint = TPoint {0, QStringLiteral("p"), TColor::Green};
        s.FPoints = {TPoint {1, QString(), TColor::Red}};
        s.FBig = 1234567890123;
        s.FAddress = QStringLiteral("/x");
        s.FSecret = QStringLiteral("s");
        s.FBaseValue = 0;
    }
};

} // namespace

TEST_F(Serializer, SelectionAndOrder)
{
    QStringList names;
    for (const QMetaProperty &p :
         TOptionsSerializer::SerializedProperties(TSample::staticMetaObject))
        names << QString::fromLatin1(p.name());
    // Own class first, then the base; Secret is marked, the base's Address is read-only,
    // and the derived class's mark on BaseValue does not count.
    EXPECT_EQ(names,
              QStringList({"Count", "Name", "Kinds", "Flag", "Ratio", "Color", "Small", "Numbers",
                           "Names", "Triple", "Point", "Points", "Other", "Big", "Address",
                           "BaseValue"}));
}

TEST_F(Serializer, EveryKindIsWrittenAsTheRulesSay)
{
    TSample s;
    Fill(s);
    TOptionsSerializer::SerializeObject(Writer(QStringLiteral("Obj")), &s);
    // Simple values become attributes in selection order, while arrays and records become child
    // keys with items named Item0, Item1 and so on; zeros and BaseValue are left out, and Big and
    // Other produce nothing.
    EXPECT_EQ(
        Body(),
        QStringLiteral("<Options>\n"
                       "  <Obj Count=\"5\" Name=\"Пример\" Kinds=\"Velta,NormBase\" Flag=\"True\" "
                       "Ratio=\"0.5\" Color=\"Blue\" Small=\"65535\" Address=\"/x\">\n"
                       "    <Numbers>\n"
                       "      <Item0/>\n"
                       "      <Item1 Value=\"5\"/>\n"
                       "    </Numbers>\n"
                       "    <Names>\n"
                       "      <Item0 Value=\"a\"/>\n"
                       "      <Item1 Value=\"b\"/>\n"
                       "    </Names>\n"
                       "    <Triple>\n"
                       "      <Item0 Value=\"1\"/>\n"
                       "      <Item1 Value=\"2\"/>\n"
                       "      <Item2 Value=\"3\"/>\n"
                       "    </Triple>\n"
                       "    <Point Label=\"p\" Color=\"Green\"/>\n"
                       "    <Points>\n"
                       "      <Item0 X=\"1\" Color=\"Red\"/>\n"
                       "    </Points>\n"
                       "  </Obj>\n"
                       "</Options>\n"));
}

TEST_F(Serializer, RoundTripThroughAFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("obj.xml"));
    TSample s;
    Fill(s);
    // Rewrite mode: the document starts empty.
    IOptionsWriterPtr w = TOptionsStorageFactory::CreateWriter(path, true);
    TOptionsSerializer::SerializeObject(w->OpenSubkey(QStringLiteral("Obj")), &s);
    w->Save();

    TSample t;
    TOptionsSerializer::DeserializeObject(
        TOptionsStorageFactory::CreateReader(path)->OpenSubkey(QStringLiteral("Obj")), &t);
    EXPECT_EQ(t.FCount, 5);
    EXPECT_EQ(t.FName, QStringLiteral("Пример"));
    EXPECT_EQ(t.FKinds, TKind::Velta | TKind::NormBase);
    EXPECT_TRUE(t.FFlag);
    EXPECT_DOUBLE_EQ(t.FRatio, 0.5);
    EXPECT_EQ(t.FColor, TColor::Blue);
    EXPECT_EQ(t.FSmall, 65535);
    EXPECT_EQ(t.FNumbers, QList<int>({0, 5}));
    EXPECT_EQ(t.FNames, s.FNames);
    EXPECT_EQ(t.FTriple, s.FTriple);
    EXPECT_EQ(t.FPoint, s.FPoint);
    EXPECT_EQ(t.FPoints, s.FPoints);
    EXPECT_EQ(t.FAddress, QStringLiteral("/x"));
    // Kinds other than the stored ones are not read: they keep their value.
    EXPECT_EQ(t.FBig, 0);
    // Secret is not serialized, so it stays empty.
    EXPECT_EQ(t.FSecret, QString());
}

TEST_F(Serializer, MissingKeySetsEveryPropertyAgainAndEmptiesSets)
{
    TSample s;
    Fill(s);
    // A path to nothing gives a missing reader, and DeserializeObject then treats every property
    // as absent.
    IOptionsReaderPtr missing = Reader(QStringLiteral("Nothing\\Here"));
    ASSERT_TRUE(missing->IsMissing());
    TOptionsSerializer::DeserializeObject(missing, &s);
    EXPECT_EQ(s.FKinds, TKinds()); // sets become empty...
    EXPECT_FALSE(s.FFlag); // ...and the setter ran before Flag was read
    EXPECT_EQ(s.FCount, 5); // everything else keeps its value
    EXPECT_EQ(s.FName, QStringLiteral("Пример"));
    EXPECT_EQ(s.FColor, TColor::Blue);
    EXPECT_EQ(s.FNumbers, QList<int>({0, 5}));
    EXPECT_EQ(s.FTriple, TTriple({1, 2, 3}));
    EXPECT_EQ(s.FPoint.Label, QStringLiteral("p"));
    EXPECT_EQ(s.SetterCalls, QStringList({"Kinds", "Address"})); // every selected property is set

    // The same through a fake reader.
    TSample f;
    Fill(f);
    // A fake reader, passed by reference, is handled like the missing key.
    TFakeOptionsReader fake;
    TOptionsSerializer::DeserializeObject(fake, &f);
    EXPECT_EQ(f.FKinds, TKinds());
    EXPECT_EQ(f.FCount, 5);
}

TEST_F(Serializer, TextsOfHandEditedFiles)
{
    // Enumeration and boolean texts match regardless of case; set items are trimmed and may be
    // quoted, and unknown names such as Nope are dropped.
    Load("<Options><Obj Flag=\"true\" Color=\"gReEn\" Kinds=\" normbase , "
         "&quot;DocTemplate&quot;,Nope\" "
         "Count=\"\" Name=\"\" Small=\"70000\"/></Options>");
    TSample s;
    s.FCount = 3;
    s.FName = QStringLiteral("keep");
    TOptionsSerializer::DeserializeObject(Reader(QStringLiteral("Obj")), &s);
    EXPECT_TRUE(s.FFlag);
    EXPECT_EQ(s.FColor, TColor::Green);
    EXPECT_EQ(s.FKinds, TKind::NormBase | TKind::DocTemplate);
    EXPECT_EQ(s.FCount, 3); // not an integer: the current value
    EXPECT_EQ(s.FName, QString(""));
    // 70000 overflows the 16-bit property and keeps only its low bits: 70000 - 65536 = 4464.
    EXPECT_EQ(s.FSmall, 70000 & 0xFFFF);
}

TEST_F(Serializer, EnumerationAndBooleanTextsThatMatchNothingKeepTheCurrentValue)
{
    // Kinds keeps Velta, so its setter leaves Flag alone.
    for (const char *attrs :
         {"Color=\"\" Flag=\"\"", "Color=\"Purple\" Flag=\"maybe\"", "Color=\"3\" Flag=\"1\""}) {
        // An empty text, an unknown name and a number all leave Color and Flag as they were; "1"
        // is no boolean text here, although ReadBool accepts it.
        Load((QByteArray("<Options><Obj Kinds=\"Velta\" ") + attrs + "/></Options>").constData());
        TSample s;
        s.FColor = TColor::Blue;
        s.FFlag = true;
        TOptionsSerializer::DeserializeObject(Reader(QStringLiteral("Obj")), &s);
        EXPECT_EQ(s.FColor, TColor::Blue) << attrs;
        EXPECT_TRUE(s.FFlag) << attrs;
    }
}

TEST_F(Serializer, ZeroAndEmptyValuesAreNotWrittenAndLeaveOlderValuesAlone)
{
    Load("<Options><Obj Count=\"9\" Name=\"old\" Kinds=\"DocTemplate\" Flag=\"False\"/></Options>");
    TSample s; // Count 0, empty Name
    s.FKinds = TKinds();
    // Count 0, the empty Name and the empty Kinds are not written, so the older attributes stay;
    // Color Red, the first enumerator, is written all the same.
    TOptionsSerializer::SerializeObject(Writer(QStringLiteral("Obj")), &s);
    TXMLNode obj = SelectNode(doc->DocumentElement(), QStringLiteral("Obj"));
    EXPECT_EQ(GetAttrStr(obj, QStringLiteral("Count")), QStringLiteral("9"));
    EXPECT_EQ(GetAttrStr(obj, QStringLiteral("Name")), QStringLiteral("old"));
    EXPECT_EQ(GetAttrStr(obj, QStringLiteral("Kinds")), QStringLiteral("DocTemplate"));
    EXPECT_EQ(GetAttrStr(obj, QStringLiteral("Flag")), QStringLiteral("False")); // always written
    EXPECT_EQ(GetAttrStr(obj, QStringLiteral("Color")),
              QStringLiteral("Red")); // names are never empty

    // Read back from a key without the values, a fresh object keeps its initial values.
    TSample fresh;
    fresh.FCount = 4;
    // The key Empty does not exist, and Count keeps 4.
    TOptionsSerializer::DeserializeObject(Reader(QStringLiteral("Empty")), &fresh);
    EXPECT_EQ(fresh.FCount, 4);
}

TEST_F(Serializer, ArraysOfBothKinds)
{
    // A static array needs exactly its number of items; a dynamic one takes what is there.
    Load("<Options><Obj>"
         "<Triple><Item0 Value=\"7\"/><Item1 Value=\"8\"/></Triple>"
         "<Numbers><A Value=\"1\"/><!-- c --><B/><C Value=\"x\"/></Numbers>"
         "<Points><P X=\"4\"/><Q Label=\"q\"/></Points>"
         "</Obj></Options>");
    TSample s;
    s.FTriple = {1, 2, 3};
    s.FNumbers = {9};
    s.FPoints = {TPoint {5, QStringLiteral("old"), TColor::Blue}};
    // Triple has only two items, so it is left alone; each Points item is read onto a default
    // TPoint, so the old Label and Color are not kept.
    TOptionsSerializer::DeserializeObject(Reader(QStringLiteral("Obj")), &s);
    EXPECT_EQ(s.FTriple, TTriple({1, 2, 3}));
    // Every child counts, whatever its name (a comment reads as an empty item).
    EXPECT_EQ(s.FNumbers, QList<int>({1, 0, 0, 0}));
    ASSERT_EQ(s.FPoints.size(), 2);
    EXPECT_EQ(s.FPoints[0], (TPoint {4, QString(), TColor::Red}));
    EXPECT_EQ(s.FPoints[1], (TPoint {0, QStringLiteral("q"), TColor::Red}));

    Load("<Options><Obj><Triple><Item0 Value=\"7\"/><Item1/><Item2 "
         "Value=\"9\"/></Triple><Names/></Obj></Options>");
    s.FNames = {QStringLiteral("gone")};
    TOptionsSerializer::DeserializeObject(Reader(QStringLiteral("Obj")), &s);
    // Item1 has no Value, so its element reads as 0.
    EXPECT_EQ(s.FTriple, TTriple({7, 0, 9}));
    // An existing key with no children empties the list, unlike a missing key, which leaves it
    // alone.
    EXPECT_TRUE(s.FNames.isEmpty()); // an existing empty key is an empty array
}

TEST_F(Serializer, RecordsKeepMembersThatAreNotStored)
{
    Load("<Options><Obj><Point X=\"3\"/></Obj></Options>");
    TSample s;
    s.FPoint = TPoint {1, QStringLiteral("label"), TColor::Blue};
    TOptionsSerializer::DeserializeObject(Reader(QStringLiteral("Obj")), &s);
    // Record members missing from the key keep their values, unlike array items, which start from
    // defaults.
    EXPECT_EQ(s.FPoint, (TPoint {3, QStringLiteral("label"), TColor::Blue}));
}

TEST_F(Serializer, GadgetObjects)
{
    // Only Name and ShortCode are written; Cache is not among the stored members, and the defaults
    // of a fresh TRegion make the expected output.
    TRegion region;
    region.Cache = QStringLiteral("not stored");
    TOptionsSerializer::SerializeGadget(*Writer(QStringLiteral("RegionInfo")), region);
    EXPECT_EQ(Body(),
              QStringLiteral(
                  "<Options>\n  <RegionInfo Name=\"Нет данных\" ShortCode=\"-1\"/>\n</Options>\n"));

    TRegion read;
    read.Name = QStringLiteral("x");
    read.ShortCode = 0;
    // Reading the key just written overwrites the differing Name and ShortCode.
    TOptionsSerializer::DeserializeGadget(*Reader(QStringLiteral("RegionInfo")), read);
    EXPECT_EQ(read.Name, QStringLiteral("Нет данных"));
    EXPECT_EQ(read.ShortCode, -1);
}

TEST_F(Serializer, FloatsFollowTheLocale)
{
    // The Russian locale uses a comma as decimal separator; writing and reading both follow the
    // current default locale, so 2.75 goes out as "2,75" and reads back as 2.75.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    TSample s;
    s.FRatio = 2.75;
    TOptionsSerializer::SerializeObject(Writer(QStringLiteral("Obj")), &s);
    EXPECT_EQ(GetAttrStr(SelectNode(doc->DocumentElement(), QStringLiteral("Obj")),
                         QStringLiteral("Ratio")),
              QStringLiteral("2,75"));
    TSample t;
    TOptionsSerializer::DeserializeObject(Reader(QStringLiteral("Obj")), &t);
    EXPECT_DOUBLE_EQ(t.FRatio, 2.75);
}
