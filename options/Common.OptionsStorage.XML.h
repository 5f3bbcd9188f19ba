#pragma once

// Options kept in an XML file: every key is an element (the key A\B is the first child
// element B of the first child element A of the root element), every value an attribute
// of its key's element. Readers and writers opened from one factory call share one
// document; every sub-key walks its whole path again from the root element.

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

protected:
    TCustomXMLOptionsStorage() = default;

    // Whether a missing key on the path makes the key missing (true) or is created.
    virtual bool IsReadOnly() const = 0;
    // Positions FNode on the key of FSubkey, starting from the root element.
    void LocateNode();
    // Shared by both: stores the document and the path and locates the key.
    void InitSubkey(const TXMLDocumentPtr &doc, const QString &subkey, const QString &fileName);
    // A new document with the declaration version "1.0" and automatic indentation.
    static TXMLDocumentPtr NewDocument();
    // Adds "Options" as the root element when the document has none.
    static void EnsureRoot(TXMLDocument &doc);
    QString SubkeyPath(const QString &name) const;

    TXMLDocumentPtr FDoc;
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
    TXmlOptionsReader(const TXMLDocumentPtr &doc, const QString &subkey);

    int ReadInteger(const QString &name, int defaultValue) override;
    QString ReadString(const QString &name, const QString &defaultValue) override;
    bool ReadBool(const QString &name, bool defaultValue) override;
    double ReadFloat(const QString &name, double defaultValue) override;
    QStringList GetSubkeyNames() override;
    IOptionsReaderPtr OpenSubkey(const QString &name) override;
    bool IsMissing() override;

protected:
    bool IsReadOnly() const override { return true; }
};

class TXmlOptionsWriter : public TCustomXMLOptionsStorage, public IOptionsWriter
{
public:
    // The root key of fileName; a malformed file is replaced by an empty "Options"
    // document (Save overwrites it); EWrongMSXML and other failures pass through.
    explicit TXmlOptionsWriter(const QString &fileName);
    TXmlOptionsWriter(const TXMLDocumentPtr &doc, const QString &subkey, const QString &fileName);

    void WriteInteger(const QString &name, int value, int defaultValue) override;
    void WriteString(const QString &name, const QString &value,
                     const QString &defaultValue) override;
    void WriteBool(const QString &name, bool value) override;
    void WriteFloat(const QString &name, double value, double defaultValue) override;
    IOptionsWriterPtr OpenSubkey(const QString &name) override;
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
};
