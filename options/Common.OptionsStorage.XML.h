#pragma once

// Options kept in an XML file: every key is an element (the key A\B is the first child
// element B of the first child element A of the root element), every value an attribute
// of its key's element. Readers and writers opened from one factory call share one
// document; every sub-key walks its whole path again from the root element, or, for
// the keys handed out by GetSubkeys and AddSubkey, from their own element.

#include "Common.OptionsStorage.h"
#include "Common.XMLUtils.h"

class TCustomXMLOptionsStorage
{
public:
    virtual ~TCustomXMLOptionsStorage();

    const TXMLDocumentPtr &Doc() const { return FDoc; }
    TXMLNode Node() const { return FNode; }
    const QString &Subkey() const { return FSubkey; }
    const QString &FileName() const { return FFileName; }
    // The element the path is walked from; null for the root element.
    TXMLNode Base() const { return FBase; }

protected:
    TCustomXMLOptionsStorage() = default;

    // Whether a missing key on the path makes the key missing (true) or is created.
    virtual bool IsReadOnly() const = 0;
    // Positions FNode on the key of FSubkey, starting from the root element.
    void LocateNode();
    // Shared by both: stores the document and the path and locates the key; the path is
    // walked from base, or from the root element when base is null.
    void InitSubkey(const TXMLDocumentPtr &doc, const QString &subkey, const QString &fileName,
                    TXMLNode base = nullptr);
    // A new document with the declaration version "1.0" and automatic indentation.
    static TXMLDocumentPtr NewDocument();
    // Adds "Options" as the root element when the document has none.
    static void EnsureRoot(TXMLDocument &doc);
    QString SubkeyPath(const QString &name) const;

    TXMLDocumentPtr FDoc;
    TXMLNode FBase = nullptr;
    TXMLNode FNode = nullptr;
    QString FSubkey;
    QString FFileName;
};

class TXmlOptionsReader : public TCustomXMLOptionsStorage, public IOptionsReader
{
public:
    // The root key of fileName; a missing file gives an empty "Options" document.
    // A malformed file raises EInvalidXMLFile (EWrongMSXML for an unusable parser).
    explicit TXmlOptionsReader(const QString &fileName);
    TXmlOptionsReader(const TXMLDocumentPtr &doc, const QString &subkey, TXMLNode base = nullptr);

    int ReadInteger(const QString &name, int defaultValue) override;
    QString ReadString(const QString &name, const QString &defaultValue) override;
    bool ReadBool(const QString &name, bool defaultValue) override;
    double ReadFloat(const QString &name, double defaultValue) override;
    QStringList GetSubkeyNames() override;
    IOptionsReaderPtr OpenSubkey(const QString &name) override;
    bool IsMissing() override;
    QList<IOptionsReaderPtr> GetSubkeys() override;
    QString KeyName() override;
    TOptionsKeyCopyPtr CopyKey() override;

protected:
    bool IsReadOnly() const override { return true; }
};

class TXmlOptionsWriter : public TCustomXMLOptionsStorage, public IOptionsWriter
{
public:
    // The root key of fileName; a malformed file is replaced by an empty "Options"
    // document (Save overwrites it); EWrongMSXML and other failures pass through.
    explicit TXmlOptionsWriter(const QString &fileName);
    TXmlOptionsWriter(const TXMLDocumentPtr &doc, const QString &subkey, const QString &fileName,
                      TXMLNode base = nullptr);

    void WriteInteger(const QString &name, int value, int defaultValue) override;
    void WriteString(const QString &name, const QString &value,
                     const QString &defaultValue) override;
    void WriteBool(const QString &name, bool value) override;
    void WriteFloat(const QString &name, double value, double defaultValue) override;
    IOptionsWriterPtr OpenSubkey(const QString &name) override;
    IOptionsWriterPtr AddSubkey(const QString &name) override;
    // Refuses (EXMLDOMError) a copy that does not come from an XML options reader.
    void AddKeyCopy(const TOptionsKeyCopy &copy, const QString &name) override;
    void Clear() override;
    // Creates the file's folder with its missing parents, declares "windows-1251" when
    // the document declares no encoding, and replaces the file with the whole document.
    void Save() override;

protected:
    bool IsReadOnly() const override { return false; }

private:
    void CheckNode(int line) const;
};

// The reader of a key that does not exist: every read answers its default.
class TFakeOptionsReader : public IOptionsReader
{
public:
    int ReadInteger(const QString &, int defaultValue) override { return defaultValue; }
    QString ReadString(const QString &, const QString &defaultValue) override
    {
        return defaultValue;
    }
    bool ReadBool(const QString &, bool defaultValue) override { return defaultValue; }
    double ReadFloat(const QString &, double defaultValue) override { return defaultValue; }
    QStringList GetSubkeyNames() override { return {}; }
    IOptionsReaderPtr OpenSubkey(const QString &) override
    {
        return std::make_shared<TFakeOptionsReader>();
    }
    bool IsMissing() override { return true; }
    QList<IOptionsReaderPtr> GetSubkeys() override { return {}; }
    QString KeyName() override { return QString(); }
    TOptionsKeyCopyPtr CopyKey() override { return nullptr; }
};

// A key of an XML options document taken whole: it holds the reader's document (which no
// one changes) and the key's element, so taking it costs no copy.
class TXmlOptionsKeyCopy : public TOptionsKeyCopy
{
public:
    TXmlOptionsKeyCopy(TXMLDocumentPtr doc, TXMLNode node) : FDoc(std::move(doc)), FNode(node) { }
    QString Name() const override { return NodeName(FNode); }
    TXMLNode Node() const { return FNode; }

private:
    TXMLDocumentPtr FDoc;
    TXMLNode FNode;
};
