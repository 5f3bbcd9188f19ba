#pragma once

// The thin layer every XML consumer shares: the XML error classes, a document handle
// over libxml2, loading with the failures mapped onto those classes, XPath selection
// with an optional namespace table, a node-list walker and typed attribute accessors
// with defaults.
//
// Nodes are plain libxml2 node pointers (TXMLNode); they stay valid while the document
// that holds them lives and the node is not removed from it.
//
// Parsing never loads external entities or a DTD and never touches the network: the
// parser runs with XML_PARSE_NONET (no NOENT, DTDLOAD, DTDVALID or HUGE, so the
// entity-expansion guard stays on), and every external entity request is refused. A
// document that declares an entity is refused as malformed: nothing this program reads
// needs one, and one entity repeated in an attribute makes gigabytes of a small file.
// Loaded documents keep no name dictionary (XML_PARSE_NODICT): elements added later
// would otherwise be looked up in a dictionary that grows slow with many names.

#include "Common.Exceptions.h"

#include <QString>

#include <libxml/tree.h>

#include <memory>
#include <vector>

class TStream;

using TXMLNode = xmlNodePtr;

// The contents of a document are wrong (a required attribute is missing).
QX_DECLARE_EXCEPTION(EInvalidXMLData, ExceptionEx)
// An XPath query that must find a node finds none.
QX_DECLARE_EXCEPTION(EXMLNodeNotFound, EInvalidXMLData)

// A file cannot be loaded or is not the expected kind of document.
class EInvalidXMLFile : public ExceptionEx
{
public:
    using ExceptionEx::ExceptionEx;
    QString ClassName() const override { return QStringLiteral("EInvalidXMLFile"); }

    static EInvalidXMLFile Create4FileName(const QString &fileName);
    static EInvalidXMLFile InvalidRootNodeName(const QString &factNodeName,
                                               const QString &expectedNodeName);
    static EInvalidXMLFile EmptyData();
    // Raises InvalidRootNodeName unless the names are equal ignoring letter case.
    static void CheckValidXMLRoot(const QString &factNodeName, const QString &expectedNodeName);
};

// The XML parser of this machine is too old for the program (libxml2 older than
// RequiredLibxmlVersion at run time, or built without XPath or output support).
class EWrongMSXML : public Exception
{
public:
    EWrongMSXML();
    QString ClassName() const override { return QStringLiteral("EWrongMSXML"); }
};

// A failure reported by libxml2 itself: a parse error (with its position), a file that
// cannot be read, a failed save or DOM operation. It is the "parser's reason" that
// LoadXMLFile wraps into EInvalidXMLFile.
class EXMLParserError : public Exception
{
public:
    explicit EXMLParserError(const QString &message, int code = 0, int line = 0, int column = 0);
    QString ClassName() const override { return QStringLiteral("EXMLParserError"); }

    // libxml2's error number (xmlParserErrors); ParserTooOldCode for an unusable parser.
    int Code() const { return FCode; }
    int Line() const { return FLine; }
    int Column() const { return FColumn; }

    static constexpr int ParserTooOldCode = -1;
    static EXMLParserError ParserTooOld(const QString &details);

private:
    int FCode;
    int FLine;
    int FColumn;
};

// A DOM operation refused by the document: an invalid element or attribute name,
// an attribute set on a node that is not an element, a save that fails.
QX_DECLARE_EXCEPTION(EXMLDOMError, ExceptionEx)

// An XPath query or namespace table that cannot be evaluated.
QX_DECLARE_EXCEPTION(EXPathError, ExceptionEx)

// The oldest libxml2 run-time version the program works with (2.9.0).
inline constexpr int RequiredLibxmlVersion = 20900;

// An XML document that owns its libxml2 tree.
class TXMLDocument
{
public:
    // An empty document (no root element) with the declaration version "1.0".
    TXMLDocument();
    // Takes ownership of doc.
    explicit TXMLDocument(xmlDocPtr doc);
    ~TXMLDocument();
    TXMLDocument(const TXMLDocument &) = delete;
    TXMLDocument &operator=(const TXMLDocument &) = delete;

    xmlDocPtr Handle() const { return FDoc; }
    // The document of a node, when it is held by a TXMLDocument.
    static TXMLDocument *FromNode(TXMLNode node);

    // Replaces the whole tree (the old nodes die); the settings below stay.
    void Assign(xmlDocPtr doc);
    // Drops the tree and starts again from an empty document.
    void Clear();

    TXMLNode DocumentElement() const;
    // Adds the root element; raises EXMLDOMError when there is one or the name is invalid.
    TXMLNode CreateDocumentElement(const QString &name);

    // Appends a new element named name as the last child of parent; with automatic
    // indentation on, whitespace text is inserted so that the element starts on its own
    // line, two blanks per level below the root, and parent's closing tag stands on its
    // own line. Raises EXMLDOMError for a name that is not a valid XML name.
    TXMLNode AddChild(TXMLNode parent, const QString &name);
    // Appends a deep copy of the element source (of any document) as the last child of
    // parent, laid out as AddChild does; the copy is renamed to name unless it is empty.
    TXMLNode AddCopy(TXMLNode parent, TXMLNode source, const QString &name = QString());

    bool AutoIndent() const { return FAutoIndent; }
    void SetAutoIndent(bool value) { FAutoIndent = value; }

    // The declared encoding (empty when the document declares none).
    QString Encoding() const;
    void SetEncoding(const QString &encoding);
    QString Version() const;

    // The selection settings used by SelectNode(s) when they get no namespace table.
    QString SelectionLanguage() const { return FSelectionLanguage; }
    void SetSelectionLanguage(const QString &value) { FSelectionLanguage = value; }
    QString SelectionNamespaces() const { return FSelectionNamespaces; }
    void SetSelectionNamespaces(const QString &value) { FSelectionNamespaces = value; }

    // The document as bytes in its declared encoding (UTF-8 when it declares none);
    // characters the encoding lacks are written as character references.
    QByteArray SaveToBytes() const;
    // Writes SaveToBytes() to fileName, replacing it only once everything is written.
    // Raises EXMLDOMError when the file cannot be written.
    void SaveToFile(const QString &fileName) const;
    // The document as text (UTF-8 serialization decoded).
    QString XML() const;

private:
    void RequireOwnElement(TXMLNode parent, const QString &name) const;
    void AppendElement(TXMLNode parent, TXMLNode child);

    xmlDocPtr FDoc = nullptr;
    bool FAutoIndent = false;
    QString FSelectionLanguage = QStringLiteral("XPath");
    QString FSelectionNamespaces;
};

using TXMLDocumentPtr = std::shared_ptr<TXMLDocument>;

// The DOM name of a node: "prefix:name" for elements and attributes, "#text",
// "#comment", "#cdata-section", "#document", the target of a processing instruction.
QString NodeName(TXMLNode node);
// NodeName(node) == name, with name given as UTF-8 (no conversion of the node's name).
bool NodeNameEquals(TXMLNode node, const QByteArray &name);
// The first child of node whose NodeName equals name (UTF-8); null when none.
TXMLNode FindChildNode(TXMLNode node, const QByteArray &name);
// Whether name is a valid XML name for an element or attribute.
bool IsValidXMLName(const QString &name);

// Loading -------------------------------------------------------------------------

// Loads fileName into doc, replacing its tree. Whitespace-only text is dropped (unless
// under xml:space="preserve"). Failures: EWrongMSXML for an unusable parser,
// EInvalidXMLFile "Ошибка при загрузке файла "%s"\r\n%s" with the parser's failure as
// inner exception otherwise. doc is left unchanged by a failed load.
void LoadXMLFile(TXMLDocument &doc, const QString &fileName);

// A new document parsed from the rest of stream. encoding is the caller's hint (an
// encoding name such as "UTF-8"); empty lets the parser detect it. Failures pass
// through as EXMLParserError.
TXMLDocumentPtr LoadXMLFromStream(TStream &stream, const QString &encoding = QString());
// The same for a document from another machine (a server's answer), with the encoding
// left to the parser. (Like every load, it refuses a document that declares an entity.)
TXMLDocumentPtr LoadUntrustedXMLFromStream(TStream &stream);
// The same from bytes in memory.
TXMLDocumentPtr LoadXMLFromBytes(const QByteArray &bytes, const QString &encoding = QString(),
                                 const QString &url = QString());

// The two mapping steps of LoadXMLFile; call them only while a failure is handled
// (inside a catch block). The first raises EWrongMSXML for an unusable parser and
// returns otherwise; the second always raises EInvalidXMLFile.
void HandleInvalidMSXMLVersionError();
[[noreturn]] void HandleLoadXmlFileError(const QString &fileName);

// Raises EXMLParserError::ParserTooOld unless the run-time libxml2 is usable.
void CheckXMLParserVersion();
// The same check for a given run-time version number (e.g. 20914) and features.
bool IsUsableXMLParser(int runtimeVersion, bool hasXPath, bool hasOutput);

// Selection -------------------------------------------------------------------------

// The nodes a query found, in document order.
class TXMLNodeList
{
public:
    TXMLNodeList() = default;
    explicit TXMLNodeList(std::vector<TXMLNode> items) : FItems(std::move(items)) { }
    int Count() const { return static_cast<int>(FItems.size()); }
    TXMLNode Item(int index) const { return FItems.at(static_cast<size_t>(index)); }
    const std::vector<TXMLNode> &Items() const { return FItems; }

private:
    std::vector<TXMLNode> FItems;
};
using IXMLNodeList = std::shared_ptr<TXMLNodeList>;

// Walks a node list (possibly none) in document order:
//   for (TXMLNode n : TXMLNodeListEnumerable(SelectNodes(...))) ...
class TXMLNodeListEnumerable
{
public:
    explicit TXMLNodeListEnumerable(IXMLNodeList list) : FList(std::move(list)) { }

    class TEnumerator
    {
    public:
        explicit TEnumerator(IXMLNodeList list) : FList(std::move(list)) { }
        bool MoveNext() { return FList && ++FIndex < FList->Count(); }
        TXMLNode Current() const { return FList->Item(FIndex); }

    private:
        IXMLNodeList FList;
        int FIndex = -1;
    };
    TEnumerator GetEnumerator() const { return TEnumerator(FList); }

    class iterator
    {
    public:
        iterator(const TXMLNodeList *list, int index) : FList(list), FIndex(index) { }
        TXMLNode operator*() const { return FList->Item(FIndex); }
        iterator &operator++()
        {
            ++FIndex;
            return *this;
        }
        bool operator!=(const iterator &other) const { return FIndex != other.FIndex; }

    private:
        const TXMLNodeList *FList;
        int FIndex;
    };
    iterator begin() const { return iterator(FList.get(), 0); }
    iterator end() const { return iterator(FList.get(), FList ? FList->Count() : 0); }

private:
    IXMLNodeList FList;
};

// Namespaces: blank-separated declarations xmlns:p="uri" (or 'uri'); empty uses the
// document's SelectionNamespaces, which a non-empty table replaces only for the call.
// An invalid query or table raises EXPathError. An absent node gives none.
TXMLNode SelectNode(TXMLNode node, const QString &xpath, const QString &namespaces = QString());
// Raises EXMLNodeNotFound "Не найден узел по XPath запросу "%s"" when nothing matches.
TXMLNode SelectNodeRequired(TXMLNode node, const QString &xpath,
                            const QString &namespaces = QString());
IXMLNodeList SelectNodes(TXMLNode node, const QString &xpath,
                         const QString &namespaces = QString());

// Node and attribute accessors --------------------------------------------------------
// The node may be absent (null). A missing attribute is told apart from empty text.

QString GetNodeText(TXMLNode node, const QString &defaultValue = QString());
// The attribute's text, or null QString when the node is absent or the attribute missing.
QString GetAttrText(TXMLNode node, const QString &name, bool *found = nullptr);
bool HasAttr(TXMLNode node, const QString &name);

QString GetAttrStr(TXMLNode node, const QString &name, const QString &defaultValue = QString());
// Raises EInvalidXMLData "Обязательный параметр "%s" отсутствует в узле "%s"" when
// required and the text is missing or empty.
QString GetAttrRequired(TXMLNode node, const QString &name, bool required = true);
int GetAttrInt(TXMLNode node, const QString &name, int defaultValue = 0);
// Raises EConvertError for text that is neither a Boolean word nor a number.
bool GetAttrBool(TXMLNode node, const QString &name, bool defaultValue = false);
double GetAttrFloat(TXMLNode node, const QString &name, double defaultValue = 0);

// Nothing when value is empty; otherwise characters XML cannot hold (U+0007 and the
// other control characters but tab, LF and CR) are removed and the attribute is set.
void SetAttrStr(TXMLNode node, const QString &name, const QString &value);
// Nothing when value equals defaultValue.
void SetAttrInt(TXMLNode node, const QString &name, int value, int defaultValue = 0);
// Always written, "true" or "false".
void SetAttrBool(TXMLNode node, const QString &name, bool value);
// Always written (defaultValue is not consulted), in the general format.
void SetAttrFloat(TXMLNode node, const QString &name, double value, double defaultValue = 0);
// Sets the attribute text as it is (an existing attribute keeps its position).
void SetAttrText(TXMLNode node, const QString &name, const QString &value);
void RemoveAttr(TXMLNode node, const QString &name);

// Text conversions the accessors use, for callers that hold the text themselves.
// Decimal (leading blanks and a sign allowed) or hexadecimal after $, x or 0x.
bool TryStrToInt(const QString &text, int &value);
// Boolean words of the locale and "true"/"false" in any case, or a number.
bool TryStrToBoolean(const QString &text, bool &value);
// General format, up to 15 significant digits, the user's locale decimal separator.
QString FloatToXMLText(double value);
bool TryXMLTextToFloat(const QString &text, double &value);
// text without the characters an XML document cannot hold.
QString RemoveInvalidXMLChars(const QString &text);
