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
    AddInternalConnections();
}

TConnectionsPool::~TConnectionsPool() = default;

std::vector<TConnection *> TConnectionsPool::Connections() const
{
    std::vector<TConnection *> result;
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

void TConnectionsPool::CheckConnectionCaption(TConnection &connection) const
{
    if (!connection.Caption().isEmpty())
        return;
    const TConnectionClass &cls = connection.ClassType();
    if (cls.IsInternal()) {
        connection.SetCaption(cls.DisplayName());
        return;
    }
    // Only instances of exactly this class count: a descendant has its own numbering.
    const auto sameClass = std::count_if(
        FConnections.begin(), FConnections.end(), [&](const std::unique_ptr<TConnection> &c) {
            return c.get() != &connection && &c->ClassType() == &cls;
        });
    connection.SetCaption(QStringLiteral("%1 %2").arg(cls.DisplayName()).arg(sameClass + 1));
}

void TConnectionsPool::AddInternalConnections()
{
    for (const TConnectionClass *cls : TConnectionsFactory::ConnectionClasses()) {
        if (!cls->IsInternal())
            continue;
        std::unique_ptr<TConnection> connection(cls->Create());
        connection->SetUsages(cls->SupportedKinds());
        FConnections.push_back(std::move(connection));
        CheckConnectionCaption(*FConnections.back());
    }
}

TConnection *TConnectionsPool::AddConnection(std::unique_ptr<TConnection> &&connection)
{
    if (!connection)
        throw EArgumentException(QStringLiteral("Argument out of range"));
    if (connection->IsInternal())
        throw Exception::CannotAddInternalConnection(connection->ClassType());
    CheckConnectionCaption(*connection);
    FConnections.push_back(std::move(connection));
    return FConnections.back().get();
}

void TConnectionsPool::DeleteConnection(TConnection *connection)
{
    if (!connection)
        return;
    if (connection->IsInternal())
        throw Exception::CannotDeleteInternalConnection(*connection);
    const auto it = std::find_if(FConnections.begin(), FConnections.end(),
                                 [&](const auto &c) { return c.get() == connection; });
    if (it != FConnections.end())
        FConnections.erase(it);
}

TConnection *TConnectionsPool::FindConnection(const QString &classId, const QString &address) const
{
    const QString wanted = IncludeTrailingPathDelimiter(address);
    for (const auto &c : FConnections) {
        if (c->ClassID() != classId)
            continue;
        if (c->IsInternal())
            return c.get();
        if (IncludeTrailingPathDelimiter(c->Address()).compare(wanted, Qt::CaseInsensitive) == 0)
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
    for (const auto &c : FConnections) {
        if (c->ClassID() == classId)
            return c.get();
    }
    return nullptr;
}

QString TConnectionsPool::GetLocationDisplayName(const TDocumentLocation &location) const
{
    if (const TConnection *c = FindConnection(location))
        return QStringLiteral("%1: %2").arg(c->Caption(), location.LocalPath);
    return QStringLiteral("%1: %2").arg(location.ConnectionClassId, location.FullPath());
}

void TConnectionsPool::ConnectionExchange(int index1, int index2)
{
    if (index1 < 0 || index1 >= Count() || index2 < 0 || index2 >= Count())
        throw EArgumentException(QStringLiteral("Argument out of range"));
    std::swap(FConnections[static_cast<size_t>(index1)], FConnections[static_cast<size_t>(index2)]);
}

void TConnectionsPool::Clear()
{
    FConnections.clear();
    AddInternalConnections();
}

void TConnectionsPool::LoadFromOptionsStorage(bool onlyNBTemplateLocation)
{
    FOptionsFileExists = QFileInfo::exists(FOptionsFileName);
    if (!FOptionsFileExists && !onlyNBTemplateLocation) {
        Clear();
        return;
    }

    const std::shared_ptr<IOptionsReader> reader =
        TOptionsStorageFactory::CreateReader(FOptionsFileName);
    if (!onlyNBTemplateLocation) {
        Clear();
        const std::shared_ptr<IOptionsReader> connections = reader->OpenSubkey(KeyConnections);
        // Two entries under one name cannot both be reached by name: the first one
        // would be read twice and stored twice under one InstanceUID, so it is read once.
        QSet<QString> seen;
        for (const QString &name : connections->GetSubkeyNames()) {
            if (name.isEmpty() || seen.contains(name))
                continue;
            seen.insert(name);
            LoadConnection(connections->OpenSubkey(name));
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

void TConnectionsPool::LoadConnection(const std::shared_ptr<IOptionsReader> &reader)
{
    const QString classId = reader->ReadString(ValueClassID, QString());
    const TConnectionClass *cls = TConnectionsFactory::FindByClassID(classId, false);
    if (!cls || cls->IsInternal())
        return;
    std::unique_ptr<TConnection> connection(cls->Create());
    TOptionsSerializer::DeserializeObject(reader, connection.get());
    FConnections.push_back(std::move(connection));
    CheckConnectionCaption(*FConnections.back());
}

void TConnectionsPool::SaveToOptionsStorage()
{
    const std::shared_ptr<IOptionsWriter> writer =
        TOptionsStorageFactory::CreateWriter(FOptionsFileName, true);

    const std::shared_ptr<IOptionsWriter> connections = writer->OpenSubkey(KeyConnections);
    int k = 0;
    for (const auto &c : FConnections) {
        if (c->IsInternal())
            continue;
        ++k;
        const std::shared_ptr<IOptionsWriter> entry =
            connections->OpenSubkey(QStringLiteral("Connection_%1").arg(k));
        TOptionsSerializer::SerializeObject(entry, c.get());
        entry->WriteString(ValueClassID, c->ClassID(), QString());
        entry->WriteString(ValueCaption, c->Caption(), QString());
    }

    const std::shared_ptr<IOptionsWriter> location = writer->OpenSubkey(KeyNBTemplateLocation);
    location->WriteString(ValueConnectionClassId, FNBTemplateLocation.ConnectionClassId, QString());
    location->WriteString(ValueBaseAddress, FNBTemplateLocation.BaseAddress, QString());
    location->WriteString(ValueLocalPath, FNBTemplateLocation.LocalPath, QString());

    TOptionsSerializer::SerializeObject(writer->OpenSubkey(KeyRegionInfo), FStoredRegionInfo.get());

    writer->Save();
}
