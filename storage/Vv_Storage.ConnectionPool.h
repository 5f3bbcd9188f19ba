#pragma once

// The connections configured in the installed client, kept in its Connections.xml
// together with the location of the normative-base template and the stored region.

#include "Common.SysUtils.h"
#include "Vv_Storage.Types.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

#include <QHash>

class IOptionsReader;
class IOptionsWriter;
class TOptionsKeyCopy;

// The region of the normative base as stored; this program only carries it over.
class TNBRegionInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Name READ Name WRITE SetName)
    Q_PROPERTY(int ShortCode READ ShortCode WRITE SetShortCode)
    Q_PROPERTY(QString Zone2001Name READ Zone2001Name WRITE SetZone2001Name)
    Q_PROPERTY(QString Zone1984Name READ Zone1984Name WRITE SetZone1984Name)

public:
    TNBRegionInfo();

    void Assign(const TNBRegionInfo &source);
    // Frees this object when the returned guard goes.
    IObjectDestroyerPtr AutoDestroy() { return ::AutoDestroy(this); }

    QString Name() const { return FName; }
    void SetName(const QString &value) { FName = value; }
    int ShortCode() const { return FShortCode; }
    void SetShortCode(int value) { FShortCode = value; }
    QString Zone2001Name() const { return FZone2001Name; }
    void SetZone2001Name(const QString &value) { FZone2001Name = value; }
    QString Zone1984Name() const { return FZone1984Name; }
    void SetZone1984Name(const QString &value) { FZone1984Name = value; }

private:
    QString FName;
    qint32 FShortCode = -1;
    QString FZone2001Name;
    QString FZone1984Name;
};

class TConnectionsPool
{
public:
    class Exception : public ExceptionEx
    {
    public:
        using ExceptionEx::ExceptionEx;
        QString ClassName() const override { return QStringLiteral("TConnectionsPool.Exception"); }
        static Exception CannotDeleteInternalConnection(const TConnection &connection);
        static Exception CannotAddInternalConnection(const TConnectionClass &connectionClass);
        static Exception ConnectionByClassNotFound(const TConnectionClass &connectionClass);
    };

    // optionsFileName is the client's connection options file (Connections.xml); the
    // caller names it because the client's folders are known above this library.
    explicit TConnectionsPool(const QString &optionsFileName);
    ~TConnectionsPool();
    Q_DISABLE_COPY_MOVE(TConnectionsPool)

    // Frees this object when the returned guard goes.
    IObjectDestroyerPtr AutoDestroy() { return ::AutoDestroy(this); }

    QString OptionsFileName() const { return FOptionsFileName; }

    // The connections in list order; the pool owns them.
    std::vector<TConnection *> Connections() const;
    int Count() const { return static_cast<int>(FConnections.size()); }
    TConnection *Connection(int index) const;

    const TDocumentLocation &NBTemplateLocation() const { return FNBTemplateLocation; }
    void SetNBTemplateLocation(const TDocumentLocation &value) { FNBTemplateLocation = value; }
    bool OptionsFileExists() const { return FOptionsFileExists; }
    void SetOptionsFileExists(bool value) { FOptionsFileExists = value; }
    TNBRegionInfo &StoredRegionInfo() { return *FStoredRegionInfo; }
    const TNBRegionInfo &StoredRegionInfo() const { return *FStoredRegionInfo; }

    // Takes the connection over (it gets its default caption when it has none) and
    // returns it. A built-in connection is refused and stays with the caller.
    TConnection *AddConnection(std::unique_ptr<TConnection> &&connection);
    // The same for a pointer to a descendant, which would otherwise be converted (and
    // so given away) before a refusal.
    template<class T>
    requires(std::is_base_of_v<TConnection, T> && !std::is_same_v<TConnection, T>) T *AddConnection(
        std::unique_ptr<T> &&connection)
    {
        if (connection && connection->IsInternal())
            throw Exception::CannotAddInternalConnection(connection->ClassType());
        std::unique_ptr<TConnection> base(std::move(connection));
        return static_cast<T *>(AddConnection(std::move(base)));
    }
    // Removes and frees the connection; one that is not in the pool is ignored.
    void DeleteConnection(TConnection *connection);

    // The connection of that class whose address denotes the same place, as the class
    // compares addresses (folders exactly, others ignoring letter case; a trailing
    // separator never counts); a built-in one matches by class alone.
    TConnection *FindConnection(const QString &classId, const QString &address) const;
    TConnection *FindConnection(const TDocumentLocation &location) const;
    // The first connection of that class.
    TConnection *FindConnection(const QString &classId) const;

    // "caption: local path" when the location's connection is here, else
    // "class identifier: full path".
    QString GetLocationDisplayName(const TDocumentLocation &location) const;

    void ConnectionExchange(int index1, int index2);
    // Frees every connection and creates the built-in ones again.
    void Clear();

    // Everything in the file that the pool does not model (entries of classes this
    // program does not know, keys such as the client's favourites) is kept as it was
    // and written back in its place; loading and saving take time in proportion to
    // the file.
    void LoadFromOptionsStorage(bool onlyNBTemplateLocation);
    void SaveToOptionsStorage();

private:
    // An entry of a class this program does not know, kept after the connection it
    // followed in the file (null: before every connection).
    struct TForeignEntry
    {
        const TConnection *After;
        std::shared_ptr<const TOptionsKeyCopy> Key;
    };
    // A key directly under the root: one of the pool's own (Owned) or another one kept.
    struct TRootKey
    {
        QString Owned;
        std::shared_ptr<const TOptionsKeyCopy> Foreign;
    };

    // Appends the connection, then gives it its default caption.
    TConnection *Append(std::unique_ptr<TConnection> &&connection);
    void CheckConnectionCaption(TConnection &connection) const;
    void AddInternalConnections();
    // False when the entry's class is unknown (the caller keeps the entry).
    bool LoadConnection(const std::shared_ptr<IOptionsReader> &reader);
    void SaveConnections(IOptionsWriter &writer) const;

    QString FOptionsFileName;
    std::vector<std::unique_ptr<TConnection>> FConnections;
    // How many connections of each class the list holds, for the default captions.
    QHash<const TConnectionClass *, int> FClassCounts;
    std::vector<TForeignEntry> FForeignEntries;
    std::vector<TRootKey> FRootKeys;
    TDocumentLocation FNBTemplateLocation;
    bool FOptionsFileExists = false;
    std::unique_ptr<TNBRegionInfo> FStoredRegionInfo;
};
