/*
 * Wraps libxml2 for the program: loading a document from a file, bytes or stream, querying it with
 * XPath, reading and writing attributes, saving it, and converting attribute text to and from
 * numbers and booleans. Every load goes through ParseBytes, which wraps the SAX tree builder so
 * whitespace-only text is dropped while parsing, ends the parse on any entity declaration, and
 * turns the first captured error into EXMLParserError. TXMLDocument owns the resulting xmlDoc and
 * records itself in the document's _private, so Evaluate can reach it from any node to borrow its
 * XPath namespace table. Attribute setters strip characters XML cannot hold, and FloatToXMLText
 * and TryXMLTextToFloat use the same decimal point so written values read back. EnsureLibxmlReady
 * runs in the constructors, ParseBytes and CheckXMLParserVersion before libxml2 is used.
 */
#include "Common.XMLUtils.h"

#include "Common.Streams.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlversion.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// Unit path reported with __LINE__ by the assertion checks in the two exception handlers below.
const QString UnitPath = QStringLiteral("lib\\Common\\Common.XMLUtils");

// The article that tells which libxml2 the program needs.
const QString ParserVersionLink =
    QStringLiteral("https://gitlab.gnome.org/GNOME/libxml2/-/wikis/home");

// Views UTF-8 bytes as libxml2's xmlChar; the pointer lives only as long as the QByteArray passed
// in, so callers keep that array in a named variable for the duration of the call.
const xmlChar *X(const QByteArray &utf8)
{
    return reinterpret_cast<const xmlChar *>(utf8.constData());
}

// A null libxml2 string becomes a null QString, which callers such as Encoding can tell apart from
// an empty one.
QString FromX(const xmlChar *s)
{
    return s ? QString::fromUtf8(reinterpret_cast<const char *>(s)) : QString();
}

// Nothing in this program wants libxml2 to fetch an external entity or DTD.
xmlParserInputPtr RefuseExternalEntity(const char *, const char *, xmlParserCtxtPtr)
{
    // Returning no input makes every external entity or DTD load fail instead of reading a file or
    // the network.
    return nullptr;
}

// Runs libxml2's global setup and installs the loader above once per process; std::call_once keeps
// concurrent first callers from doing it twice.
void EnsureLibxmlReady()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(RefuseExternalEntity);
    });
}

// RAII owners of the libxml2 objects used here.
struct ParserCtxtDeleter
{
    // Each deleter hands its pointer to the matching libxml2 free function, so a throw between
    // allocation and release still frees the object.
    void operator()(xmlParserCtxtPtr p) const { xmlFreeParserCtxt(p); }
};
struct XPathContextDeleter
{
    void operator()(xmlXPathContextPtr p) const { xmlXPathFreeContext(p); }
};
struct XPathObjectDeleter
{
    void operator()(xmlXPathObjectPtr p) const { xmlXPathFreeObject(p); }
};
struct XmlCharDeleter
{
    void operator()(xmlChar *p) const { xmlFree(p); }
};
using ParserCtxtHolder = std::unique_ptr<xmlParserCtxt, ParserCtxtDeleter>;
using XPathContextHolder = std::unique_ptr<xmlXPathContext, XPathContextDeleter>;
using XPathObjectHolder = std::unique_ptr<xmlXPathObject, XPathObjectDeleter>;
using XmlCharHolder = std::unique_ptr<xmlChar, XmlCharDeleter>;

// The first error libxml2 reports during one operation (it would print them otherwise).
struct ErrorCapture
{
    // Set once any error has been kept; the fields below describe that one error.
    bool has = false;
    int level = 0;
    int code = 0;
    int line = 0;
    int column = 0;
    QString message;

    // Warnings are ignored; the first error is kept until a fatal one arrives and replaces it
    // once, so no later error of either kind overwrites a kept fatal error.
    void Take(const xmlError *error)
    {
        if (!error || error->level < XML_ERR_ERROR)
            return;
        // A fatal error outranks the plain errors reported before it.
        if (has && !(error->level == XML_ERR_FATAL && level != XML_ERR_FATAL))
            return;
        has = true;
        level = error->level;
        code = error->code;
        line = error->line;
        // libxml2 reports the column of a parser error in int2.
        column = error->int2;
        message = QString::fromUtf8(error->message ? error->message : "").trimmed();
    }
};

// Structured error handler of the parser: userData is the parser context, whose _private points at
// the ErrorCapture of the running parse.
void CaptureParserError(void *userData, xmlErrorPtr error)
{
    auto ctxt = static_cast<xmlParserCtxtPtr>(userData);
    if (ctxt && ctxt->_private)
        static_cast<ErrorCapture *>(ctxt->_private)->Take(error);
}

// No file or answer this program reads declares entities, and an internal entity is how
// a small document asks for gigabytes (an attribute that repeats one entity thousands of
// times). A declaration therefore ends the parse at once, before anything is expanded.
void RefuseEntityDeclaration(void *userData, const xmlChar *name)
{
    auto ctxt = static_cast<xmlParserCtxtPtr>(userData);
    if (!ctxt)
        return;
    // Only the first error is recorded, so a declaration after an earlier error keeps that one;
    // the parse is stopped either way.
    if (auto errors = static_cast<ErrorCapture *>(ctxt->_private); errors && !errors->has) {
        errors->has = true;
        errors->level = XML_ERR_FATAL;
        errors->code = XML_ERR_ENTITY_PROCESSING;
        errors->line = xmlSAX2GetLineNumber(ctxt);
        errors->column = xmlSAX2GetColumnNumber(ctxt);
        errors->message =
            QStringLiteral("Объявление сущности \"%1\" не допускается").arg(FromX(name));
    }
    // Clearing wellFormed makes ParseBytes reject the document even if libxml2 hands back a tree
    // after the stop.
    ctxt->wellFormed = 0;
    xmlStopParser(ctxt);
}

// Adapters from the two SAX entity callbacks to the common refusal; the declaration's other
// details are not needed.
void RefuseEntityDecl(void *userData, const xmlChar *name, int, const xmlChar *, const xmlChar *,
                      xmlChar *)
{
    RefuseEntityDeclaration(userData, name);
}

void RefuseUnparsedEntityDecl(void *userData, const xmlChar *name, const xmlChar *, const xmlChar *,
                              const xmlChar *)
{
    RefuseEntityDeclaration(userData, name);
}

// XPath error handler; userData is the ErrorCapture that Evaluate sets on the context.
void CaptureXPathError(void *userData, xmlErrorPtr error)
{
    if (userData)
        static_cast<ErrorCapture *>(userData)->Take(error);
}

// A null string counts as blank; only space, tab, LF and CR are treated as XML whitespace here.
bool IsXmlBlank(const xmlChar *s)
{
    if (!s)
        return true;
    for (; *s; ++s) {
        if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r')
            return false;
    }
    return true;
}

// xml:space of an element: 1 preserve, 0 default, -1 not given.
int SpaceAttr(xmlNodePtr element)
{
    // Only an attribute in the XML namespace named space counts; a value other than preserve or
    // default is skipped and the search goes on to later attributes.
    for (xmlAttrPtr a = element->properties; a; a = a->next) {
        if (a->ns && a->ns->href && xmlStrEqual(a->ns->href, XML_XML_NAMESPACE)
            && xmlStrEqual(a->name, BAD_CAST "space")) {
            const xmlChar *v = a->children ? a->children->content : nullptr;
            if (v && xmlStrEqual(v, BAD_CAST "preserve"))
                return 1;
            if (v && xmlStrEqual(v, BAD_CAST "default"))
                return 0;
        }
    }
    return -1;
}

// Loading drops whitespace-only text, as the DOM does without "preserve white space";
// only text under xml:space="preserve" (of the element or its nearest ancestor that says)
// is kept.
bool PreservesSpace(xmlNodePtr element)
{
    // Walks up from the element; the nearest element with a recognised xml:space decides, and
    // reaching a non-element such as the document node without one means default.
    for (; element && element->type == XML_ELEMENT_NODE; element = element->parent) {
        if (const int space = element->properties ? SpaceAttr(element) : -1; space >= 0)
            return space == 1;
    }
    return false;
}

// The state of one parse: its first error, and the text node the parser wrote last.
// A text node is complete once anything but more text follows it; a blank one is
// dropped then, while the parser runs, rather than by a walk over the finished
// document: its memory goes straight to the next node, where hundreds of thousands of
// frees after the parse left the heap in pieces that cost more than the parse itself.
struct ParseState : ErrorCapture
{
    xmlSAXHandler original {};
    xmlNodePtr lastText = nullptr;

    // ParseBytes stores the ParseState in _private as an ErrorCapture pointer; casting back
    // through ErrorCapture undoes that upcast exactly.
    static ParseState &Of(void *userData)
    {
        auto ctxt = static_cast<xmlParserCtxtPtr>(userData);
        return *static_cast<ParseState *>(static_cast<ErrorCapture *>(ctxt->_private));
    }

    // lastText is cleared first, so a node is judged only once; it is freed only if it is still a
    // text node, blank, and not under xml:space="preserve".
    void DropBlankText()
    {
        xmlNodePtr text = lastText;
        lastText = nullptr;
        if (text && text->type == XML_TEXT_NODE && IsXmlBlank(text->content)
            && !PreservesSpace(text->parent)) {
            xmlUnlinkNode(text);
            xmlFreeNode(text);
        }
    }

    void AfterText(void *userData)
    {
        auto ctxt = static_cast<xmlParserCtxtPtr>(userData);
        // After a characters event the builder's current element ends with the text it just wrote
        // or extended, so that last child is the candidate; nothing is recorded when it is not
        // text.
        xmlNodePtr last = ctxt->node ? ctxt->node->last : nullptr;
        if (last && last->type == XML_TEXT_NODE)
            lastText = last;
    }

    // Wraps the handlers of sax that build the tree (libxml2's own SAX2 tree builder sets
    // every one of them).
    void Install(xmlSAXHandler &sax)
    {
        // The old handlers are saved before any change; if one of the needed handlers is missing,
        // nothing is wrapped and blank text stays in the tree.
        original = sax;
        if (!sax.characters || !sax.startElementNs || !sax.endElementNs || !sax.comment
            || !sax.processingInstruction || !sax.cdataBlock || !sax.reference)
            return;
        // Text events only record the node and do not judge it, because more characters may still
        // be appended to the same node.
        sax.characters = [](void *ctx, const xmlChar *ch, int len) {
            ParseState &state = Of(ctx);
            state.original.characters(ctx, ch, len);
            state.AfterText(ctx);
        };
        // Wrapped only when present, since the wrapper calls through the saved pointer.
        if (original.ignorableWhitespace) {
            sax.ignorableWhitespace = [](void *ctx, const xmlChar *ch, int len) {
                ParseState &state = Of(ctx);
                state.original.ignorableWhitespace(ctx, ch, len);
                state.AfterText(ctx);
            };
        }
        // Every other event that adds to or ends an element completes the text before it.
        // The text goes after the event, which sees the tree as it was (two CDATA
        // sections with blank text between stay two sections).
        sax.startElementNs = [](void *ctx, const xmlChar *localname, const xmlChar *prefix,
                                const xmlChar *uri, int nbNamespaces, const xmlChar **namespaces,
                                int nbAttributes, int nbDefaulted, const xmlChar **attributes) {
            ParseState &state = Of(ctx);
            state.original.startElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces,
                                          nbAttributes, nbDefaulted, attributes);
            state.DropBlankText();
        };
        sax.endElementNs = [](void *ctx, const xmlChar *localname, const xmlChar *prefix,
                              const xmlChar *uri) {
            ParseState &state = Of(ctx);
            // Ending an element completes its last text, such as the blank line before its closing
            // tag.
            state.original.endElementNs(ctx, localname, prefix, uri);
            state.DropBlankText();
        };
        sax.comment = [](void *ctx, const xmlChar *value) {
            ParseState &state = Of(ctx);
            state.original.comment(ctx, value);
            state.DropBlankText();
        };
        sax.processingInstruction = [](void *ctx, const xmlChar *target, const xmlChar *data) {
            ParseState &state = Of(ctx);
            state.original.processingInstruction(ctx, target, data);
            state.DropBlankText();
        };
        sax.cdataBlock = [](void *ctx, const xmlChar *value, int len) {
            ParseState &state = Of(ctx);
            state.original.cdataBlock(ctx, value, len);
            state.DropBlankText();
        };
        sax.reference = [](void *ctx, const xmlChar *name) {
            ParseState &state = Of(ctx);
            state.original.reference(ctx, name);
            state.DropBlankText();
        };
    }
};

// Parses from memory into a new xmlDoc that the caller owns, or throws EXMLParserError carrying
// the first captured error with its code and position.
xmlDocPtr ParseBytes(const QByteArray &bytes, const QString &encoding, const QString &url)
{
    EnsureLibxmlReady();
    // xmlCtxtReadMemory takes an int length, so a larger buffer is refused before the cast below.
    if (bytes.size() > INT_MAX)
        throw EXMLParserError(QStringLiteral("Документ слишком велик"), XML_ERR_NO_MEMORY);
    // A fresh context per call keeps the error capture and SAX changes of one parse apart from any
    // other.
    ParserCtxtHolder ctxt(xmlNewParserCtxt());
    if (!ctxt)
        throw EXMLParserError(QStringLiteral("Недостаточно памяти"), XML_ERR_NO_MEMORY);
    ParseState errors;
    ctxt->_private = static_cast<ErrorCapture *>(&errors);
    errors.Install(*ctxt->sax);
    // Structured errors go to CaptureParserError instead of being printed, entity declarations end
    // the parse, and the validity callbacks are cleared so they have no handler.
    ctxt->sax->serror = CaptureParserError;
    ctxt->sax->entityDecl = RefuseEntityDecl;
    ctxt->sax->unparsedEntityDecl = RefuseUnparsedEntityDecl;
    ctxt->vctxt.error = nullptr;
    ctxt->vctxt.warning = nullptr;

    const QByteArray enc = encoding.toUtf8();
    const QByteArray u = url.toUtf8();
    // XML_PARSE_NONET forbids network access and XML_PARSE_NODICT gives each node its own name
    // strings instead of a shared dictionary; an empty url or encoding is passed as null, so
    // libxml2 detects the encoding itself.
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt.get(), bytes.constData(), static_cast<int>(bytes.size()),
                                      u.isEmpty() ? nullptr : u.constData(),
                                      enc.isEmpty() ? nullptr : enc.constData(),
                                      XML_PARSE_NONET | XML_PARSE_NODICT);
    // A document can come back even after a stop or error, so wellFormed is checked too and such a
    // tree is freed.
    if (!doc || !ctxt->wellFormed) {
        if (doc)
            xmlFreeDoc(doc);
        // Errors that never reached the handler are taken from the context's last error, so the
        // message has text whenever libxml2 recorded one.
        if (!errors.has) {
            if (const xmlError *last = xmlCtxtGetLastError(ctxt.get()))
                errors.Take(last);
        }
        QString message =
            errors.message.isEmpty() ? QStringLiteral("Документ не разобран") : errors.message;
        if (errors.line > 0)
            message +=
                QStringLiteral(" (строка %1, позиция %2)").arg(errors.line).arg(errors.column);
        throw EXMLParserError(message, errors.code, errors.line, errors.column);
    }
    // The last recorded text may have no later event to complete it, so it is judged here before
    // the tree is handed out.
    errors.DropBlankText();
    return doc;
}

// Element depth below the root element (the root is 0).
int ElementDepth(xmlNodePtr element)
{
    // Example: a child of the root has depth 1; the loop stops at the document node, whose type is
    // not an element.
    int depth = 0;
    for (xmlNodePtr p = element->parent; p && p->type == XML_ELEMENT_NODE; p = p->parent)
        ++depth;
    return depth;
}

// Links node into parent's children before `before` (at the end when before is null),
// without the text merging of xmlAddChild/xmlAddPrevSibling.
void LinkChild(xmlNodePtr parent, xmlNodePtr node, xmlNodePtr before)
{
    // Precondition: node is unlinked and before, when given, is a child of parent; the links are
    // set by hand so adjacent text nodes stay separate nodes.
    node->parent = parent;
    node->doc = parent->doc;
    if (!before) {
        node->prev = parent->last;
        node->next = nullptr;
        if (parent->last)
            parent->last->next = node;
        else
            parent->children = node;
        parent->last = node;
    } else {
        node->next = before;
        node->prev = before->prev;
        if (before->prev)
            before->prev->next = node;
        else
            parent->children = node;
        before->prev = node;
    }
}

xmlNodePtr NewIndentText(xmlDocPtr doc, int blanks)
{
    // Example: blanks 4 gives a newline followed by four spaces, five bytes in all.
    QByteArray text(1 + blanks, ' ');
    text[0] = '\n';
    return xmlNewDocTextLen(doc, X(text), static_cast<int>(text.size()));
}

// Compares a node's prefix and local name with a qualified name as written: prefix "p" with name
// "id" equals "p:id"; with no prefix, "p:id" never equals "id" because the lengths differ.
bool QNameEquals(const xmlChar *prefix, const xmlChar *name, const QByteArray &qname)
{
    if (!name)
        return false;
    const char *q = qname.constData();
    qsizetype rest = qname.size();
    if (prefix && *prefix) {
        const int plen = xmlStrlen(prefix);
        // rest <= plen rejects a qname no longer than the prefix, such as "p", so reading q[plen]
        // stays inside the array.
        if (rest <= plen || std::memcmp(q, prefix, static_cast<size_t>(plen)) != 0
            || q[plen] != ':')
            return false;
        q += plen + 1;
        rest -= plen + 1;
    }
    // Lengths first: a name with an embedded NUL must not match its first part.
    const size_t len = std::strlen(reinterpret_cast<const char *>(name));
    return static_cast<size_t>(rest) == len && std::memcmp(q, name, len) == 0;
}

xmlAttrPtr FindAttr(TXMLNode node, const QByteArray &name)
{
    if (!node || node->type != XML_ELEMENT_NODE)
        return nullptr;
    // First attribute whose written qualified name matches; attributes are found by prefix, not by
    // namespace URI.
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
        if (QNameEquals(a->ns ? a->ns->prefix : nullptr, a->name, name))
            return a;
    }
    return nullptr;
}

// The attribute's text. A reference to a declared entity is given back as the reference
// itself and never expanded: expanding it anew on every read is what lets a few
// kilobytes stand for gigabytes. Loaded documents hold no such reference (a declaration
// refuses the document); only a tree built in memory could.
QString AttrValue(xmlAttrPtr attr)
{
    xmlNodePtr c = attr->children;
    if (!c)
        return QString(""); // present, empty: not a null string
    // Common case: a single text child, returned without building a buffer.
    if (!c->next && (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE))
        return QString::fromUtf8(
            reinterpret_cast<const char *>(c->content ? c->content : BAD_CAST ""));
    QByteArray text;
    for (; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            if (c->content)
                text += reinterpret_cast<const char *>(c->content);
        } else if (c->type == XML_ENTITY_REF_NODE && c->name) {
            // A predefined entity such as amp becomes its character; any other reference stays as
            // &name;.
            const xmlEntityPtr predefined = xmlGetPredefinedEntity(c->name);
            if (predefined && predefined->content) {
                text += reinterpret_cast<const char *>(predefined->content);
            } else {
                text += '&';
                text += reinterpret_cast<const char *>(c->name);
                text += ';';
            }
        }
    }
    // An attribute whose children give no text is still present, so the result is an empty, not a
    // null, string.
    return text.isEmpty() ? QString("") : QString::fromUtf8(text);
}

// The name in the message is the attribute's; SetAttrText calls this before changing anything.
void RequireElement(TXMLNode node, const QString &name)
{
    if (!node || node->type != XML_ELEMENT_NODE)
        throw EXMLDOMError(QStringLiteral("Атрибут \"%1\" можно задать только элементу").arg(name));
}

void RequireValidName(const QString &name)
{
    if (!IsValidXMLName(name))
        throw EXMLDOMError(QStringLiteral("Недопустимое имя XML \"%1\"").arg(name));
}

// One namespace table: xmlns:p="uri" declarations separated by blanks.
QList<QPair<QByteArray, QByteArray>> ParseNamespaces(const QString &table)
{
    // \G anchors each match at pos, so anything between declarations fails the match instead of
    // being skipped. Example: xmlns:a='u1' xmlns="u2" yields only (a, u1).
    static const QRegularExpression decl(
        QStringLiteral("\\Gxmlns(?::([^\\s=\"']+))?\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')"));
    QList<QPair<QByteArray, QByteArray>> result;
    int pos = 0;
    const int n = static_cast<int>(table.size());
    for (;;) {
        while (pos < n && table[pos].isSpace())
            ++pos;
        if (pos >= n)
            break;
        QRegularExpressionMatch m = decl.match(table, pos);
        if (!m.hasMatch())
            throw EXPathError(
                QStringLiteral("Неверная таблица пространств имён \"%1\"").arg(table));
        const QString prefix = m.captured(1);
        // Group 2 holds a double-quoted URI and group 3 a single-quoted one; only the group that
        // matched starts at 0 or later.
        const QString uri = m.capturedStart(2) >= 0 ? m.captured(2) : m.captured(3);
        // The default namespace cannot be named in XPath 1.0; it is accepted and unused.
        if (!prefix.isEmpty())
            result.append({prefix.toUtf8(), uri.toUtf8()});
        pos = static_cast<int>(m.capturedEnd(0));
    }
    return result;
}

// Runs xpath with node as context and returns the matched nodes in document order, at most one
// when firstOnly; any failure throws EXPathError.
std::vector<TXMLNode> Evaluate(TXMLNode node, const QString &xpath, const QString &namespaces,
                               bool firstOnly)
{
    // For a tree no TXMLDocument owns, the namespaces argument is used as the table directly.
    TXMLDocument *owner = TXMLDocument::FromNode(node);
    QString table = namespaces;
    // A table of the call replaces the document's for the call only; the settings come
    // back afterwards (namespaces first, then the language), also when the query fails.
    struct Restore
    {
        // Armed only when a table was installed; with doc null the destructor does nothing.
        TXMLDocument *doc = nullptr;
        QString language;
        QString namespaces;
        ~Restore()
        {
            if (doc) {
                doc->SetSelectionNamespaces(namespaces);
                doc->SetSelectionLanguage(language);
            }
        }
    } restore;
    if (owner) {
        if (!namespaces.isEmpty()) {
            restore.language = owner->SelectionLanguage();
            restore.namespaces = owner->SelectionNamespaces();
            restore.doc = owner;
            owner->SetSelectionLanguage(QStringLiteral("XPath"));
            owner->SetSelectionNamespaces(namespaces);
        }
        // The table used is read back from the document, so it is whatever the document holds
        // after SetSelectionNamespaces.
        table = owner->SelectionNamespaces();
    }

    // XPath errors are captured instead of printed; the context and result are freed by their
    // holders also when an exception leaves.
    XPathContextHolder ctx(xmlXPathNewContext(node->doc));
    if (!ctx)
        throw EXPathError(QStringLiteral("Недостаточно памяти"));
    ErrorCapture errors;
    ctx->error = CaptureXPathError;
    ctx->userData = &errors;
    for (const auto &ns : ParseNamespaces(table)) {
        // A non-zero return refuses the whole table; Restore still puts the document's settings
        // back.
        if (xmlXPathRegisterNs(ctx.get(), X(ns.first), X(ns.second)) != 0)
            throw EXPathError(
                QStringLiteral("Неверная таблица пространств имён \"%1\"").arg(table));
    }
    const QByteArray query = xpath.toUtf8();
    XPathObjectHolder result(xmlXPathNodeEval(node, X(query), ctx.get()));
    // A number, string or boolean result is treated as an error just like a failed evaluation; the
    // captured message explains a failure when there is one.
    if (!result || result->type != XPATH_NODESET) {
        QString reason = errors.message.isEmpty()
            ? QStringLiteral("результат запроса не является набором узлов")
            : errors.message;
        throw EXPathError(QStringLiteral("Ошибка в XPath запросе \"%1\": %2").arg(xpath, reason));
    }
    std::vector<TXMLNode> nodes;
    xmlNodeSetPtr set = result->nodesetval;
    if (set && set->nodeNr > 0) {
        // Sorted into document order, so firstOnly gives the first match in the document rather
        // than the first one found.
        xmlXPathNodeSetSort(set);
        nodes.reserve(firstOnly ? 1 : static_cast<size_t>(set->nodeNr));
        for (int i = 0; i < set->nodeNr; ++i) {
            xmlNodePtr n = set->nodeTab[i];
            // Namespace nodes are copies that die with the result; they are no DOM nodes.
            if (!n || n->type == XML_NAMESPACE_DECL)
                continue;
            nodes.push_back(n);
            if (firstOnly)
                break;
        }
    }
    return nodes;
}

} // namespace

// Exceptions ---------------------------------------------------------------------------

EInvalidXMLFile EInvalidXMLFile::Create4FileName(const QString &fileName)
{
    return EInvalidXMLFile(QStringLiteral("Файл \"%1\" имеет некорректный формат").arg(fileName));
}

EInvalidXMLFile EInvalidXMLFile::InvalidRootNodeName(const QString &factNodeName,
                                                     const QString &expectedNodeName)
{
    return EInvalidXMLFile(QStringLiteral("Считано имя корневого узла \"%1\", ожидалось \"%2\"")
                               .arg(factNodeName, expectedNodeName));
}

EInvalidXMLFile EInvalidXMLFile::EmptyData()
{
    return EInvalidXMLFile(QStringLiteral("Отсутствуют данные в XML-документе"));
}

// Root names are compared without regard to case; a mismatch throws InvalidRootNodeName with both
// names.
void EInvalidXMLFile::CheckValidXMLRoot(const QString &factNodeName,
                                        const QString &expectedNodeName)
{
    if (QString::compare(factNodeName, expectedNodeName, Qt::CaseInsensitive) != 0)
        throw InvalidRootNodeName(factNodeName, expectedNodeName);
}

EWrongMSXML::EWrongMSXML()
    : Exception(QStringLiteral("Для работы требуется установленный Microsoft XML 3.0 или выше.\r\n"
                               "Детальное описание ошибки можно прочитать по данной ссылке ")
                + ParserVersionLink)
{ }

// code carries libxml2's error code, or ParserTooOldCode for a library that fails the version
// check.
EXMLParserError::EXMLParserError(const QString &message, int code, int line, int column)
    : Exception(message), FCode(code), FLine(line), FColumn(column)
{ }

// The special code lets HandleInvalidMSXMLVersionError tell this case apart from a parse error.
EXMLParserError EXMLParserError::ParserTooOld(const QString &details)
{
    return EXMLParserError(details, ParserTooOldCode);
}

// Document -----------------------------------------------------------------------------

TXMLDocument::TXMLDocument()
{
    // Starts with an empty version 1.0 document owned by this wrapper.
    EnsureLibxmlReady();
    Assign(xmlNewDoc(BAD_CAST "1.0"));
}

TXMLDocument::TXMLDocument(xmlDocPtr doc)
{
    EnsureLibxmlReady();
    // Takes ownership of doc; a null doc is replaced by a new empty one.
    Assign(doc ? doc : xmlNewDoc(BAD_CAST "1.0"));
}

TXMLDocument::~TXMLDocument()
{
    if (FDoc)
        xmlFreeDoc(FDoc);
}

// Assign stores the wrapper in the document's _private, so any node of a wrapped tree leads back
// to its TXMLDocument; a node without a document gives null.
TXMLDocument *TXMLDocument::FromNode(TXMLNode node)
{
    if (!node || !node->doc)
        return nullptr;
    return static_cast<TXMLDocument *>(node->doc->_private);
}

void TXMLDocument::Assign(xmlDocPtr doc)
{
    // Assigning the current document again must not free it.
    if (doc == FDoc)
        return;
    if (FDoc)
        xmlFreeDoc(FDoc);
    FDoc = doc;
    // The back pointer that FromNode reads.
    if (FDoc)
        FDoc->_private = this;
}

void TXMLDocument::Clear()
{
    // Frees the old tree, so every node taken from it is invalid afterwards.
    Assign(xmlNewDoc(BAD_CAST "1.0"));
}

TXMLNode TXMLDocument::DocumentElement() const
{
    return xmlDocGetRootElement(FDoc);
}

TXMLNode TXMLDocument::CreateDocumentElement(const QString &name)
{
    RequireValidName(name);
    // Only one root is allowed: a second one throws instead of replacing the first.
    if (DocumentElement())
        throw EXMLDOMError(QStringLiteral("Документ уже содержит корневой элемент"));
    const QByteArray n = name.toUtf8();
    xmlNodePtr root = xmlNewDocNode(FDoc, nullptr, X(n), nullptr);
    if (!root)
        throw EXMLDOMError(QStringLiteral("Недостаточно памяти"));
    xmlDocSetRootElement(FDoc, root);
    return root;
}

// Refuses a null parent, a non-element, or an element of another document, since the new node is
// created in this one.
void TXMLDocument::RequireOwnElement(TXMLNode parent, const QString &name) const
{
    if (!parent || parent->type != XML_ELEMENT_NODE || parent->doc != FDoc)
        throw EXMLDOMError(
            QStringLiteral("Элемент \"%1\" можно добавить только в элемент этого документа")
                .arg(name));
}

TXMLNode TXMLDocument::AddChild(TXMLNode parent, const QString &name)
{
    RequireOwnElement(parent, name);
    RequireValidName(name);
    const QByteArray n = name.toUtf8();
    xmlNodePtr child = xmlNewDocNode(FDoc, nullptr, X(n), nullptr);
    if (!child)
        throw EXMLDOMError(QStringLiteral("Недостаточно памяти"));
    AppendElement(parent, child);
    return child;
}

TXMLNode TXMLDocument::AddCopy(TXMLNode parent, TXMLNode source, const QString &name)
{
    // With no new name the source's name is used, here only in the error message; the copy keeps
    // that name unchanged.
    const QString newName = name.isEmpty() ? NodeName(source) : name;
    RequireOwnElement(parent, newName);
    if (!source || source->type != XML_ELEMENT_NODE)
        throw EXMLDOMError(QStringLiteral("Копировать можно только элемент"));
    if (!name.isEmpty())
        RequireValidName(name);
    // Deep copy (1) of the element with its attributes and descendants, created in this document.
    xmlNodePtr copy = xmlDocCopyNode(source, FDoc, 1);
    if (!copy)
        throw EXMLDOMError(QStringLiteral("Недостаточно памяти"));
    if (!name.isEmpty()) {
        const QByteArray n = name.toUtf8();
        xmlNodeSetName(copy, X(n));
    }
    AppendElement(parent, copy);
    return copy;
}

void TXMLDocument::AppendElement(TXMLNode parent, TXMLNode child)
{
    // Without auto indent the child is simply appended.
    if (!FAutoIndent) {
        LinkChild(parent, child, nullptr);
        return;
    }
    // Example: the root (depth 0) holds "\n  <a/>\n"; b goes before the final "\n" with "\n  "
    // before b, giving "\n  <a/>\n  <b/>\n".
    const int depth = ElementDepth(parent);
    xmlNodePtr closing = parent->last;
    if (closing && closing->type == XML_TEXT_NODE && IsXmlBlank(closing->content)
        && closing->content && closing->content[0] == '\n') {
        // The parent's closing tag already has its own line: the new element goes before it.
        LinkChild(parent, child, closing);
        LinkChild(parent, NewIndentText(FDoc, 2 * (depth + 1)), child);
    } else {
        // Otherwise three nodes are appended: an indent of 2*(depth+1) blanks, the child, and the
        // closing-line indent of 2*depth blanks, which the next call then finds.
        LinkChild(parent, NewIndentText(FDoc, 2 * (depth + 1)), nullptr);
        LinkChild(parent, child, nullptr);
        LinkChild(parent, NewIndentText(FDoc, 2 * depth), nullptr);
    }
}

QString TXMLDocument::Encoding() const
{
    return FromX(FDoc->encoding);
}

void TXMLDocument::SetEncoding(const QString &encoding)
{
    // The old string is freed before replacing it; an empty encoding leaves none, so saving falls
    // back to UTF-8.
    if (FDoc->encoding)
        xmlFree(const_cast<xmlChar *>(FDoc->encoding));
    FDoc->encoding = nullptr;
    if (!encoding.isEmpty()) {
        const QByteArray e = encoding.toUtf8();
        FDoc->encoding = xmlStrdup(X(e));
    }
}

QString TXMLDocument::Version() const
{
    return FromX(FDoc->version);
}

QByteArray TXMLDocument::SaveToBytes() const
{
    xmlChar *mem = nullptr;
    int size = 0;
    const char *encoding =
        FDoc->encoding ? reinterpret_cast<const char *>(FDoc->encoding) : "UTF-8";
    // Format 0 adds no indentation of libxml2's own; the layout comes only from text nodes in the
    // tree, such as those AppendElement adds.
    xmlDocDumpFormatMemoryEnc(FDoc, &mem, &size, encoding, 0);
    // No output means the document could not be written in that encoding, and the encoding's name
    // goes into the message.
    if (!mem)
        throw EXMLDOMError(QStringLiteral("Не удалось записать документ в кодировке \"%1\"")
                               .arg(QString::fromUtf8(encoding)));
    XmlCharHolder holder(mem);
    return QByteArray(reinterpret_cast<const char *>(mem), size);
}

void TXMLDocument::SaveToFile(const QString &fileName) const
{
    const QByteArray bytes = SaveToBytes();
    // The old file is replaced only once the new one is complete; a folder that allows no
    // new files but a writable file in it still gets the file written in place.
    QSaveFile file(fileName);
    file.setDirectWriteFallback(true);
    // A failed open, short write or failed commit throws with the file's error text; without a
    // commit the old file stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw EXMLDOMError(QStringLiteral("Не удалось сохранить файл \"%1\": %2")
                               .arg(fileName, file.errorString()));
}

QString TXMLDocument::XML() const
{
    xmlChar *mem = nullptr;
    int size = 0;
    // Always UTF-8, whatever the document's encoding; a failed dump gives a null string rather
    // than an exception.
    xmlDocDumpFormatMemoryEnc(FDoc, &mem, &size, "UTF-8", 0);
    if (!mem)
        return QString();
    XmlCharHolder holder(mem);
    return QString::fromUtf8(reinterpret_cast<const char *>(mem), size);
}

// Names ----------------------------------------------------------------------------------

QString NodeName(TXMLNode node)
{
    if (!node)
        return QString();
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
        // Elements and attributes are named prefix:local when their namespace has a prefix.
        if (node->ns && node->ns->prefix)
            return FromX(node->ns->prefix) + QLatin1Char(':') + FromX(node->name);
        return FromX(node->name);
    case XML_TEXT_NODE:
        return QStringLiteral("#text");
    case XML_CDATA_SECTION_NODE:
        return QStringLiteral("#cdata-section");
    case XML_COMMENT_NODE:
        return QStringLiteral("#comment");
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        return QStringLiteral("#document");
    case XML_DOCUMENT_FRAG_NODE:
        return QStringLiteral("#document-fragment");
    // Other kinds, such as a processing instruction or entity reference, give libxml2's raw name.
    default:
        return FromX(node->name);
    }
}

// Elements, processing instructions and entity references are compared on their raw names without
// building a QString; other kinds go through NodeName, so "#text" finds a text node.
bool NodeNameEquals(TXMLNode node, const QByteArray &name)
{
    if (!node)
        return false;
    switch (node->type) {
    case XML_ELEMENT_NODE:
        return QNameEquals(node->ns ? node->ns->prefix : nullptr, node->name, name);
    case XML_PI_NODE:
    case XML_ENTITY_REF_NODE:
        return QNameEquals(nullptr, node->name, name);
    default:
        return NodeName(node).toUtf8() == name;
    }
}

// Returns the first direct child of that name, of any node kind; only an element's children are
// searched.
TXMLNode FindChildNode(TXMLNode node, const QByteArray &name)
{
    if (!node || node->type != XML_ELEMENT_NODE)
        return nullptr;
    for (xmlNodePtr c = node->children; c; c = c->next) {
        if (NodeNameEquals(c, name))
            return c;
    }
    return nullptr;
}

bool IsValidXMLName(const QString &name)
{
    // An empty name is refused before xmlValidateName, which returns 0 only for a valid name and,
    // with 0 as its second argument, allows no surrounding blanks.
    if (name.isEmpty())
        return false;
    const QByteArray n = name.toUtf8();
    return xmlValidateName(X(n), 0) == 0;
}

// Loading ----------------------------------------------------------------------------------

bool IsUsableXMLParser(int runtimeVersion, bool hasXPath, bool hasOutput)
{
    // Usable only with a version number of at least RequiredLibxmlVersion and both XPath and
    // output support built in.
    return runtimeVersion >= RequiredLibxmlVersion && hasXPath && hasOutput;
}

void CheckXMLParserVersion()
{
    EnsureLibxmlReady();
    // Computed once per process, so every later call throws again if it was false;
    // xmlParserVersion is a decimal string read with atoi.
    static const bool usable =
        IsUsableXMLParser(std::atoi(xmlParserVersion), xmlHasFeature(XML_WITH_XPATH) != 0,
                          xmlHasFeature(XML_WITH_OUTPUT) != 0);
    if (!usable)
        throw EXMLParserError::ParserTooOld(
            QStringLiteral("libxml2 %1 не подходит: нужна версия 2.9 или выше с XPath")
                .arg(QString::fromLatin1(xmlParserVersion)));
}

void HandleInvalidMSXMLVersionError()
{
    // Must run inside a catch block: it rethrows the exception being handled to test its type.
    std::exception_ptr current = std::current_exception();
    if (!current)
        AssertionFailure(QStringLiteral("Функцию HandleInvalidMSXMLVersionError нужно вызывать "
                                        "ТОЛЬКО в except блоке"),
                         UnitPath, __LINE__);
    bool tooOld = false;
    try {
        std::rethrow_exception(current);
    } catch (const EXMLParserError &e) {
        // Only a parse error with ParserTooOldCode becomes EWrongMSXML; any other exception
        // returns normally so the caller can go on handling it.
        tooOld = e.Code() == EXMLParserError::ParserTooOldCode;
    } catch (...) { }
    if (tooOld)
        throw EWrongMSXML();
}

void HandleLoadXmlFileError(const QString &fileName)
{
    std::exception_ptr current = std::current_exception();
    if (!current)
        AssertionFailure(QStringLiteral("Функцию HandleLoadXmlFileError нужно вызывать ТОЛЬКО в "
                                        "except блоке"),
                         UnitPath, __LINE__);
    try {
        // Every path throws: a standard exception adds its message, any other kind gives the file
        // name alone.
        std::rethrow_exception(current);
    } catch (const std::exception &e) {
        // Raised here, the new exception keeps the handled one as its inner exception.
        throw EInvalidXMLFile(QStringLiteral("Ошибка при загрузке файла \"%1\"\r\n%2")
                                  .arg(fileName, ExceptionMessage(e)));
    } catch (...) {
        throw EInvalidXMLFile(QStringLiteral("Ошибка при загрузке файла \"%1\"").arg(fileName));
    }
}

void LoadXMLFile(TXMLDocument &doc, const QString &fileName)
{
    // Every failure inside, from the version check to the parse, passes through both handlers, so
    // a caller sees EWrongMSXML for an unusable library and EInvalidXMLFile naming the file
    // otherwise.
    try {
        CheckXMLParserVersion();
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly))
            throw EXMLParserError(file.errorString());
        // Checked before reading, so a file too large for the parser is never read in full.
        if (file.size() > INT_MAX)
            throw EXMLParserError(QStringLiteral("Файл слишком велик"));
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw EXMLParserError(file.errorString());
        // doc is replaced only after a successful parse; on failure it keeps its old tree.
        doc.Assign(ParseBytes(bytes, QString(), fileName));
    } catch (...) {
        HandleInvalidMSXMLVersionError();
        HandleLoadXmlFileError(fileName);
    }
}

// Unlike LoadXMLFile, parse errors propagate unwrapped as EXMLParserError.
TXMLDocumentPtr LoadXMLFromBytes(const QByteArray &bytes, const QString &encoding,
                                 const QString &url)
{
    CheckXMLParserVersion();
    return std::make_shared<TXMLDocument>(ParseBytes(bytes, encoding, url));
}

// Reads the whole stream and parses it the way LoadXMLFromBytes does.
TXMLDocumentPtr LoadXMLFromStream(TStream &stream, const QString &encoding)
{
    return LoadXMLFromBytes(stream.ReadAll(), encoding);
}

// Passes no encoding or url, so the document's own declaration decides its encoding; entity and
// network refusal are those of every ParseBytes call.
TXMLDocumentPtr LoadUntrustedXMLFromStream(TStream &stream)
{
    CheckXMLParserVersion();
    return std::make_shared<TXMLDocument>(ParseBytes(stream.ReadAll(), QString(), QString()));
}

// Selection ----------------------------------------------------------------------------------

TXMLNode SelectNode(TXMLNode node, const QString &xpath, const QString &namespaces)
{
    // A null node selects nothing without evaluating the query.
    if (!node)
        return nullptr;
    std::vector<TXMLNode> found = Evaluate(node, xpath, namespaces, true);
    return found.empty() ? nullptr : found.front();
}

TXMLNode SelectNodeRequired(TXMLNode node, const QString &xpath, const QString &namespaces)
{
    TXMLNode found = SelectNode(node, xpath, namespaces);
    if (!found)
        throw EXMLNodeNotFound(QStringLiteral("Не найден узел по XPath запросу \"%1\"").arg(xpath));
    return found;
}

IXMLNodeList SelectNodes(TXMLNode node, const QString &xpath, const QString &namespaces)
{
    // A null node gives a null list, not an empty one, so callers must test for it.
    if (!node)
        return nullptr;
    return std::make_shared<TXMLNodeList>(Evaluate(node, xpath, namespaces, false));
}

// Accessors ------------------------------------------------------------------------------------

QString GetNodeText(TXMLNode node, const QString &defaultValue)
{
    // A null node gives the default; a node with no content gives an empty string instead.
    if (!node)
        return defaultValue;
    // xmlNodeGetContent returns a newly allocated string, for an element the text of all its
    // descendants, which the holder frees.
    XmlCharHolder s(xmlNodeGetContent(node));
    return s ? FromX(s.get()) : QString("");
}

QString GetAttrText(TXMLNode node, const QString &name, bool *found)
{
    const QByteArray n = name.toUtf8();
    xmlAttrPtr attr = FindAttr(node, n);
    if (found)
        *found = attr != nullptr;
    // An absent attribute gives a null QString and a present empty one an empty string; found
    // tells the two apart for callers that pass it.
    return attr ? AttrValue(attr) : QString();
}

bool HasAttr(TXMLNode node, const QString &name)
{
    return FindAttr(node, name.toUtf8()) != nullptr;
}

QString GetAttrStr(TXMLNode node, const QString &name, const QString &defaultValue)
{
    bool found = false;
    QString text = GetAttrText(node, name, &found);
    // A present but empty attribute returns the empty text rather than the default.
    return found ? text : defaultValue;
}

QString GetAttrRequired(TXMLNode node, const QString &name, bool required)
{
    QString text = GetAttrStr(node, name, QString());
    // Absent and empty count the same: both fail when required.
    if (required && text.isEmpty())
        throw EInvalidXMLData(
            QStringLiteral("Обязательный параметр \"%1\" отсутствует в узле \"%2\"")
                .arg(name, NodeName(node)));
    return text;
}

int GetAttrInt(TXMLNode node, const QString &name, int defaultValue)
{
    bool found = false;
    const QString text = GetAttrText(node, name, &found);
    int value = 0;
    // Text that does not parse, such as "12a", silently gives the default.
    return found && TryStrToInt(text, value) ? value : defaultValue;
}

bool GetAttrBool(TXMLNode node, const QString &name, bool defaultValue)
{
    bool found = false;
    const QString text = GetAttrText(node, name, &found);
    if (!found)
        return defaultValue;
    bool value = false;
    // Unlike the int and float readers, unreadable text throws instead of giving the default.
    if (!TryStrToBoolean(text, value))
        throw EConvertError(
            QStringLiteral("Could not convert variant of type (String) into type (Boolean)"));
    return value;
}

double GetAttrFloat(TXMLNode node, const QString &name, double defaultValue)
{
    bool found = false;
    const QString text = GetAttrText(node, name, &found);
    double value = 0;
    return found && TryXMLTextToFloat(text, value) ? value : defaultValue;
}

void SetAttrText(TXMLNode node, const QString &name, const QString &value)
{
    RequireElement(node, name);
    const QByteArray n = name.toUtf8();
    // Characters XML cannot hold are removed first, so a later read gets the cleaned text back.
    const QByteArray v = RemoveInvalidXMLChars(value).toUtf8();
    if (xmlAttrPtr attr = FindAttr(node, n)) {
        // Replacing the text keeps the attribute in its place.
        xmlFreeNodeList(attr->children);
        attr->children = attr->last = nullptr;
        xmlNodePtr text = xmlNewDocTextLen(node->doc, X(v), static_cast<int>(v.size()));
        if (!text)
            throw EXMLDOMError(QStringLiteral("Недостаточно памяти"));
        // The new text node is linked as the attribute's only child by hand.
        text->parent = reinterpret_cast<xmlNodePtr>(attr);
        attr->children = attr->last = text;
        return;
    }
    // The name is validated only for a new attribute; an existing one already has its name.
    RequireValidName(name);
    if (!xmlNewProp(node, X(n), X(v)))
        throw EXMLDOMError(QStringLiteral("Не удалось задать атрибут \"%1\"").arg(name));
}

void RemoveAttr(TXMLNode node, const QString &name)
{
    // Nothing happens when the node has no such attribute or is not an element.
    if (xmlAttrPtr attr = FindAttr(node, name.toUtf8()))
        xmlRemoveProp(attr);
}

void SetAttrStr(TXMLNode node, const QString &name, const QString &value)
{
    // An empty value writes nothing, so an existing attribute keeps its old text.
    if (value.isEmpty())
        return;
    SetAttrText(node, name, value);
}

void SetAttrInt(TXMLNode node, const QString &name, int value, int defaultValue)
{
    // A value equal to the default is not written, and an existing attribute is left unchanged.
    if (value == defaultValue)
        return;
    SetAttrText(node, name, QString::number(value));
}

void SetAttrBool(TXMLNode node, const QString &name, bool value)
{
    SetAttrText(node, name, value ? QStringLiteral("true") : QStringLiteral("false"));
}

void SetAttrFloat(TXMLNode node, const QString &name, double value, double)
{
    SetAttrText(node, name, FloatToXMLText(value));
}

// Conversions ------------------------------------------------------------------------------------

bool TryStrToInt(const QString &text, int &value)
{
    const int n = static_cast<int>(text.size());
    int i = 0;
    // Only leading spaces are skipped; any trailing character, a space included, makes the text
    // invalid.
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // Hex is marked by $, x or 0x after the sign; "0" alone stays decimal because 0x needs two
    // characters.
    int base = 10;
    if (i < n && text[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i < n && (text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'))) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == QLatin1Char('0')
               && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    // A sign or prefix with no digits, such as "-" or "$", is refused.
    if (i >= n)
        return false;
    quint64 acc = 0;
    // Hexadecimal may use all 32 bits ($FFFFFFFF is -1); decimal must fit a signed integer.
    const quint64 limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    // Overflow is checked after every digit, so acc stays below limit*16+16 and cannot wrap its 64
    // bits.
    for (; i < n; ++i) {
        const QChar c = text[i];
        int digit;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digit = c.unicode() - '0';
        else if (base == 16 && c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            digit = c.unicode() - 'a' + 10;
        else if (base == 16 && c >= QLatin1Char('A') && c <= QLatin1Char('F'))
            digit = c.unicode() - 'A' + 10;
        else
            return false;
        acc = acc * static_cast<quint64>(base) + static_cast<quint64>(digit);
        if (acc > limit)
            return false;
    }
    // Example: "$FFFFFFFF" reads 0xFFFFFFFF and becomes -1; "-2147483648" reaches the negative
    // decimal limit and becomes INT_MIN; "2147483648" exceeds 0x7FFFFFFF and fails.
    qint64 signedValue = base == 16
        ? static_cast<qint64>(static_cast<qint32>(static_cast<quint32>(acc)))
        : static_cast<qint64>(acc);
    if (negative)
        signedValue = -signedValue;
    // Passing through quint32 keeps the result in 32 bits: "-$FFFFFFFF" negates -1 to 1.
    value = static_cast<int>(static_cast<qint32>(static_cast<quint32>(signedValue)));
    return true;
}

// Accepts true or false in any case, then any integer or float text, where non-zero means true:
// "2.5" and "$1" give true, "0" and "0.0" false.
bool TryStrToBoolean(const QString &text, bool &value)
{
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        value = true;
        return true;
    }
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
        value = false;
        return true;
    }
    int i = 0;
    if (TryStrToInt(t, i)) {
        value = i != 0;
        return true;
    }
    double d = 0;
    if (TryXMLTextToFloat(t, d)) {
        value = d != 0;
        return true;
    }
    return false;
}

QString FloatToXMLText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // Zero, negative zero included, is written as "0".
    if (value == 0)
        return QStringLiteral("0");
    // Fifteen significant digits: 0.1 gives "0.1", and 1e20 gives "1e+20" before the exponent is
    // rewritten below.
    QString text = QString::number(value, 'g', 15);
    QString exponent;
    const qsizetype e = text.indexOf(QLatin1Char('e'));
    if (e >= 0) {
        // "1.5e-07" is written as "1.5E-7", "1e+20" as "1E20".
        QString exp = text.mid(e + 1);
        text.truncate(e);
        QString sign;
        if (exp.startsWith(QLatin1Char('-')))
            sign = QStringLiteral("-");
        if (exp.startsWith(QLatin1Char('-')) || exp.startsWith(QLatin1Char('+')))
            exp.remove(0, 1);
        while (exp.size() > 1 && exp.startsWith(QLatin1Char('0')))
            exp.remove(0, 1);
        exponent = QStringLiteral("E") + sign + exp;
    }
    // The decimal point follows the default QLocale; TryXMLTextToFloat reverses the same swap.
    text.replace(QLatin1Char('.'), QLocale().decimalPoint());
    return text + exponent;
}

bool TryXMLTextToFloat(const QString &text, double &value)
{
    // Plain decimal with an optional exponent only: "1.", ".5" and "1E-7" match, while "1e", hex
    // and group separators do not.
    static const QRegularExpression number(
        QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    const QString upper = t.toUpper();
    // The special names match in any case and mirror what FloatToXMLText writes.
    if (upper == QLatin1String("NAN")) {
        value = std::nan("");
        return true;
    }
    if (upper == QLatin1String("INF") || upper == QLatin1String("+INF")) {
        value = HUGE_VAL;
        return true;
    }
    if (upper == QLatin1String("-INF")) {
        value = -HUGE_VAL;
        return true;
    }
    const QString point = QLocale().decimalPoint();
    // Under a locale whose point is a comma, any '.' is refused and the comma becomes '.':
    // "1,5E-7" is read as 1.5e-7.
    if (point != QLatin1String(".")) {
        if (t.contains(QLatin1Char('.')))
            return false;
        t.replace(point, QStringLiteral("."));
    }
    if (!number.match(t).hasMatch())
        return false;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok)
        return false;
    value = v;
    return true;
}

QString RemoveInvalidXMLChars(const QString &text)
{
    // XML 1.0 cannot hold these characters, not even as character references.
    auto invalidAt = [&text](qsizetype i) {
        // Controls other than tab, LF and CR, the two noncharacters and unpaired surrogates are
        // invalid; a surrogate is valid only next to its partner.
        const char16_t c = text[i].unicode();
        if (c < 0x20)
            return c != 0x09 && c != 0x0A && c != 0x0D;
        if (c == 0xFFFE || c == 0xFFFF)
            return true;
        if (QChar::isHighSurrogate(c))
            return !(i + 1 < text.size() && text[i + 1].isLowSurrogate());
        if (QChar::isLowSurrogate(c))
            return !(i > 0 && text[i - 1].isHighSurrogate());
        return false;
    };
    // The first scan finds the first invalid character; text with none is returned unchanged.
    qsizetype first = 0;
    while (first < text.size() && !invalidAt(first))
        ++first;
    if (first == text.size())
        return text;
    QString result = text.left(first);
    // From there each valid character is appended, starting after first, which is known to be
    // invalid; example: a, U+0001, b gives "ab".
    for (qsizetype i = first + 1; i < text.size(); ++i) {
        if (!invalidAt(i))
            result.append(text[i]);
    }
    return result;
}
