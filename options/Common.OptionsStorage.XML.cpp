/*
 * Implements the XML options reader and writer on one shared XML document. A constructor that
 * takes a file name loads the file or starts an empty document, and makes sure it has the
 * "Options" root element. InitSubkey then stores the document, the base element and the key path,
 * and LocateNode walks that path to the key's element, FNode. OpenSubkey makes readers and writers
 * that share the document and walk FSubkey joined with the new name again from FBase. GetSubkeys
 * and AddSubkey instead hand out keys whose base is their own element, with an empty path. Values
 * are attributes of FNode, and Save writes the whole shared document to FFileName.
 */
#include "Common.OptionsStorage.XML.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace {
const QString UnitPath = QStringLiteral("lib\\Common\\Common.OptionsStorage.XML");
const QString RootName = QStringLiteral("Options");
const QString SaveEncoding = QStringLiteral("windows-1251");
} // namespace

// Base -----------------------------------------------------------------------------------

TCustomXMLOptionsStorage::~TCustomXMLOptionsStorage() = default;

TXMLDocumentPtr TCustomXMLOptionsStorage::NewDocument()
{
    auto doc = std::make_shared<TXMLDocument>();
    doc->SetAutoIndent(true);
    return doc;
}

void TCustomXMLOptionsStorage::EnsureRoot(TXMLDocument &doc)
{
    if (!doc.DocumentElement())
        doc.CreateDocumentElement(RootName);
}

void TCustomXMLOptionsStorage::InitSubkey(const TXMLDocumentPtr &doc, const QString &subkey,
                                          const QString &fileName, TXMLNode base)
{
    FDoc = doc;
    FBase = base;
    FSubkey = subkey;
    FFileName = fileName;
    LocateNode();
}

QString TCustomXMLOptionsStorage::SubkeyPath(const QString &name) const
{
    return FSubkey + QLatin1Char('\\') + name;
}

void TCustomXMLOptionsStorage::LocateNode()
{
    Assert(FDoc != nullptr, QString(), UnitPath, __LINE__);
    // The walk starts at FBase when one is given and otherwise at the root element; an empty path
    // leaves FNode on that starting element.
    FNode = FBase ? FBase : FDoc->DocumentElement();
    if (FSubkey.isEmpty())
        return;
    // Empty parts are dropped, so "A\\B\\" walks A then B, and each step takes the first child of
    // that name.
    const QStringList parts = FSubkey.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        TXMLNode child = FindChildNode(FNode, part.toUtf8());
        if (!child) {
            // A reader stops at the first missing part with FNode null, which IsMissing reports
            // and OpenSubkey turns into a TFakeOptionsReader; a writer creates the element
            // instead.
            if (IsReadOnly()) {
                FNode = nullptr;
                return;
            }
            child = FDoc->AddChild(FNode, part);
        }
        FNode = child;
    }
}

// Reader -----------------------------------------------------------------------------------

TXmlOptionsReader::TXmlOptionsReader(const QString &fileName)
{
    TXMLDocumentPtr doc = NewDocument();
    // A load failure is not caught: a reader of a broken file would silently answer defaults.
    if (QFileInfo::exists(fileName))
        LoadXMLFile(*doc, fileName);
    EnsureRoot(*doc);
    // The empty path keeps this reader on the root element.
    InitSubkey(doc, QString(), fileName);
}

TXmlOptionsReader::TXmlOptionsReader(const TXMLDocumentPtr &doc, const QString &subkey,
                                     TXMLNode base)
{
    InitSubkey(doc, subkey, QString(), base);
}

int TXmlOptionsReader::ReadInteger(const QString &name, int defaultValue)
{
    return GetAttrInt(FNode, name, defaultValue);
}

QString TXmlOptionsReader::ReadString(const QString &name, const QString &defaultValue)
{
    return GetAttrStr(FNode, name, defaultValue);
}

bool TXmlOptionsReader::ReadBool(const QString &name, bool defaultValue)
{
    return GetAttrBool(FNode, name, defaultValue);
}

double TXmlOptionsReader::ReadFloat(const QString &name, double defaultValue)
{
    return GetAttrFloat(FNode, name, defaultValue);
}

QStringList TXmlOptionsReader::GetSubkeyNames()
{
    QStringList names;
    // Every child node is listed by its name, not only the element children.
    if (!FNode || FNode->type != XML_ELEMENT_NODE)
        return names;
    for (xmlNodePtr c = FNode->children; c; c = c->next)
        names.append(NodeName(c));
    return names;
}

IOptionsReaderPtr TXmlOptionsReader::OpenSubkey(const QString &name)
{
    Assert(!name.isEmpty(), QString(), UnitPath, __LINE__);
    if (!FNode)
        return std::make_shared<TFakeOptionsReader>();
    // The new reader walks FSubkey\name again from FBase, so a reader on "A" that opens "B"
    // locates "A\B".
    return std::make_shared<TXmlOptionsReader>(FDoc, SubkeyPath(name), FBase);
}

bool TXmlOptionsReader::IsMissing()
{
    return FNode == nullptr;
}

QList<IOptionsReaderPtr> TXmlOptionsReader::GetSubkeys()
{
    QList<IOptionsReaderPtr> keys;
    if (!FNode || FNode->type != XML_ELEMENT_NODE)
        return keys;
    for (xmlNodePtr c = FNode->children; c; c = c->next) {
        // Each reader is based on its own element with an empty path, so two siblings with the
        // same name stay two distinct keys.
        if (c->type == XML_ELEMENT_NODE)
            keys.append(std::make_shared<TXmlOptionsReader>(FDoc, QString(), c));
    }
    return keys;
}

QString TXmlOptionsReader::KeyName()
{
    return FNode ? NodeName(FNode) : QString();
}

TOptionsKeyCopyPtr TXmlOptionsReader::CopyKey()
{
    if (!FNode)
        return nullptr;
    // The copy holds FDoc through its shared pointer, which keeps the node valid after this reader
    // is gone.
    return std::make_shared<TXmlOptionsKeyCopy>(FDoc, FNode);
}

// Writer -----------------------------------------------------------------------------------

TXmlOptionsWriter::TXmlOptionsWriter(const QString &fileName)
{
    TXMLDocumentPtr doc = NewDocument();
    // A missing file starts empty; only EInvalidXMLFile is caught here, and any other load error
    // propagates.
    if (QFileInfo::exists(fileName)) {
        try {
            LoadXMLFile(*doc, fileName);
        } catch (const EInvalidXMLFile &) {
            // The broken file is replaced by what this writer saves.
            doc = NewDocument();
        }
    }
    EnsureRoot(*doc);
    InitSubkey(doc, QString(), fileName);
}

TXmlOptionsWriter::TXmlOptionsWriter(const TXMLDocumentPtr &doc, const QString &subkey,
                                     const QString &fileName, TXMLNode base)
{
    InitSubkey(doc, subkey, fileName, base);
}

void TXmlOptionsWriter::CheckNode(int line) const
{
    Assert(FNode != nullptr, QString(), UnitPath, line);
}

void TXmlOptionsWriter::WriteInteger(const QString &name, int value, int defaultValue)
{
    CheckNode(__LINE__);
    // When the value equals the default nothing is written, and an existing attribute of that name
    // is left untouched.
    if (value == defaultValue)
        return;
    SetAttrInt(FNode, name, value, 0);
}

void TXmlOptionsWriter::WriteString(const QString &name, const QString &value,
                                    const QString &defaultValue)
{
    CheckNode(__LINE__);
    if (value == defaultValue)
        return;
    SetAttrStr(FNode, name, value);
}

void TXmlOptionsWriter::WriteBool(const QString &name, bool value)
{
    CheckNode(__LINE__);
    SetAttrBool(FNode, name, value);
}

void TXmlOptionsWriter::WriteFloat(const QString &name, double value, double defaultValue)
{
    CheckNode(__LINE__);
    SetAttrFloat(FNode, name, value, defaultValue);
}

IOptionsWriterPtr TXmlOptionsWriter::OpenSubkey(const QString &name)
{
    CheckNode(__LINE__);
    // The path is extended rather than the node, so the sub-key is found or created by walking
    // from FBase; FFileName is passed on so that the sub-writer's Save writes the same file.
    return std::make_shared<TXmlOptionsWriter>(FDoc, SubkeyPath(name), FFileName, FBase);
}

IOptionsWriterPtr TXmlOptionsWriter::AddSubkey(const QString &name)
{
    CheckNode(__LINE__);
    // AddChild appends a new element even when a sibling of that name exists, and the returned
    // writer is based on that element.
    TXMLNode child = FDoc->AddChild(FNode, name);
    return std::make_shared<TXmlOptionsWriter>(FDoc, QString(), FFileName, child);
}

void TXmlOptionsWriter::AddKeyCopy(const TOptionsKeyCopy &copy, const QString &name)
{
    CheckNode(__LINE__);
    // Only an XML copy carries a node that AddCopy can place into this document.
    const auto *xmlCopy = dynamic_cast<const TXmlOptionsKeyCopy *>(&copy);
    if (!xmlCopy)
        throw EXMLDOMError(
            QStringLiteral("Ключ \"%1\" взят не из XML-файла настроек").arg(copy.Name()));
    FDoc->AddCopy(FNode, xmlCopy->Node(), name);
}

void TXmlOptionsWriter::Clear()
{
    CheckNode(__LINE__);
    // Each child is unlinked before it is freed, so FNode->children moves on to the next child on
    // each pass; attributes are then removed one by one from the head of the list.
    while (FNode->children) {
        xmlNodePtr child = FNode->children;
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
    while (FNode->properties)
        xmlRemoveProp(FNode->properties);
}

void TXmlOptionsWriter::Save()
{
    CheckNode(__LINE__);
    const QString folder = QFileInfo(FFileName).path();
    // A bare file name has no folder to create; saving it is refused before the file is touched.
    if (!FFileName.contains(QLatin1Char('/')))
        throw EOSError(ENOENT, QStringLiteral("Unable to create directory"));
    // mkpath creates any missing parent folders and also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        throw EXMLDOMError(QStringLiteral("Не удалось создать папку \"%1\"").arg(folder));
    // An encoding that the loaded file already declared is kept.
    if (FDoc->Encoding().isEmpty())
        FDoc->SetEncoding(SaveEncoding);
    FDoc->SaveToFile(FFileName);
}
