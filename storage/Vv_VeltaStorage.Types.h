#pragma once

// The model of a document storage: the documents reachable through one connection as
// a tree of folders, documents of the client's own kinds and external documents
// (files of other applications). A host application browses, reads and opens them
// through the entry interfaces; a storage class is bound to a connection class and
// found for a connection by TVeltaStorageFactory.
//
// Entries are reference-counted interfaces (TInterfacePtr): an entry lives as long as
// a reference to it. A storage is owned by whoever created it; its entries keep a plain
// reference to it and must not outlive it.

#include "Common.Classes.h"
#include "Common.Exceptions.h"
#include "Common.StringList.h"
#include "Vv.Doc.Properties.h"
#include "Vv_Storage.Types.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

class TStream;
class TVeltaStorage;

// The properties of a folder, kept in ".vvdata/config.xml" inside it.
struct TFolderProperties
{
    QString ObjName;
    QString ConName;
    QString StgName;
    QString Comment;
    QString RegNum;
    QString LocNum;

    // The properties file of a folder (with or without a trailing "/").
    static QString FileName(const QString &AFolderPath);
    // Empty properties when the folder has no file; an attribute the file lacks is
    // empty. The name of the root element is not checked.
    static TFolderProperties Load(const QString &AFolderPath);
    // Writes the non-empty properties into the file, keeping what it already holds
    // (an emptied property keeps its old attribute), creating the file and its folder
    // when missing.
    void Save(const QString &AFolderPath) const;
};

class IVeltaStorageEntry;
class IVeltaStorageFolder;
class IVeltaStorageDocument;
class IVeltaStorageExternalDocument;
class IVeltaStorageOpenedDocument;

// The items directly inside a folder.
using TVeltaStorageEntries = QList<TInterfacePtr<IVeltaStorageEntry>>;

// Any item of a storage.
class IVeltaStorageEntry : public virtual IInterface
{
public:
    // The name shown to the user.
    virtual QString GetDescription() = 0;
    // The name used in messages about the entry.
    virtual QString GetTitle() = 0;
    // Renames the entry.
    virtual void SetDescription(const QString &ADescription) = 0;
    virtual QDateTime GetDateCreate() = 0;
    virtual QDateTime GetDateChange() = 0;
    // Removes the entry from its storage.
    virtual void Delete() = 0;
    // Moves the entry into another folder of the same storage.
    virtual void MoveTo(const TInterfacePtr<IVeltaStorageFolder> &ATarget) = 0;

protected:
    ~IVeltaStorageEntry() = default;
};

class IVeltaStorageFolder : public virtual IVeltaStorageEntry
{
public:
    virtual bool GetHasSubItems() = 0;
    virtual TFolderProperties GetProperies() = 0;
    virtual void SetProperties(const TFolderProperties &Value) = 0;
    virtual TInterfacePtr<IVeltaStorageFolder> CreateFolder(const QString &ADescription) = 0;
    virtual TInterfacePtr<IVeltaStorageDocument>
    CreateDocument(const QString &ADescription, const TVvDocCommonProperties &AProperties,
                   TStream &AData) = 0;
    virtual TInterfacePtr<IVeltaStorageExternalDocument>
    CreateExternalDocument(const QString &ADescription, TStream &AData) = 0;
    // The items directly inside the folder.
    virtual TVeltaStorageEntries LoadChildItems() = 0;
    virtual TInterfacePtr<IVeltaStorageEntry> FindEntry(const QString &AShortPath) = 0;

protected:
    ~IVeltaStorageFolder() = default;
};

// A document of one of the client's kinds.
class IVeltaStorageDocument : public virtual IVeltaStorageEntry
{
public:
    virtual TVvDocCommonProperties GetProperties() = 0;
    // Writes the content into AData and returns the handle of the opened document.
    virtual TInterfacePtr<IVeltaStorageOpenedDocument> OpenAndLockData(TStream &AData) = 0;
    // Writes the content into AData without opening the document for editing.
    virtual void ReadData(TStream &AData) = 0;

protected:
    ~IVeltaStorageDocument() = default;
};

// A file of another application.
class IVeltaStorageExternalDocument : public virtual IVeltaStorageEntry
{
public:
    virtual void ReadData(TStream &AData) = 0;
    // Lets the user work on the file with the application the desktop associates
    // with it.
    virtual void Edit() = 0;

protected:
    ~IVeltaStorageExternalDocument() = default;
};

class IVeltaStorageOpenedDocument : public virtual IInterface
{
public:
    virtual TInterfacePtr<IVeltaStorageDocument> GetDocument() = 0;
    virtual bool GetReadOnly() = 0;
    // The text a host shows when the document opens read-only.
    virtual QString GetReadOnlyOpenPromt() = 0;
    virtual void Save(const TVvDocCommonProperties &AProperties, TStream &AData) = 0;
    virtual void Close() = 0;

    bool ReadOnly() { return GetReadOnly(); }
    QString ReadOnlyOpenPromt() { return GetReadOnlyOpenPromt(); }

protected:
    ~IVeltaStorageOpenedDocument() = default;
};

// Implemented by every storage: the storage object behind the interface.
class IVeltaStorageReferense : public virtual IInterface
{
public:
    virtual TVeltaStorage *GetStorage() = 0;

protected:
    ~IVeltaStorageReferense() = default;
};

// Errors of storages and their entries. They keep the exception being handled when
// they are raised (an HTTP error behind a missing document, say) as their cause.
class EVeltaStorageError : public ExceptionEx
{
public:
    using ExceptionEx::ExceptionEx;
    QString ClassName() const override { return QStringLiteral("EVeltaStorageError"); }

    static EVeltaStorageError ItemNotFound();
    static EVeltaStorageError ItemNotFound(const QString &AItemTitle);
    static EVeltaStorageError DocumentIsLocked(const QString &ADocTitle);
    static EVeltaStorageError ItemIsReadOnly(const QString &ATitle);
    // Returned, not raised: the caller raises it.
    static class EVeltaStorageFolderPropertiesNotSupported FolderPropertiesNotSupported();
};

class EVeltaStorageFolderPropertiesNotSupported : public EVeltaStorageError
{
public:
    using EVeltaStorageError::EVeltaStorageError;
    QString ClassName() const override
    {
        return QStringLiteral("EVeltaStorageFolderPropertiesNotSupported");
    }
};

// The class reference of a storage class: its name, the connection class it serves and
// its virtual constructor.
class TVeltaStorageClass
{
public:
    virtual ~TVeltaStorageClass() = default;
    Q_DISABLE_COPY_MOVE(TVeltaStorageClass)

    virtual QString ClassName() const = 0;
    virtual const TConnectionClass &ConnectionClass() const = 0;
    // A new storage on AConnection, owned by the caller. The connection must be of the
    // class's connection class or of a descendant (a programming error otherwise).
    virtual TFlexibleOwner<TVeltaStorage> Create(TConnection *AConnection) const = 0;

    // Registers the class with TVeltaStorageFactory.
    void RegisterSelf() const;

protected:
    TVeltaStorageClass() = default;
};

template<class T> class TVeltaStorageClassOf final : public TVeltaStorageClass
{
public:
    explicit TVeltaStorageClassOf(const char *className) : FClassName(className) { }

    QString ClassName() const override { return QString::fromLatin1(FClassName); }
    const TConnectionClass &ConnectionClass() const override { return T::StaticConnectionClass(); }
    TFlexibleOwner<TVeltaStorage> Create(TConnection *AConnection) const override
    {
        return TFlexibleOwner<TVeltaStorage>(TFlexibleInterfacedObject::Create<T>(AConnection));
    }

private:
    const char *FClassName;
};

// Declares the class reference of a storage class (inside the class); its source file
// defines it with VV_IMPLEMENT_STORAGE_CLASS.
#define VV_DECLARE_STORAGE_CLASS(T)                                                                \
public:                                                                                            \
    static const TVeltaStorageClass &StaticClass();                                                \
    const TVeltaStorageClass &ClassType() const override;                                          \
                                                                                                   \
private:

#define VV_IMPLEMENT_STORAGE_CLASS(T)                                                              \
    const TVeltaStorageClass &T::StaticClass()                                                     \
    {                                                                                              \
        static const TVeltaStorageClassOf<T> descriptor(#T);                                       \
        return descriptor;                                                                         \
    }                                                                                              \
    const TVeltaStorageClass &T::ClassType() const                                                 \
    {                                                                                              \
        return T::StaticClass();                                                                   \
    }

// The abstract storage. Owned by its creator, never by interface references.
class TVeltaStorage : public TFlexiblePersistInterfacedObject, public IVeltaStorageReferense
{
public:
    virtual const TVeltaStorageClass &ClassType() const = 0;

    // The index of the storage's root picture in the host's image lists: AKind 0 the
    // normal picture, 1 the large one, 2 the tile; -1 for none.
    virtual int GetImageIndex(int AKind) const = 0;
    virtual bool IsReadOnly() const { return false; }
    // The root folder's items and operations.
    virtual TVeltaStorageEntries LoadChildItems() = 0;
    virtual TInterfacePtr<IVeltaStorageEntry> FindEntry(const QString &AShortPath) = 0;
    virtual TInterfacePtr<IVeltaStorageFolder> CreateFolder(const QString &ADescription) = 0;
    virtual TInterfacePtr<IVeltaStorageDocument>
    CreateDocument(const QString &ADescription, const TVvDocCommonProperties &AProperties,
                   TStream &AData) = 0;
    virtual TInterfacePtr<IVeltaStorageExternalDocument>
    CreateExternalDocument(const QString &ADescription, TStream &AData) = 0;

    TVeltaStorage *GetStorage() override { return this; }

    TConnection *Connection() const { return FConnection; }
    QString RootDisplayName() const;
    int RootImageIndex() const { return GetImageIndex(0); }
    int RootLargeImageIndex() const { return GetImageIndex(1); }
    int RootTileImageIndex() const { return GetImageIndex(2); }
    // The file extensions the host treats as external documents: sorted, letter case
    // ignored, duplicates dropped. The storage itself never reads it.
    TStringList &ExternalFileExts() { return FExternalFileExts; }

protected:
    // AConnection must be of AClass's connection class or a descendant of it; the
    // connection stays the pool's.
    TVeltaStorage(TConnection *AConnection, const TVeltaStorageClass &AClass);
    ~TVeltaStorage() override;

private:
    TConnection *FConnection;
    TStringList FExternalFileExts;
};

// A storage bound to the connection class T: Connection() is a T, and the storage's
// operations are those of its root folder.
template<class T> class TVeltaStorageOf : public TVeltaStorage
{
public:
    static const TConnectionClass &StaticConnectionClass() { return T::StaticClass(); }

    T *Connection() const
    {
        T *connection = qobject_cast<T *>(TVeltaStorage::Connection());
        if (!connection)
            throw EInvalidCast(QStringLiteral("Invalid class typecast"));
        return connection;
    }

    virtual TInterfacePtr<IVeltaStorageFolder> GetRoot() = 0;

    TVeltaStorageEntries LoadChildItems() override { return GetRoot()->LoadChildItems(); }
    TInterfacePtr<IVeltaStorageEntry> FindEntry(const QString &AShortPath) override
    {
        return GetRoot()->FindEntry(AShortPath);
    }
    TInterfacePtr<IVeltaStorageFolder> CreateFolder(const QString &ADescription) override
    {
        return GetRoot()->CreateFolder(ADescription);
    }
    TInterfacePtr<IVeltaStorageDocument> CreateDocument(const QString &ADescription,
                                                        const TVvDocCommonProperties &AProperties,
                                                        TStream &AData) override
    {
        return GetRoot()->CreateDocument(ADescription, AProperties, AData);
    }
    TInterfacePtr<IVeltaStorageExternalDocument> CreateExternalDocument(const QString &ADescription,
                                                                        TStream &AData) override
    {
        return GetRoot()->CreateExternalDocument(ADescription, AData);
    }

protected:
    using TVeltaStorage::TVeltaStorage;
};

// The handle of a document opened read-only: nothing is locked and nothing can be saved.
class TVeltaStorageReadOnlyOpenedDocument : public TFlexibleInterfacedObject,
                                            public IVeltaStorageOpenedDocument
{
public:
    // ADoc is required (a programming error otherwise).
    TVeltaStorageReadOnlyOpenedDocument(const TInterfacePtr<IVeltaStorageDocument> &ADoc,
                                        const QString &APromt);

    TInterfacePtr<IVeltaStorageDocument> GetDocument() override { return FDoc; }
    bool GetReadOnly() override { return true; }
    QString GetReadOnlyOpenPromt() override { return FPromt; }
    // Raises Exception "Попытка сохранить ReadOnly документ".
    void Save(const TVvDocCommonProperties &AProperties, TStream &AData) override;
    void Close() override { }

private:
    TInterfacePtr<IVeltaStorageDocument> FDoc;
    QString FPromt;
};

// The process-wide registry of storage classes.
class TVeltaStorageFactory
{
public:
    TVeltaStorageFactory() = delete;

    class Exception : public ::Exception
    {
    public:
        using ::Exception::Exception;
        QString ClassName() const override
        {
            return QStringLiteral("TVeltaStorageFactory.Exception");
        }
        static Exception StorageClassNotFound(const TConnection &Connection);
    };

    // Registers the storage class and its connection class (with TConnectionsFactory).
    // The same storage class twice is refused with EListError.
    static void Register(const TVeltaStorageClass &AStorageClass);
    static bool IsRegistered(const TVeltaStorageClass &AStorageClass);
    // A new storage for the connection, owned by the caller: of the registered class
    // whose connection class is the connection's own class or its nearest ancestor.
    // Raises Exception StorageClassNotFound when there is none.
    static TFlexibleOwner<TVeltaStorage> CreateStorage(TConnection *AConnection);
    // Forgets every registered class (used by tests to start from an empty registry).
    static void UnregisterAll();
};
