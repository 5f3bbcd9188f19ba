/*
 * Keeps a process-wide list of storage classes and builds, for a connection, a storage of the
 * class whose connection class is nearest to the connection's own. Registration checks for
 * duplicates, records a pointer to the class object and registers its connection class as well.
 * This file also implements how folder properties are loaded and saved, the error factories, the
 * storage base constructor and the read-only handle for opened documents. Folder properties pass
 * through a single attribute table, which ties each XML attribute name to a field.
 */
#include "Vv_VeltaStorage.Types.h"

#include "Common.SysUtils.h"
#include "Common.XMLUtils.h"

#include <QDir>
#include <QFileInfo>

#include <vector>

namespace {

const QString UnitPath = QStringLiteral("Modules\\VornoVelta\\Common\\Vv_VeltaStorage.Types");
constexpr int ConnectionClassCheckLine = 768;
constexpr int OpenedDocumentCheckLine = 511;

// The attributes of the properties file, in the order they are written.
struct TFolderAttribute
{
    const char *Name;
    QString TFolderProperties::*Field;
};
// Both Load and Save walk this table, so a field added here is read and written under its listed
// name without further changes.
const TFolderAttribute FolderAttributes[] = {
    {"ObjName", &TFolderProperties::ObjName}, {"ConName", &TFolderProperties::ConName},
    {"StgName", &TFolderProperties::StgName}, {"Comment", &TFolderProperties::Comment},
    {"LocNum", &TFolderProperties::LocNum},   {"RegNum", &TFolderProperties::RegNum},
};

std::vector<const TVeltaStorageClass *> &Registry()
{
    // The list is built on first use, so Register works even when it is called while other units'
    // statics are being initialised. It stores addresses it does not own, so each class object
    // must outlive the list.
    static std::vector<const TVeltaStorageClass *> registry;
    return registry;
}

// How many inheritance steps lead from the connection's class up to cls; -1 when cls
// is not among its ancestors.
int InheritanceDistance(const TConnection &connection, const TConnectionClass &cls)
{
    int distance = 0;
    // The distance starts at 0 for the connection's own class and grows by one for each superClass
    // step. For example, if C derives from B and B derives from A, a C connection is at distance 2
    // from A.
    for (const QMetaObject *meta = connection.ClassType().MetaObject(); meta;
         meta = meta->superClass(), ++distance) {
        if (meta == cls.MetaObject())
            return distance;
    }
    return -1;
}

} // namespace

// --- TFolderProperties ------------------------------------------------------------------

QString TFolderProperties::FileName(const QString &AFolderPath)
{
    return JoinPath(AFolderPath, QStringLiteral(".vvdata/config.xml"), u'/');
}

TFolderProperties TFolderProperties::Load(const QString &AFolderPath)
{
    TFolderProperties result;
    const QString fileName = FileName(AFolderPath);
    // A folder without the file returns all-empty properties rather than raising an error.
    if (!QFileInfo(fileName).isFile())
        return result;
    TXMLDocument doc;
    LoadXMLFile(doc, fileName);
    const TXMLNode root = doc.DocumentElement();
    for (const TFolderAttribute &attribute : FolderAttributes)
        result.*attribute.Field = GetAttrRequired(root, QLatin1String(attribute.Name), false);
    return result;
}

void TFolderProperties::Save(const QString &AFolderPath) const
{
    const QString fileName = FileName(AFolderPath);
    TXMLDocument doc;
    // Loading an existing file first keeps any attributes and content that this table does not
    // cover.
    if (QFileInfo::exists(fileName))
        LoadXMLFile(doc, fileName);
    else
        doc.CreateDocumentElement(QStringLiteral("VVeltaFolder"));
    const TXMLNode root = doc.DocumentElement();
    for (const TFolderAttribute &attribute : FolderAttributes)
        SetAttrStr(root, QLatin1String(attribute.Name), this->*attribute.Field);
    const QString folder = QFileInfo(fileName).path();
    // The ".vvdata" folder must exist before SaveToFile is called. mkpath creates any missing
    // levels and returns true if the folder already exists.
    if (!QDir().mkpath(folder))
        RaiseLastOSError();
    doc.SaveToFile(fileName);
}

// --- EVeltaStorageError -----------------------------------------------------------------

EVeltaStorageError EVeltaStorageError::ItemNotFound()
{
    return EVeltaStorageError(QStringLiteral("Элемент не найден"));
}

EVeltaStorageError EVeltaStorageError::ItemNotFound(const QString &AItemTitle)
{
    return EVeltaStorageError(QStringLiteral("Элемент \"%1\" не найден").arg(AItemTitle));
}

EVeltaStorageError EVeltaStorageError::DocumentIsLocked(const QString &ADocTitle)
{
    return EVeltaStorageError(
        QStringLiteral("Документ \"%1\" уже открыт другим пользователем").arg(ADocTitle));
}

EVeltaStorageError EVeltaStorageError::ItemIsReadOnly(const QString &ATitle)
{
    return EVeltaStorageError(
        QStringLiteral("Документ \"%1\" доступен только для чтения").arg(ATitle));
}

// Returning the derived type lets callers raise it and catch it apart from other storage errors.
EVeltaStorageFolderPropertiesNotSupported EVeltaStorageError::FolderPropertiesNotSupported()
{
    return EVeltaStorageFolderPropertiesNotSupported(
        QStringLiteral("Свойства у папок не поддерживаются"));
}

// --- TVeltaStorageClass, TVeltaStorage --------------------------------------------------

void TVeltaStorageClass::RegisterSelf() const
{
    TVeltaStorageFactory::Register(*this);
}

TVeltaStorage::TVeltaStorage(TConnection *AConnection, const TVeltaStorageClass &AClass)
    : FConnection(AConnection)
{
    // Fails for a null connection, and for a connection whose class does not inherit AClass's
    // connection class.
    Assert(AConnection && AConnection->ClassType().InheritsFrom(AClass.ConnectionClass()),
           QString(), UnitPath, ConnectionClassCheckLine);
    // These settings make the list behave as a case-insensitive sorted set: adding an extension
    // that is already present, in any letter case, changes nothing.
    FExternalFileExts.SetSorted(true);
    FExternalFileExts.SetCaseSensitive(false);
    FExternalFileExts.SetDuplicates(TDuplicates::dupIgnore);
}

TVeltaStorage::~TVeltaStorage() = default;

QString TVeltaStorage::RootDisplayName() const
{
    return FConnection->Caption();
}

// --- TVeltaStorageReadOnlyOpenedDocument ------------------------------------------------

TVeltaStorageReadOnlyOpenedDocument::TVeltaStorageReadOnlyOpenedDocument(
    const TInterfacePtr<IVeltaStorageDocument> &ADoc, const QString &APromt)
    : FDoc(ADoc), FPromt(APromt)
{
    Assert(bool(ADoc), QString(), UnitPath, OpenedDocumentCheckLine);
}

void TVeltaStorageReadOnlyOpenedDocument::Save(const TVvDocCommonProperties &, TStream &)
{
    // Every call raises, whatever the arguments, so nothing reaches the document.
    throw ::Exception(QStringLiteral("Попытка сохранить ReadOnly документ"));
}

// --- TVeltaStorageFactory ---------------------------------------------------------------

TVeltaStorageFactory::Exception
TVeltaStorageFactory::Exception::StorageClassNotFound(const TConnection &Connection)
{
    return Exception(QStringLiteral("TVeltaStorageClass for \"%1\" (class %2) not registered")
                         .arg(Connection.Caption(), Connection.ClassType().ClassName()));
}

void TVeltaStorageFactory::Register(const TVeltaStorageClass &AStorageClass)
{
    // Duplicates are judged by the descriptor's address, not by its name.
    if (IsRegistered(AStorageClass))
        throw EListError(QStringLiteral("Duplicates not allowed"));
    Registry().push_back(&AStorageClass);
    // The connection class is registered only after the storage class has been accepted.
    TConnectionsFactory::RegisterConnectionClass(AStorageClass.ConnectionClass());
}

bool TVeltaStorageFactory::IsRegistered(const TVeltaStorageClass &AStorageClass)
{
    const auto &registry = Registry();
    return std::find(registry.begin(), registry.end(), &AStorageClass) != registry.end();
}

TFlexibleOwner<TVeltaStorage> TVeltaStorageFactory::CreateStorage(TConnection *AConnection)
{
    // When storages are registered for a connection class and for a descendant of it,
    // the descendant's own storage serves it, whatever the order of registration.
    const TVeltaStorageClass *best = nullptr;
    int bestDistance = -1;
    for (const TVeltaStorageClass *cls : Registry()) {
        const int distance = InheritanceDistance(*AConnection, cls->ConnectionClass());
        // The strict "<" means a tie keeps the earlier registration. For example, with storages
        // for A (distance 2) and C (distance 0), a C connection gets C's storage.
        if (distance >= 0 && (!best || distance < bestDistance)) {
            best = cls;
            bestDistance = distance;
        }
    }
    if (!best)
        throw Exception::StorageClassNotFound(*AConnection);
    // The chosen class's Create builds the storage and hands ownership to the caller.
    return best->Create(AConnection);
}

void TVeltaStorageFactory::UnregisterAll()
{
    // Only the storage list is emptied; connection classes already registered with
    // TConnectionsFactory stay registered.
    Registry().clear();
}
