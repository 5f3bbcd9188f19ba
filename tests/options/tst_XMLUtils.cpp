// XML helpers: error classes and exception chains, loading, selection, attribute accessors.
#include "Common.Streams.h"
#include "Common.StringList.h"
#include "Common.XMLUtils.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

// Loads an in-memory XML text through the same byte-loading path that the loading tests exercise,
// so that tests which only need a tree do not have to touch files.
TXMLDocumentPtr Parse(const char *xml)
{
    return LoadXMLFromBytes(QByteArray(xml));
}

QString WriteFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    // The file is created inside the temporary directory, so it is removed together with the
    // directory when the test ends.
    const QString path = dir.filePath(name);
    QFile f(path);
    // EXPECT rather than ASSERT, so a failed open is reported but the path is still returned; the
    // caller's load then fails with its own error.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// Restores the default locale when a test changed it.
struct LocaleGuard
{
    // Default-constructing a QLocale captures the current default locale, and members are
    // initialised before the constructor body runs, so the previous locale is saved before
    // setDefault replaces it.
    QLocale saved;
    explicit LocaleGuard(const QLocale &locale) { QLocale::setDefault(locale); }
    ~LocaleGuard() { QLocale::setDefault(saved); }
};

} // namespace

// Exceptions ----------------------------------------------------------------------------------

TEST(XMLErrors, ExceptionExOutsideHandlerHasNoInner)
{
    // Constructed outside any catch block, so no exception is being handled and there is nothing
    // to chain.
    EInvalidXMLFile e(QStringLiteral("x"));
    EXPECT_EQ(e.InnerException(), nullptr);
    EXPECT_EQ(e.BaseException(), &e);
    // The message list ends every message with CRLF, including the last one.
    EXPECT_EQ(e.GetMessageList(), QStringLiteral("x\r\n"));
}

// An exception created while another one is being handled records the handled one as its inner
// exception; BaseException walks the chain to the deepest one.
TEST(XMLErrors, ExceptionExInsideHandlerChainsTheHandledOne)
{
    try {
        try {
            throw EInvalidXMLData(QStringLiteral("первое"));
        } catch (const EInvalidXMLData &) {
            throw EInvalidXMLFile(QStringLiteral("второе"));
        }
    } catch (const EInvalidXMLFile &e) {
        ASSERT_NE(e.InnerException(), nullptr);
        auto inner = dynamic_cast<const EInvalidXMLData *>(e.InnerExceptionObject());
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->Message(), QStringLiteral("первое"));
        EXPECT_EQ(e.BaseException(), inner);
        // The list runs from the outermost message to the innermost one, each followed by CRLF.
        EXPECT_EQ(e.GetMessageList(), QStringLiteral("второе\r\nпервое\r\n"));
    }
}

TEST(XMLErrors, ChainStopsAtAPlainException)
{
    // EInvalidXMLFile -> plain exception (which was itself raised in a handler) -> ...
    try {
        try {
            try {
                throw EInvalidXMLData(QStringLiteral("глубже"));
            } catch (...) {
                throw EConvertError(QStringLiteral("обычное"));
            }
        } catch (...) {
            throw EInvalidXMLFile(QStringLiteral("верхнее"));
        }
    } catch (const EInvalidXMLFile &e) {
        // The chain has only two entries, although three exceptions were thrown: EConvertError was
        // raised inside a handler too, but walking stops at it, so the innermost EInvalidXMLData
        // is not reached.
        TStringList chain;
        e.GetExceptionsChain(chain);
        ASSERT_EQ(chain.Count(), 2);
        EXPECT_EQ(chain[0], QStringLiteral("верхнее"));
        EXPECT_EQ(chain[1], QStringLiteral("обычное"));
        EXPECT_NE(dynamic_cast<const EConvertError *>(e.BaseException()), nullptr);
    }
}

TEST(XMLErrors, OperationNameAndClassName)
{
    EInvalidXMLData data(QStringLiteral("x"));
    // The operation name is put in front of the message with a colon and a space, as in "Load: x".
    data.IncludeOperationNameAsFirst(QStringLiteral("Load"));
    EXPECT_EQ(data.Message(), QStringLiteral("Load: x"));
    EXPECT_EQ(data.ClassNameAndMessage(), QStringLiteral("[EInvalidXMLData]Load: x"));

    EWrongMSXML wrong;
    wrong.IncludeOperationNameAsFirst(QStringLiteral("Open"));
    // Only the beginning of the default message of EWrongMSXML is compared; the class name in
    // brackets comes first, then the operation prefix.
    EXPECT_TRUE(wrong.ClassNameAndMessage().startsWith(
        QStringLiteral("[EWrongMSXML]Open: Для работы требуется установленный Microsoft XML "
                       "3.0 или выше.\r\nДетальное описание ошибки можно прочитать по данной "
                       "ссылке http")));
}

TEST(XMLErrors, InvalidXMLFileConstructorsAndRootCheck)
{
    EXPECT_EQ(EInvalidXMLFile::Create4FileName(QStringLiteral("a.xml")).Message(),
              QStringLiteral("Файл \"a.xml\" имеет некорректный формат"));
    EXPECT_EQ(EInvalidXMLFile::EmptyData().Message(),
              QStringLiteral("Отсутствуют данные в XML-документе"));
    // The root check ignores case: "options" matches "Options", and two empty names also pass.
    EXPECT_NO_THROW(
        EInvalidXMLFile::CheckValidXMLRoot(QStringLiteral("options"), QStringLiteral("Options")));
    EXPECT_NO_THROW(EInvalidXMLFile::CheckValidXMLRoot(QString(), QString()));
    try {
        // On a mismatch the message quotes the name that was read first and the expected name
        // second.
        EInvalidXMLFile::CheckValidXMLRoot(QStringLiteral("Settings"), QStringLiteral("Options"));
        FAIL() << "no exception";
    } catch (const EInvalidXMLFile &e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Считано имя корневого узла \"Settings\", ожидалось \"Options\""));
    }
}

// Loading ---------------------------------------------------------------------------------------

TEST(XMLLoad, MalformedFileGivesInvalidXMLFileWithTheParserReason)
{
    QTemporaryDir dir;
    // The closing tag of b is missing, so the parser fails on the first and only line.
    const QString path = WriteFile(dir, QStringLiteral("bad.xml"), "<a><b></a>");
    TXMLDocument doc;
    try {
        LoadXMLFile(doc, path);
        FAIL() << "no exception";
    } catch (const EInvalidXMLFile &e) {
        const QString prefix = QStringLiteral("Ошибка при загрузке файла \"%1\"\r\n").arg(path);
        EXPECT_TRUE(e.Message().startsWith(prefix)) << e.Message().toStdString();
        EXPECT_GT(e.Message().size(), prefix.size());
        auto inner = dynamic_cast<const EXMLParserError *>(e.InnerExceptionObject());
        ASSERT_NE(inner, nullptr);
        // The whole message is the file prefix, then CRLF, then the parser's own message, and the
        // parser exception is kept as the inner exception.
        EXPECT_EQ(e.Message(), prefix + inner->Message());
        EXPECT_EQ(inner->Line(), 1);
    }
    EXPECT_EQ(doc.DocumentElement(), nullptr); // a failed load leaves the document as it was
}

TEST(XMLLoad, FailuresOfEveryKindMapToInvalidXMLFile)
{
    QTemporaryDir dir;
    // Six different failures are covered: an empty file, plain text, two root elements, an unknown
    // encoding, a missing file and a directory; each must come out as EInvalidXMLFile.
    const QString cases[] = {
        WriteFile(dir, QStringLiteral("empty.xml"), ""),
        WriteFile(dir, QStringLiteral("text.xml"), "just text"),
        WriteFile(dir, QStringLiteral("two-roots.xml"), "<a/><b/>"),
        WriteFile(dir, QStringLiteral("bad-encoding.xml"),
                  "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><a/>"),
        dir.filePath(QStringLiteral("missing.xml")),
        dir.path(), // a folder
    };
    for (const QString &path : cases) {
        TXMLDocument doc;
        EXPECT_THROW(LoadXMLFile(doc, path), EInvalidXMLFile) << path.toStdString();
    }
}

TEST(XMLLoad, ExternalEntitiesAndDTDsAreNeverLoaded)
{
    QTemporaryDir dir;
    const QString secret = WriteFile(dir, QStringLiteral("secret.txt"), "SECRET");
    // The document declares an external entity that points at a local file and then uses it in the
    // root's text.
    const QByteArray xml = "<?xml version=\"1.0\"?>\n"
                           "<!DOCTYPE a [<!ENTITY e SYSTEM \"file://"
        + secret.toUtf8()
        + "\">]>\n"
          "<a v=\"x\">&e;</a>";
    const QString path = WriteFile(dir, QStringLiteral("xxe.xml"), xml);
    TXMLDocument doc;
    // Either outcome is accepted: the load is refused, or it succeeds and the file's content does
    // not appear in the text.
    try {
        LoadXMLFile(doc, path);
        EXPECT_FALSE(GetNodeText(doc.DocumentElement()).contains(QStringLiteral("SECRET")));
    } catch (const EInvalidXMLFile &) {
        // Refusing the document is as good as not expanding the entity.
    }
}

TEST(XMLLoad, EntityExpansionBombIsRefused)
{
    // e0 holds 10 characters and each of e1 to e11 holds ten references to the previous one, so
    // e11 would expand to 10 × 10^11 = 10^12 characters.
    QByteArray xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE a [\n<!ENTITY e0 \"xxxxxxxxxx\">\n";
    for (int i = 1; i < 12; ++i)
        xml +=
            QStringLiteral("<!ENTITY e%1 \"&e%2;&e%2;&e%2;&e%2;&e%2;&e%2;&e%2;&e%2;&e%2;&e%2;\">\n")
                .arg(i)
                .arg(i - 1)
                .toUtf8();
    xml += "]>\n<a v=\"&e11;\">&e11;</a>";
    // Loading from bytes raises the parser error itself, without the EInvalidXMLFile wrapper used
    // by file loading.
    EXPECT_THROW(LoadXMLFromBytes(xml), EXMLParserError);
}

namespace {

long PeakResidentKiB()
{
    // ru_maxrss is the peak resident size of the process, which never shrinks, so the difference
    // of two readings is how far the peak grew between them.
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A settings file of about `size` bytes whose one attribute repeats an internal entity
// of 10 000 characters: some 2.5 GB of text once expanded.
QByteArray AttributeEntityBomb(int size)
{
    // e0 is 100 characters, e1 ten of them (1 000) and e2 ten of those (10 000), so every 4-byte
    // "&e2;" in the attribute stands for 10 000 characters.
    QByteArray xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE Options [\n"
                     "<!ENTITY e0 \""
        + QByteArray(100, 'x')
        + "\">\n"
          "<!ENTITY e1 \"&e0;&e0;&e0;&e0;&e0;&e0;&e0;&e0;&e0;&e0;\">\n"
          "<!ENTITY e2 \"&e1;&e1;&e1;&e1;&e1;&e1;&e1;&e1;&e1;&e1;\">\n"
          "]>\n<Options ExternalFileExts=\"";
    // The loop stops once the text is within 16 bytes of size, so with the final 4-byte closing
    // the result is between size − 12 and size − 9 bytes; for 300 × 1024 = 307 200 that is some 76
    // 800 references.
    while (xml.size() < size - 16)
        xml += "&e2;";
    xml += "\"/>\n";
    return xml;
}

} // namespace

TEST(XMLLoad, DocumentsThatDeclareEntitiesAreRefused)
{
    struct Case
    {
        const char *declaration;
        const char *name;
    };
    // Four kinds of declaration are covered: an internal general entity that is never used, a
    // parameter entity, an external entity, and an unparsed entity with its notation.
    const Case cases[] = {
        {"<!ENTITY e \"text\">", "e"}, // internal, even unused
        {"<!ENTITY % p \"<!ELEMENT a ANY>\">", "p"}, // parameter entity
        {"<!ENTITY ext SYSTEM \"file:///etc/passwd\">", "ext"}, // external
        {"<!NOTATION gif SYSTEM \"viewer\"><!ENTITY pic SYSTEM \"a.gif\" NDATA gif>", "pic"},
    };
    for (const Case &c : cases) {
        const QByteArray xml = QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE a [") + c.declaration
            + "]>\n<a v=\"1\"/>";
        try {
            LoadXMLFromBytes(xml);
            ADD_FAILURE() << "accepted: " << c.declaration;
        } catch (const EXMLParserError &e) {
            // Every kind is refused with the same entity-processing code, and the message names
            // the declared entity in quotes.
            EXPECT_EQ(e.Code(), XML_ERR_ENTITY_PROCESSING) << c.declaration;
            EXPECT_TRUE(e.Message().contains(QStringLiteral("сущности \"%1\"").arg(c.name)))
                << e.Message().toStdString();
        }
    }
    // A document type without entity declarations is no reason to refuse a document.
    auto doc = Parse("<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ELEMENT a ANY>]>\n<a v=\"&amp;1\"/>");
    // The predefined &amp; is still resolved, so an internal subset with only element declarations
    // loads normally.
    EXPECT_EQ(GetAttrStr(doc->DocumentElement(), QStringLiteral("v")), QStringLiteral("&1"));
}

TEST(XMLLoad, AnAttributeRepeatingAnEntityIsABrokenFileFoundAtOnce)
{
    QTemporaryDir dir;
    // About 300 KiB of file, so the refusal is measured on an input whose expansion would be far
    // larger than the memory budget checked below.
    const QByteArray bomb = AttributeEntityBomb(300 * 1024);
    ASSERT_GE(bomb.size(), 300 * 1000);
    const QString path = WriteFile(dir, QStringLiteral("CommonSetting.XML"), bomb);
    const long before = PeakResidentKiB();

    TXMLDocument doc;
    try {
        LoadXMLFile(doc, path);
        FAIL() << "the file was accepted";
    } catch (const EInvalidXMLFile &e) {
        auto inner = dynamic_cast<const EXMLParserError *>(e.InnerExceptionObject());
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(
            e.Message(),
            QStringLiteral("Ошибка при загрузке файла \"%1\"\r\n%2").arg(path, inner->Message()));
        EXPECT_EQ(inner->Line(), 3); // stopped at the first declaration
    }
    EXPECT_EQ(doc.DocumentElement(), nullptr);
    // The whole expansion would take gigabytes; refusing it takes next to nothing.
    EXPECT_LT(PeakResidentKiB() - before, 64 * 1024);
}

TEST(XMLAttributes, ReadingAnAttributeNeverExpandsAnEntity)
{
    // Only a tree built in memory can hold entity references (loading refuses them).
    TXMLDocument doc;
    TXMLNode root = doc.CreateDocumentElement(QStringLiteral("Options"));
    // An internal subset is needed before entities can be added to the document.
    xmlCreateIntSubset(doc.Handle(), BAD_CAST "Options", nullptr, nullptr);
    xmlAddDocEntity(doc.Handle(), BAD_CAST "e0", XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr,
                    BAD_CAST "xxxxxxxxxx");
    // As in the loading tests, each entity repeats the previous one ten times, so e9 would expand
    // to 10 × 10^9 characters.
    for (int i = 1; i <= 9; ++i) {
        const QByteArray ref = "&e" + QByteArray::number(i - 1) + ";";
        xmlAddDocEntity(doc.Handle(), BAD_CAST QByteArray("e" + QByteArray::number(i)).constData(),
                        XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr,
                        BAD_CAST ref.repeated(10).constData());
    }
    // xmlNewDocProp parses the value, turning &e9; into entity reference nodes while &amp; becomes
    // plain text.
    xmlAttrPtr attr = xmlNewDocProp(doc.Handle(), BAD_CAST "v", BAD_CAST "a&e9;&amp;&e9;b");
    ASSERT_NE(attr, nullptr);
    ASSERT_NE(attr->children, nullptr);
    // A second child proves the value was split into text and a reference instead of being stored
    // as one string.
    ASSERT_NE(attr->children->next, nullptr); // an entity reference node, not text
    // The attribute is linked into the new root by hand; the root has no other attributes, so
    // setting properties loses nothing.
    attr->parent = root;
    root->properties = attr;
    // References are returned as their "&name;" text and &amp; as "&", so reading the value never
    // expands e9.
    EXPECT_EQ(GetAttrStr(root, QStringLiteral("v")), QStringLiteral("a&e9;&&e9;b"));
}

TEST(XMLLoad, WhitespaceOnlyTextIsDroppedUnlessPreserved)
{
    // The two line breaks with indentation between elements are blank text and are dropped; " x "
    // has non-blank content and stays, and c keeps its blanks because of xml:space="preserve".
    auto doc = Parse("<a>\n  <b> x </b>\n  <c xml:space=\"preserve\">  </c>\n</a>");
    TXMLNode a = doc->DocumentElement();
    int children = 0;
    for (TXMLNode c = a->children; c; c = c->next)
        ++children;
    // Only the elements b and c remain as children of a.
    EXPECT_EQ(children, 2);
    EXPECT_EQ(GetNodeText(SelectNode(a, QStringLiteral("b"))), QStringLiteral(" x "));
    EXPECT_EQ(GetNodeText(SelectNode(a, QStringLiteral("c"))), QStringLiteral("  "));
}

// The children of node as kinds and texts: e(...) element, t[...] text, d[...] CDATA,
// c comment, p processing instruction.
static std::string Shape(TXMLNode node)
{
    // Builds a compact string of child kinds, recursing into elements; for "<a>x <b/>  y</a>" it
    // gives "t[x ]e()t[  y]".
    std::string out;
    for (TXMLNode c = node->children; c; c = c->next) {
        // Element nodes have no content, so a null pointer is treated as empty text.
        const std::string content = c->content ? reinterpret_cast<const char *>(c->content) : "";
        switch (c->type) {
        case XML_ELEMENT_NODE:
            out += "e(" + Shape(c) + ")";
            break;
        case XML_TEXT_NODE:
            out += "t[" + content + "]";
            break;
        case XML_CDATA_SECTION_NODE:
            out += "d[" + content + "]";
            break;
        case XML_COMMENT_NODE:
            out += "c";
            break;
        case XML_PI_NODE:
            out += "p";
            break;
        default:
            out += "?";
        }
    }
    return out;
}

TEST(XMLLoad, BlankTextIsDroppedWhereverItStands)
{
    struct Case
    {
        const char *xml;
        const char *shape;
    };
    // Blank text made from character references is dropped too, CDATA sections are kept even when
    // blank, xml:space is inherited by descendants until a nested "default" switches it off, a
    // value other than preserve or default leaves the inherited setting in force, and CRLF breaks
    // count as blank.
    const Case cases[] = {
        {"<a> <b/> <!--c--> <?p x?> </a>", "e()cp"},
        {"<a>x <b/>  y</a>", "t[x ]e()t[  y]"},
        {"<a>&#32;<b/>&#10;&#x20;</a>", "e()"},
        {"<a><![CDATA[ ]]> <![CDATA[x]]></a>", "d[ ]d[x]"},
        {"<a xml:space=\"preserve\"> <b> <c xml:space=\"default\"> </c></b></a>",
         "t[ ]e(t[ ]e())"},
        {"<a xml:space=\"preserve\"><b xml:space=\"other\"> </b></a>", "e(t[ ])"},
        {"<a>\r\n  <b>\r\n</b>\r\n</a>", "e()"},
    };
    for (const Case &c : cases) {
        auto doc = Parse(c.xml);
        EXPECT_EQ(Shape(doc->DocumentElement()), c.shape) << c.xml;
    }
}

TEST(XMLLoad, StreamLoadingWithAndWithoutAnEncodingHint)
{
    const QByteArray cp1251 =
        QByteArray("<a v=\"") + QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2") + "\"/>";
    TBytesStream hinted(cp1251);
    // The hint supplies the encoding because the bytes carry no XML declaration.
    auto doc = LoadXMLFromStream(hinted, QStringLiteral("windows-1251"));
    EXPECT_EQ(GetAttrStr(doc->DocumentElement(), QStringLiteral("v")), QStringLiteral("Привет"));

    // The same bytes with an encoding declaration and no hint decode to the same text, and the
    // document reports that encoding.
    TBytesStream declared(QByteArray("<?xml version=\"1.0\" encoding=\"windows-1251\"?>") + cp1251);
    doc = LoadXMLFromStream(declared);
    EXPECT_EQ(GetAttrStr(doc->DocumentElement(), QStringLiteral("v")), QStringLiteral("Привет"));
    EXPECT_EQ(doc->Encoding(), QStringLiteral("windows-1251"));

    TBytesStream broken(QByteArray("<a>"));
    // Unlike file loading, stream loading raises the parser error itself.
    EXPECT_THROW(LoadXMLFromStream(broken), EXMLParserError); // passes through unchanged
}

TEST(XMLLoad, ParserVersionRule)
{
    // The test expects a parser to be usable only when its version is high enough and both flags
    // are true; 20820 is refused with both flags set, and a false flag refuses the version 20914
    // that is otherwise accepted.
    EXPECT_TRUE(IsUsableXMLParser(20914, true, true));
    EXPECT_TRUE(IsUsableXMLParser(RequiredLibxmlVersion, true, true));
    EXPECT_FALSE(IsUsableXMLParser(20820, true, true));
    EXPECT_FALSE(IsUsableXMLParser(20914, false, true));
    EXPECT_FALSE(IsUsableXMLParser(20914, true, false));
    // The libxml2 linked into the test binary must pass the same rule.
    EXPECT_NO_THROW(CheckXMLParserVersion()); // the libxml2 of this machine is usable
}

TEST(XMLLoad, HandlersMapFailuresAndRefuseToRunOutsideAHandler)
{
    // An unusable parser becomes EWrongMSXML.
    try {
        try {
            // A parser-too-old error is turned into EWrongMSXML by the handler.
            throw EXMLParserError::ParserTooOld(QStringLiteral("old"));
        } catch (...) {
            HandleInvalidMSXMLVersionError();
            FAIL() << "not mapped";
        }
    } catch (const EWrongMSXML &e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Для работы требуется")));
    }
    // Anything else is left to the next handler...
    try {
        throw EXMLParserError(QStringLiteral("reason"), 5);
    } catch (...) {
        // Any other exception makes the handler return without throwing, so a later handler can
        // deal with it.
        EXPECT_NO_THROW(HandleInvalidMSXMLVersionError());
    }
    // ...which wraps exceptions with their message and other objects without one.
    try {
        try {
            // A thrown int has no message, so the wrapping exception carries only the file prefix
            // and no inner exception.
            throw 42;
        } catch (...) {
            HandleLoadXmlFileError(QStringLiteral("f.xml"));
        }
    } catch (const EInvalidXMLFile &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Ошибка при загрузке файла \"f.xml\""));
        EXPECT_EQ(e.InnerException(), nullptr);
    }

    try {
        // Called while no exception is being handled, both handlers raise EAssertionFailed naming
        // the function.
        HandleInvalidMSXMLVersionError();
        FAIL() << "no assertion";
    } catch (const EAssertionFailed &e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral(
            "Функцию HandleInvalidMSXMLVersionError нужно вызывать ТОЛЬКО в except блоке "
            "(lib\\Common\\Common.XMLUtils, line ")));
    }
    try {
        HandleLoadXmlFileError(QStringLiteral("f.xml"));
    } catch (const EAssertionFailed &e) {
        EXPECT_TRUE(e.Message().startsWith(
            QStringLiteral("Функцию HandleLoadXmlFileError нужно вызывать ТОЛЬКО в except блоке")));
    }
}

// Selection --------------------------------------------------------------------------------------

namespace {
// Two responses under a default-less namespace prefix d and one vendor element under prefix v;
// only the first response has the vendor element.
const char *DavAnswer = "<d:multistatus xmlns:d=\"DAV:\" xmlns:v=\"urn:vendor\">"
                        "<d:response><d:href>/a</d:href><v:kind>1</v:kind></d:response>"
                        "<d:response><d:href>/b</d:href></d:response>"
                        "</d:multistatus>";
}

TEST(XMLSelect, NamespaceTableSelectsPrefixedNodes)
{
    auto doc = Parse(DavAnswer);
    TXMLNode root = doc->DocumentElement();
    IXMLNodeList list =
        SelectNodes(root, QStringLiteral("//d:response"), QStringLiteral("xmlns:d=\"DAV:\""));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->Count(), 2);
    QStringList hrefs;
    for (TXMLNode n : TXMLNodeListEnumerable(list))
        hrefs << GetNodeText(
            SelectNode(n, QStringLiteral("d:href"), QStringLiteral("xmlns:d='DAV:'")));
    EXPECT_EQ(hrefs, QStringList({QStringLiteral("/a"), QStringLiteral("/b")}));

    // Several bindings are separated by whitespace, and the query prefix need not match the
    // document's; x finds the element written as v:kind.
    TXMLNode kind = SelectNode(root, QStringLiteral("//x:kind"),
                               QStringLiteral("xmlns:d=\"DAV:\"  xmlns:x=\"urn:vendor\""));
    EXPECT_EQ(GetNodeText(kind), QStringLiteral("1"));
    // NodeName keeps the prefix used in the document, not the one used in the query.
    EXPECT_EQ(NodeName(kind), QStringLiteral("v:kind"));
}

TEST(XMLSelect, SettingsOfTheDocumentStayAsTheyWere)
{
    auto doc = Parse(DavAnswer);
    TXMLNode root = doc->DocumentElement();
    // These are the document's own selection settings, used whenever a call gives no table.
    doc->SetSelectionNamespaces(QStringLiteral("xmlns:d=\"DAV:\""));
    doc->SetSelectionLanguage(QStringLiteral("XPath"));

    // Without a table the document's own settings apply.
    EXPECT_EQ(SelectNodes(root, QStringLiteral("//d:href"))->Count(), 2);
    EXPECT_EQ(doc->SelectionNamespaces(), QStringLiteral("xmlns:d=\"DAV:\""));

    // A table of the call replaces them for the call only, also when the query fails.
    EXPECT_NE(
        SelectNode(root, QStringLiteral("//q:kind"), QStringLiteral("xmlns:q=\"urn:vendor\"")),
        nullptr);
    EXPECT_EQ(doc->SelectionNamespaces(), QStringLiteral("xmlns:d=\"DAV:\""));
    // The malformed query throws, yet the document's namespaces are restored just as after a
    // successful call.
    EXPECT_THROW(
        SelectNodes(root, QStringLiteral("//q:kind[["), QStringLiteral("xmlns:q=\"urn:vendor\"")),
        EXPathError);
    EXPECT_EQ(doc->SelectionNamespaces(), QStringLiteral("xmlns:d=\"DAV:\""));
    EXPECT_EQ(doc->SelectionLanguage(), QStringLiteral("XPath"));
}

TEST(XMLSelect, BadQueriesAndTablesAreRefused)
{
    auto doc = Parse(DavAnswer);
    TXMLNode root = doc->DocumentElement();
    // The same five failures all raise EXPathError: an unbound prefix, a result that is not a node
    // set, a syntax error, a table entry without the xmlns: prefix and a table with an
    // unterminated quote.
    EXPECT_THROW(SelectNode(root, QStringLiteral("//d:response")), EXPathError); // unbound prefix
    EXPECT_THROW(SelectNode(root, QStringLiteral("count(//*)")), EXPathError); // not a node set
    EXPECT_THROW(SelectNode(root, QStringLiteral("///")), EXPathError);
    EXPECT_THROW(SelectNode(root, QStringLiteral("//d:href"), QStringLiteral("d=\"DAV:\"")),
                 EXPathError);
    EXPECT_THROW(SelectNode(root, QStringLiteral("//d:href"), QStringLiteral("xmlns:d=\"DAV:")),
                 EXPathError);
}

TEST(XMLSelect, AbsentContextAndRequiredNode)
{
    // A null context yields null before the query is looked at, so even a malformed query does not
    // throw.
    EXPECT_EQ(SelectNode(nullptr, QStringLiteral("///invalid")), nullptr);
    EXPECT_EQ(SelectNodes(nullptr, QStringLiteral("///invalid")), nullptr);
    int walked = 0;
    // Enumerating a null list runs the loop body zero times.
    for (TXMLNode n : TXMLNodeListEnumerable(nullptr)) {
        Q_UNUSED(n);
        ++walked;
    }
    EXPECT_EQ(walked, 0);
    TXMLNodeListEnumerable::TEnumerator none = TXMLNodeListEnumerable(nullptr).GetEnumerator();
    EXPECT_FALSE(none.MoveNext());

    auto doc = Parse("<a><b/><b/></a>");
    TXMLNodeListEnumerable::TEnumerator e =
        TXMLNodeListEnumerable(SelectNodes(doc->DocumentElement(), QStringLiteral("b")))
            .GetEnumerator();
    // MoveNext returns true once for each of the two b nodes and false after the last.
    EXPECT_TRUE(e.MoveNext());
    EXPECT_TRUE(e.MoveNext());
    EXPECT_FALSE(e.MoveNext());

    EXPECT_NE(SelectNodeRequired(doc->DocumentElement(), QStringLiteral("b")), nullptr);
    try {
        SelectNodeRequired(doc->DocumentElement(), QStringLiteral("c"));
        FAIL() << "no exception";
    } catch (const EXMLNodeNotFound &e) {
        // The message quotes the XPath query that found nothing.
        EXPECT_EQ(e.Message(), QStringLiteral("Не найден узел по XPath запросу \"c\""));
    }
}

// Accessors
// ----------------------------------------------------------------------------------------

TEST(XMLAttributes, IntegerTexts)
{
    struct Case
    {
        const char *text;
        int expected;
    };
    // Leading spaces and a plus sign are accepted; "$", "x" and "0x" mark hexadecimal; hexadecimal
    // wraps into 32 bits, so "$FFFFFFFF" is −1; trailing spaces, fractions, bare prefixes and
    // values beyond 32 bits give the default.
    const Case cases[] = {
        {"12", 12},
        {"-1", -1},
        {"  +7", 7},
        {"$1F", 31},
        {"x10", 16},
        {"0x10", 16},
        {"-$10", -16},
        {"$FFFFFFFF", -1},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        // not a 32-bit integer: the default
        {"12abc", 99},
        {"", 99},
        {"7 ", 99},
        {"2147483648", 99},
        {"$100000000", 99},
        {"1.5", 99},
        {"0x", 99},
        {"-", 99},
    };
    for (const Case &c : cases) {
        auto doc = Parse("<a/>");
        TXMLNode a = doc->DocumentElement();
        // SetAttrText writes the text as it stands, so GetAttrInt sees exactly the case text.
        SetAttrText(a, QStringLiteral("v"), QString::fromLatin1(c.text));
        EXPECT_EQ(GetAttrInt(a, QStringLiteral("v"), 99), c.expected) << c.text;
    }
    auto doc = Parse("<a/>");
    EXPECT_EQ(GetAttrInt(doc->DocumentElement(), QStringLiteral("missing"), 5), 5);
    EXPECT_EQ(GetAttrInt(nullptr, QStringLiteral("v"), 6), 6);
}

TEST(XMLAttributes, BooleanTexts)
{
    struct Case
    {
        const char *text;
        bool expected;
    };
    // Text is compared without case and without surrounding spaces, and any nonzero number counts
    // as true, including −1 and 2.
    const Case cases[] = {{"TRUE", true}, {"true", true}, {"False", false}, {"0", false},
                          {"1", true},    {"-1", true},   {"2", true},      {" true ", true}};
    for (const Case &c : cases) {
        auto doc = Parse("<a/>");
        TXMLNode a = doc->DocumentElement();
        SetAttrText(a, QStringLiteral("v"), QString::fromLatin1(c.text));
        // The default is the opposite of the expected result, so returning the default instead of
        // parsing the text would fail.
        EXPECT_EQ(GetAttrBool(a, QStringLiteral("v"), !c.expected), c.expected) << c.text;
    }
    for (const char *text : {"yes", "", "tru"}) {
        auto doc = Parse("<a/>");
        TXMLNode a = doc->DocumentElement();
        SetAttrText(a, QStringLiteral("v"), QString::fromLatin1(text));
        // Unrecognised text raises EConvertError instead of falling back to the default.
        EXPECT_THROW(GetAttrBool(a, QStringLiteral("v"), true), EConvertError) << text;
    }
    EXPECT_TRUE(GetAttrBool(nullptr, QStringLiteral("v"), true));
}

TEST(XMLAttributes, MissingAttributeIsToldApartFromEmptyText)
{
    auto doc = Parse("<a empty=\"\" text=\"x\"/>");
    TXMLNode a = doc->DocumentElement();
    // An attribute that is present but empty returns empty text, not the default.
    EXPECT_EQ(GetAttrStr(a, QStringLiteral("empty"), QStringLiteral("def")), QString(""));
    EXPECT_EQ(GetAttrStr(a, QStringLiteral("missing"), QStringLiteral("def")),
              QStringLiteral("def"));
    EXPECT_EQ(GetAttrStr(nullptr, QStringLiteral("text"), QStringLiteral("def")),
              QStringLiteral("def"));
    EXPECT_EQ(GetAttrRequired(a, QStringLiteral("text")), QStringLiteral("x"));
    // With false as the third argument a missing attribute gives an empty string instead of an
    // error.
    EXPECT_EQ(GetAttrRequired(a, QStringLiteral("missing"), false), QString());
    for (const char *name : {"empty", "missing"}) {
        try {
            // With true, an empty attribute is treated like a missing one, and both raise
            // EInvalidXMLData naming the attribute and the node.
            GetAttrRequired(a, QString::fromLatin1(name), true);
            FAIL() << name;
        } catch (const EInvalidXMLData &e) {
            EXPECT_EQ(e.Message(),
                      QStringLiteral("Обязательный параметр \"%1\" отсутствует в узле \"a\"")
                          .arg(QString::fromLatin1(name)));
        }
    }
    EXPECT_EQ(GetNodeText(nullptr, QStringLiteral("d")), QStringLiteral("d"));
}

TEST(XMLAttributes, SettersWriteWhatTheRulesSay)
{
    auto doc = Parse("<a first=\"1\" old=\"keep\" second=\"2\"/>");
    TXMLNode a = doc->DocumentElement();
    // An empty value leaves the existing attribute unchanged instead of clearing or removing it.
    SetAttrStr(a, QStringLiteral("old"), QString());
    EXPECT_EQ(GetAttrStr(a, QStringLiteral("old")), QStringLiteral("keep"));
    SetAttrStr(a, QStringLiteral("bell"), QStringLiteral("a\u0007b\u0007"));
    EXPECT_EQ(GetAttrStr(a, QStringLiteral("bell")), QStringLiteral("ab"));
    // A value equal to the default writes nothing, so "five" is never created; 0 differs from the
    // default 5 and is written.
    SetAttrInt(a, QStringLiteral("five"), 5, 5);
    EXPECT_FALSE(HasAttr(a, QStringLiteral("five")));
    SetAttrInt(a, QStringLiteral("zero"), 0, 5);
    EXPECT_EQ(GetAttrStr(a, QStringLiteral("zero")), QStringLiteral("0"));
    SetAttrBool(a, QStringLiteral("b"), false);
    EXPECT_EQ(GetAttrStr(a, QStringLiteral("b")), QStringLiteral("false"));
    // An existing attribute keeps its place; a new one goes last.
    SetAttrStr(a, QStringLiteral("first"), QStringLiteral("x&y\"<z>"));
    SetAttrInt(a, QStringLiteral("second"), -3);
    EXPECT_EQ(doc->XML(),
              QStringLiteral(
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a first=\"x&amp;y&quot;&lt;z&gt;\" "
                  "old=\"keep\" second=\"-3\" bell=\"ab\" zero=\"0\" b=\"false\"/>\n"));
}

TEST(XMLAttributes, ControlCharactersThatXMLCannotHoldAreRemoved)
{
    // Tab, LF and CR are kept; other control characters below U+0020 and U+FFFE are removed.
    EXPECT_EQ(RemoveInvalidXMLChars(QStringLiteral("a\u0001\u0007\u001F\tb\nc\rd\uFFFE")),
              QStringLiteral("a\tb\nc\rd"));
    // A lone high surrogate is removed, while a properly paired character outside the basic plane
    // is kept.
    EXPECT_EQ(RemoveInvalidXMLChars(QString(QChar(0xD800)) + QStringLiteral("x")),
              QStringLiteral("x"));
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_EQ(RemoveInvalidXMLChars(emoji), emoji);
    // What is written can be loaded again.
    auto doc = Parse("<a/>");
    SetAttrStr(doc->DocumentElement(), QStringLiteral("v"), QStringLiteral("x\u0001\ty"));
    // The value written with a control character removed survives a save and reload.
    auto again = LoadXMLFromBytes(doc->SaveToBytes());
    EXPECT_EQ(GetAttrStr(again->DocumentElement(), QStringLiteral("v")), QStringLiteral("x\ty"));
}

TEST(XMLAttributes, SettersRefuseWhatTheDocumentCannotHold)
{
    auto doc = Parse("<a><!--c--></a>");
    // Names that are not valid XML names, such as one starting with a digit or containing a space,
    // raise EXMLDOMError.
    EXPECT_THROW(SetAttrStr(doc->DocumentElement(), QStringLiteral("1bad"), QStringLiteral("x")),
                 EXMLDOMError);
    EXPECT_THROW(SetAttrStr(doc->DocumentElement(), QStringLiteral("a b"), QStringLiteral("x")),
                 EXMLDOMError);
    // The first child of a is the comment, so setting an attribute on a non-element node is
    // refused too.
    EXPECT_THROW(
        SetAttrStr(doc->DocumentElement()->children, QStringLiteral("v"), QStringLiteral("x")),
        EXMLDOMError);
    EXPECT_THROW(SetAttrStr(nullptr, QStringLiteral("v"), QStringLiteral("x")), EXMLDOMError);
    // AddChild validates the element name the same way.
    EXPECT_THROW(doc->AddChild(doc->DocumentElement(), QStringLiteral("<x>")), EXMLDOMError);
}

TEST(XMLAttributes, FloatsUseTheLocaleDecimalSeparator)
{
    {
        LocaleGuard russian(QLocale(QLocale::Russian, QLocale::Russia));
        auto doc = Parse("<a/>");
        TXMLNode a = doc->DocumentElement();
        // With a Russian default locale the value is written with a comma, and it is written even
        // though it equals the default.
        SetAttrFloat(a, QStringLiteral("v"), 1.5, 1.5); // Default is not consulted
        EXPECT_EQ(GetAttrStr(a, QStringLiteral("v")), QStringLiteral("1,5"));
        EXPECT_DOUBLE_EQ(GetAttrFloat(a, QStringLiteral("v"), 0), 1.5);
        SetAttrText(a, QStringLiteral("dot"), QStringLiteral("1.5"));
        // Text with a dot is not a number in this locale, so the default 7 comes back.
        EXPECT_DOUBLE_EQ(GetAttrFloat(a, QStringLiteral("dot"), 7), 7); // another locale's text
    }
    LocaleGuard c(QLocale::c());
    struct Case
    {
        double value;
        const char *text;
    };
    // With the C locale the exponent uses a capital E without a plus sign, and 1/3 shows 15
    // significant digits.
    const Case cases[] = {{0.1, "0.1"},
                          {-2.25, "-2.25"},
                          {1e20, "1E20"},
                          {1.5e-7, "1.5E-7"},
                          {1.0 / 3, "0.333333333333333"},
                          {123456789, "123456789"},
                          {0, "0"}};
    for (const Case &k : cases) {
        EXPECT_EQ(FloatToXMLText(k.value), QString::fromLatin1(k.text));
        double back = 0;
        EXPECT_TRUE(TryXMLTextToFloat(QString::fromLatin1(k.text), back)) << k.text;
        // The tolerance is relative to the value; for 0 it is 0, so zero must read back exactly.
        EXPECT_NEAR(back, k.value, std::abs(k.value) * 1e-14) << k.text;
    }
    // Empty text, a comma in the C locale, an exponent without digits, a doubled sign and trailing
    // characters are all refused.
    for (const char *bad : {"", "1,5", "abc", "1e", "--1", "1.5x"}) {
        double v = 0;
        EXPECT_FALSE(TryXMLTextToFloat(QString::fromLatin1(bad), v)) << bad;
    }
}

// Document
// ------------------------------------------------------------------------------------------

TEST(XMLDocument, AutomaticIndentationOfAddedElements)
{
    TXMLDocument doc;
    // Auto-indentation must be switched on before elements are added; each level adds two spaces
    // and a closing tag lines up with its opening tag.
    doc.SetAutoIndent(true);
    TXMLNode root = doc.CreateDocumentElement(QStringLiteral("Options"));
    TXMLNode a = doc.AddChild(root, QStringLiteral("A"));
    doc.AddChild(a, QStringLiteral("A1"));
    TXMLNode a2 = doc.AddChild(a, QStringLiteral("A2"));
    doc.AddChild(a2, QStringLiteral("Deep"));
    doc.AddChild(root, QStringLiteral("B"));
    EXPECT_EQ(doc.XML(),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<Options>\n"
                             "  <A>\n"
                             "    <A1/>\n"
                             "    <A2>\n"
                             "      <Deep/>\n"
                             "    </A2>\n"
                             "  </A>\n"
                             "  <B/>\n"
                             "</Options>\n"));
}

TEST(XMLDocument, IndentationBesideLoadedElements)
{
    // Blank text is dropped on load, so Old sits directly after the opening tag; only the new
    // element gets a line break and indentation before it, and the closing tag moves to a new
    // line.
    auto doc = Parse("<Options>\n  <Old/>\n</Options>");
    doc->SetAutoIndent(true);
    doc->AddChild(doc->DocumentElement(), QStringLiteral("New"));
    EXPECT_EQ(doc->XML(),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<Options><Old/>\n  <New/>\n</Options>\n"));
}

TEST(XMLDocument, SavingInWindows1251UsesCharacterReferencesForOtherCharacters)
{
    TXMLDocument doc;
    // The encoding set here is the one used when the document is saved.
    doc.SetEncoding(QStringLiteral("windows-1251"));
    SetAttrStr(doc.CreateDocumentElement(QStringLiteral("a")), QStringLiteral("v"),
               QStringLiteral("Смета €中"));
    const QByteArray bytes = doc.SaveToBytes();
    // Characters that the code page can hold are written as single bytes; the one it cannot hold
    // becomes a decimal character reference.
    EXPECT_EQ(bytes,
              QByteArray("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<a v=\"")
                  + QByteArray("\xD1\xEC\xE5\xF2\xE0 \x88&#20013;") + "\"/>\n");
    // Reloading the saved bytes gives back the original text, so the references and single-byte
    // characters lose nothing.
    auto again = LoadXMLFromBytes(bytes);
    EXPECT_EQ(GetAttrStr(again->DocumentElement(), QStringLiteral("v")),
              QStringLiteral("Смета €中"));
}
