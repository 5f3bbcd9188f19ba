/*
 * Keeps the ordered list of data-source connections, the template location of normative bases and
 * the stored region details, and moves them to and from an options file. Built-in connections are
 * created from the factory's classes at construction and after every Clear, and are never written.
 * Loading remembers the order of the file's top-level keys and copies every entry it does not
 * understand, anchoring each unknown connection entry to the connection it followed. Saving writes
 * these copies back in place. Per-class counts give new connections numbered default captions.
 */
#include "Vv_Storage.ConnectionPool.h"

#include "Common.OptionsStorage.Serializer.h"
#include "Common.OptionsStorage.h"
#include "Common.SysUtils.h"
#include "Vv_OptionsStorage.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

const QString KeyConnections = QStringLiteral("Connections");
const QString KeyNBTemplateLocation = QStringLiteral("NBTemplateLocation");
const QString KeyRegionInfo = QStringLiteral("RegionInfo");
const QString ValueClassID = QStringLiteral("ClassID");
const QString ValueCaption = QStringLiteral("Caption");
const QString ValueConnectionClassId = QStringLiteral("ConnectionClassId");
const QString ValueBaseAddress = QStringLiteral("BaseAddress");
const QString ValueLocalPath = QStringLiteral("LocalPath");
// The keys under the root that the pool writes, in the order it writes a new file.
const QStringList OwnedKeys = {KeyConnections, KeyNBTemplateLocation, KeyRegionInfo};

} // namespace

// --- TNBRegionInfo ----------------------------------------------------------------------

TNBRegionInfo::TNBRegionInfo() : FName(QStringLiteral("Нет данных")) { }

void TNBRegionInfo::Assign(const TNBRegionInfo &source)
{
    FName = source.FName;
    FShortCode = source.FShortCode;
    FZone2001Name = source.FZone2001Name;
    FZone1984Name = source.FZone1984Name;
}

// --- TConnectionsPool::Exception --------------------------------------------------------

TConnectionsPool::Exception
TConnectionsPool::Exception::CannotDeleteInternalConnection(const TConnection &connection)
{
    return Exception(
        QStringLiteral("Источник данных \"%1\" является встроенным, его нельзя удалять")
            .arg(connection.DisplayName()));
}

TConnectionsPool::Exception
TConnectionsPool::Exception::CannotAddInternalConnection(const TConnectionClass &connectionClass)
{
    return Exception(
        QStringLiteral("Источник данных \"%1\" является встроенным, его нельзя добавить еше раз")
            .arg(connectionClass.DisplayName()));
}

TConnectionsPool::Exception
TConnectionsPool::Exception::ConnectionByClassNotFound(const TConnectionClass &connectionClass)
{
    return Exception(QStringLiteral("Источник данных  класса \"%1\" не найден")
                         .arg(connectionClass.DisplayName()));
}

// --- TConnectionsPool -------------------------------------------------------------------

TConnectionsPool::TConnectionsPool(const QString &optionsFileName)
    : FOptionsFileName(optionsFileName), FStoredRegionInfo(std::make_unique<TNBRegionInfo>())
{
    // Built-in connections exist from the start, before any load.
    AddInternalConnections();
}

TConnectionsPool::~TConnectionsPool() = default;

std::vector<TConnection *> TConnectionsPool::Connections() const
{
    std::vector<TConnection *> result;
    // The pointers stay owned by the pool and are valid until their connection is deleted or the
    // pool is cleared or loaded.
    result.reserve(FConnections.size());
    for (const auto &c : FConnections)
        result.push_back(c.get());
    return result;
}

TConnection *TConnectionsPool::Connection(int index) const
{
    if (index < 0 || index >= Count())
        throw EArgumentException(QStringLiteral("Argument out of range"));
    return FConnections[static_cast<size_t>(index)].get();
}

TConnection *TConnectionsPool::Append(std::unique_ptr<TConnection> &&connection)
{
    FConnections.push_back(std::move(connection));
    TConnection *added = FConnections.back().get();
    // The count grows before the caption is chosen, so the first connection of a class is numbered
    // 1.
    ++FClassCounts[&added->ClassType()];
    CheckConnectionCaption(*added);
    return added;
}

void TConnectionsPool::CheckConnectionCaption(TConnection &connection) const
{
    if (!connection.Caption().isEmpty())
        return;
    // Example: with two connections of a class already in the list, a third one added without a
    // caption gets the class's display name followed by " 3". Built-in connections get the bare
    // display name.
    const TConnectionClass &cls = connection.ClassType();
    if (cls.IsInternal()) {
        connection.SetCaption(cls.DisplayName());
        return;
    }
    // Only instances of exactly this class count (a descendant has its own numbering);
    // the connection itself is already in the list, so the count is its number.
    connection.SetCaption(cls.DisplayName() + u' ' + QString::number(FClassCounts.value(&cls)));
}

void TConnectionsPool::AddInternalConnections()
{
    // Each built-in class gets exactly one connection, with every kind the class supports set as
    // its usages.
    for (const TConnectionClass *cls : TConnectionsFactory::ConnectionClasses()) {
        if (!cls->IsInternal())
            continue;
        std::unique_ptr<TConnection> connection(cls->Create());
        connection->SetUsages(cls->SupportedKinds());
        Append(std::move(connection));
    }
}

TConnection *TConnectionsPool::AddConnection(std::unique_ptr<TConnection> &&connection)
{
    if (!connection)
        throw EArgumentException(QStringLiteral("Argument out of range"));
    // Built-in connections come only from AddInternalConnections, so a second copy is refused.
    if (connection->IsInternal())
        throw Exception::CannotAddInternalConnection(connection->ClassType());
    return Append(std::move(connection));
}

void TConnectionsPool::DeleteConnection(TConnection *connection)
{
    // A null or unlisted connection is ignored; a built-in one raises the exception.
    if (!connection)
        return;
    if (connection->IsInternal())
        throw Exception::CannotDeleteInternalConnection(*connection);
    const auto it = std::find_if(FConnections.begin(), FConnections.end(),
                                 [&](const auto &c) { return c.get() == connection; });
    if (it == FConnections.end())
        return;
    // Entries kept after this connection now follow the one before it.
    const TConnection *before = it == FConnections.begin() ? nullptr : std::prev(it)->get();
    // Re-anchoring keeps those entries at the same place among the remaining connections when
    // saved; with no predecessor they anchor to nullptr and are written first.
    for (TForeignEntry &entry : FForeignEntries) {
        if (entry.After == connection)
            entry.After = before;
    }
    // The count is lowered before erase, because erase destroys the connection whose class is read
    // here.
    --FClassCounts[&connection->ClassType()];
    FConnections.erase(it);
}

TConnection *TConnectionsPool::FindConnection(const QString &classId, const QString &address) const
{
    // The first match in list order wins. A built-in connection matches its class ID whatever the
    // address; other connections need their class's SameAddress to agree.
    for (const auto &c : FConnections) {
        if (c->ClassID() != classId)
            continue;
        if (c->IsInternal())
            return c.get();
        if (c->ClassType().SameAddress(c->Address(), address))
            return c.get();
    }
    return nullptr;
}

TConnection *TConnectionsPool::FindConnection(const TDocumentLocation &location) const
{
    return FindConnection(location.ConnectionClassId, location.BaseAddress);
}

TConnection *TConnectionsPool::FindConnection(const QString &classId) const
{
    // The address is ignored: this returns the first connection of the class, built-in or not.
    for (const auto &c : FConnections) {
        if (c->ClassID() == classId)
            return c.get();
    }
    return nullptr;
}

QString TConnectionsPool::GetLocationDisplayName(const TDocumentLocation &location) const
{
    // Example: a connection captioned "Local 1" with local path "a/b.vv" gives "Local 1: a/b.vv".
    // When no connection is found, the class ID and the full path are shown instead.
    if (const TConnection *c = FindConnection(location))
        return QStringLiteral("%1: %2").arg(c->Caption(), location.LocalPath);
    return QStringLiteral("%1: %2").arg(location.ConnectionClassId, location.FullPath());
}

void TConnectionsPool::ConnectionExchange(int index1, int index2)
{
    if (index1 < 0 || index1 >= Count() || index2 < 0 || index2 >= Count())
        throw EArgumentException(QStringLiteral("Argument out of range"));
    // Kept entries stay anchored to their connection pointers, so they move along with the swapped
    // connections.
    std::swap(FConnections[static_cast<size_t>(index1)], FConnections[static_cast<size_t>(index2)]);
}

void TConnectionsPool::Clear()
{
    FConnections.clear();
    FClassCounts.clear();
    FForeignEntries.clear();
    // Counts and kept entries are dropped too, then the built-in connections are recreated.
    AddInternalConnections();
}

void TConnectionsPool::LoadFromOptionsStorage(bool onlyNBTemplateLocation)
{
    FOptionsFileExists = QFileInfo::exists(FOptionsFileName);
    // Without a file, a full load resets to the built-in connections and forgets the remembered
    // keys.
    if (!FOptionsFileExists && !onlyNBTemplateLocation) {
        Clear();
        FRootKeys.clear();
        return;
    }

    const std::shared_ptr<IOptionsReader> reader =
        TOptionsStorageFactory::CreateReader(FOptionsFileName);

    // The keys under the root in their order; the first of each of the pool's own names
    // is the pool's, everything else is kept as it is.
    FRootKeys.clear();
    QSet<QString> owned;
    // Example: root keys Connections, X, Connections give the pool's own Connections, then copies
    // of X and of the second Connections, which are later written back unchanged.
    for (const std::shared_ptr<IOptionsReader> &key : reader->GetSubkeys()) {
        const QString name = key->KeyName();
        if (OwnedKeys.contains(name) && !owned.contains(name)) {
            owned.insert(name);
            FRootKeys.push_back({name, nullptr});
        } else {
            FRootKeys.push_back({QString(), key->CopyKey()});
        }
    }

    // A partial load leaves the connections and kept entries as they are, though the root key
    // order above has already been replaced.
    if (!onlyNBTemplateLocation) {
        Clear();
        // The entries themselves, not their names: a name written twice by hand still
        // names two connections.
        const std::shared_ptr<IOptionsReader> connections = reader->OpenSubkey(KeyConnections);
        for (const std::shared_ptr<IOptionsReader> &entry : connections->GetSubkeys()) {
            // An entry of unknown class is copied and anchored to the last connection so far,
            // which after Clear may be a built-in one. A stored built-in entry counts as loaded
            // and is dropped.
            if (!LoadConnection(entry))
                FForeignEntries.push_back(
                    {FConnections.empty() ? nullptr : FConnections.back().get(), entry->CopyKey()});
        }
    }

    const std::shared_ptr<IOptionsReader> location = reader->OpenSubkey(KeyNBTemplateLocation);
    FNBTemplateLocation =
        TDocumentLocation::Make(location->ReadString(ValueConnectionClassId, QString()),
                                location->ReadString(ValueBaseAddress, QString()),
                                location->ReadString(ValueLocalPath, QString()));

    TOptionsSerializer::DeserializeObject(reader->OpenSubkey(KeyRegionInfo),
                                          FStoredRegionInfo.get());
}

bool TConnectionsPool::LoadConnection(const std::shared_ptr<IOptionsReader> &reader)
{
    const QString classId = reader->ReadString(ValueClassID, QString());
    const TConnectionClass *cls = TConnectionsFactory::FindByClassID(classId, false);
    if (!cls)
        return false;
    // A built-in connection is the pool's own; a stored one is a stale copy.
    if (cls->IsInternal())
        return true;
    std::unique_ptr<TConnection> connection(cls->Create());
    // The entry's stored values are read into the new connection; Append then numbers the caption
    // only if it is still empty.
    TOptionsSerializer::DeserializeObject(reader, connection.get());
    Append(std::move(connection));
    return true;
}

void TConnectionsPool::SaveConnections(IOptionsWriter &writer) const
{
    // The kept entries by the connection they follow, in their order.
    QHash<const TConnection *, QList<const TOptionsKeyCopy *>> following;
    for (const TForeignEntry &entry : FForeignEntries)
        following[entry.After].append(entry.Key.get());

    int k = 0;
    // Every entry, written or kept, is renumbered Connection_1, Connection_2 and so on in output
    // order, whatever names the file had.
    const auto entryName = [&k] { return QStringLiteral("Connection_%1").arg(++k); };
    const auto writeKept = [&](const TConnection *after) {
        const auto it = following.constFind(after);
        if (it == following.constEnd())
            return;
        for (const TOptionsKeyCopy *key : *it)
            writer.AddKeyCopy(*key, entryName());
    };

    // Entries anchored before any connection go first. Built-in connections are not written, but
    // entries anchored to them still follow their place.
    writeKept(nullptr);
    for (const auto &c : FConnections) {
        if (!c->IsInternal()) {
            const std::shared_ptr<IOptionsWriter> entry = writer.AddSubkey(entryName());
            TOptionsSerializer::SerializeObject(entry, c.get());
            // Example: built-in A, then user connection B, with one kept entry anchored to A, give
            // the kept entry as Connection_1 and B as Connection_2. The class ID written here is
            // what LoadConnection uses to pick the class.
            entry->WriteString(ValueClassID, c->ClassID(), QString());
            entry->WriteString(ValueCaption, c->Caption(), QString());
        }
        writeKept(c.get());
    }
}

void TConnectionsPool::SaveToOptionsStorage()
{
    const std::shared_ptr<IOptionsWriter> writer =
        TOptionsStorageFactory::CreateWriter(FOptionsFileName, true);

    // The pool's keys where the file had them, the others in their places; keys the
    // file lacked come after, in the pool's order.
    QSet<QString> written;
    const auto writeOwned = [&](const QString &name) {
        // Recording the name keeps the second loop from writing the key again.
        written.insert(name);
        const std::shared_ptr<IOptionsWriter> key = writer->AddSubkey(name);
        if (name == KeyConnections) {
            SaveConnections(*key);
        } else if (name == KeyNBTemplateLocation) {
            key->WriteString(ValueConnectionClassId, FNBTemplateLocation.ConnectionClassId,
                             QString());
            key->WriteString(ValueBaseAddress, FNBTemplateLocation.BaseAddress, QString());
            key->WriteString(ValueLocalPath, FNBTemplateLocation.LocalPath, QString());
        } else {
            // The only other owned name is RegionInfo.
            TOptionsSerializer::SerializeObject(key, FStoredRegionInfo.get());
        }
    };
    for (const TRootKey &key : FRootKeys) {
        if (key.Foreign)
            writer->AddKeyCopy(*key.Foreign, QString());
        else
            writeOwned(key.Owned);
    }
    // Keys the file lacked are appended in OwnedKeys order; this covers all three keys when
    // nothing was loaded.
    for (const QString &name : OwnedKeys) {
        if (!written.contains(name))
            writeOwned(name);
    }

    writer->Save();
}
