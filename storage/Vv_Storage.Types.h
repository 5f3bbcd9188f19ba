#pragma once

// Storage connections: the persisted description of one place where the client keeps
// its documents (a folder, a WebDAV server, the document site), the kinds of content a
// connection serves, the class-level metadata of every connection class, the location
// of a document inside a connection and the registry of connection classes.
//
// Class-level operations are answered by a class reference: one TConnectionClass
// descriptor per connection class, reached through T::StaticClass() or, from an
// instance, through ClassType(). A descriptor constructs instances (the virtual
// constructor) and answers the class's identifier, display name, supported kinds and
// flags. Display name and login requirement are class information of the class
// itself (never inherited), so a descendant does not borrow its ancestor's name.

#include "Common.Attributes.h"
#include "Common.Exceptions.h"

#include <QFlags>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <type_traits>

// The kinds of content a connection can serve. The bit of each kind is its position
// (Velta is bit 0 ... DocTemplate bit 3), as in the stored text of a set.
namespace VvStorage {
Q_NAMESPACE

enum class TStorageKind {
    Velta = 0x1,
    NormBase = 0x2,
    FormTemplate = 0x4,
    DocTemplate = 0x8,
};
Q_DECLARE_FLAGS(TStorageKinds, TStorageKind)
Q_FLAG_NS(TStorageKinds)

} // namespace VvStorage

Q_DECLARE_OPERATORS_FOR_FLAGS(VvStorage::TStorageKinds)

using VvStorage::TStorageKind;
using VvStorage::TStorageKinds;

// All four kinds.
inline constexpr TStorageKinds AllStorageKinds = TStorageKinds(0xF);

// A connection class that needs a login dialog before connecting declares
// Q_CLASSINFO("LoginRequired", "true"). No class of this program does.
class TLoginDlgRequiredAttribute : public TClassInfoAttribute<TLoginDlgRequiredAttribute, bool>
{
public:
    using TClassInfoAttribute::TClassInfoAttribute;
    static constexpr const char *Key = "LoginRequired";
    static constexpr const char *Name = "TLoginDlgRequiredAttribute";
};

// A call of an operation that the class does not provide.
QX_DECLARE_EXCEPTION(EAbstractError, Exception)

class TConnection;
class TServerConnection;

// The class reference of a connection class.
class TConnectionClass
{
public:
    virtual ~TConnectionClass() = default;
    Q_DISABLE_COPY_MOVE(TConnectionClass)

    // The Qt class that holds the properties and the class information.
    virtual const QMetaObject *MetaObject() const = 0;
    // The virtual constructor: a new instance owned by the caller. EAbstractError for
    // a class that cannot be instantiated.
    virtual TConnection *Create() const = 0;
    // The class identifier under which the class is registered and stored.
    virtual QString ClassID() const = 0;
    virtual TStorageKinds SupportedKinds() const = 0;
    // A built-in connection: the pool creates one instance itself and never stores it.
    virtual bool IsInternal() const = 0;
    // The server-class operation (false for classes that are not server classes).
    virtual bool IsValidServer(const QString &address) const = 0;
    virtual bool IsServerClass() const = 0;
    // Whether two addresses of this class name the same place.
    virtual bool SameAddress(const QString &a, const QString &b) const = 0;

    QString ClassName() const;
    // The class's own display name; a class without one is a programming error.
    QString DisplayName() const;
    // The class's own login-required flag; false when it carries none.
    bool LoginDlgRequired() const;
    bool SupportsVelta() const;
    bool SupportsNormBases() const;
    // Whether this class is cls or derives from it.
    bool InheritsFrom(const TConnectionClass &cls) const;

protected:
    TConnectionClass() = default;
};

namespace VvStorageDetail {
[[noreturn]] void RaiseAbstractError();
}

// The descriptor of the connection class T. Class operations that T declares as
// statics (StaticClassID, StaticSupportedKinds, StaticIsInternal, IsValidServer,
// StaticSameAddress) are
// found by name lookup, so a class answers what it or its nearest ancestor declares;
// one that nobody declares is abstract.
template<class T> class TConnectionClassOf final : public TConnectionClass
{
public:
    TConnectionClassOf() = default;

    const QMetaObject *MetaObject() const override { return &T::staticMetaObject; }

    TConnection *Create() const override
    {
        if constexpr (std::is_abstract_v<T>)
            VvStorageDetail::RaiseAbstractError();
        else
            return new T();
    }

    QString ClassID() const override
    {
        if constexpr (requires { T::StaticClassID(); })
            return T::StaticClassID();
        else
            VvStorageDetail::RaiseAbstractError();
    }

    TStorageKinds SupportedKinds() const override
    {
        if constexpr (requires { T::StaticSupportedKinds(); })
            return T::StaticSupportedKinds();
        else
            VvStorageDetail::RaiseAbstractError();
    }

    bool IsInternal() const override { return T::StaticIsInternal(); }

    bool IsValidServer(const QString &address) const override
    {
        if constexpr (std::is_base_of_v<TServerConnection, T>)
            return T::IsValidServer(address);
        else
            return false;
    }

    bool IsServerClass() const override { return std::is_base_of_v<TServerConnection, T>; }

    bool SameAddress(const QString &a, const QString &b) const override
    {
        return T::StaticSameAddress(a, b);
    }
};

// Declares the class reference of a connection class (inside the class, after
// Q_OBJECT); VV_IMPLEMENT_CONNECTION_CLASS in its source file defines it.
#define VV_DECLARE_CONNECTION_CLASS(T)                                                             \
public:                                                                                            \
    static const TConnectionClass &StaticClass();                                                  \
    const TConnectionClass &ClassType() const override;                                            \
                                                                                                   \
private:

#define VV_IMPLEMENT_CONNECTION_CLASS(T)                                                           \
    const TConnectionClass &T::StaticClass()                                                       \
    {                                                                                              \
        static const TConnectionClassOf<T> descriptor;                                             \
        return descriptor;                                                                         \
    }                                                                                              \
    const TConnectionClass &T::ClassType() const                                                   \
    {                                                                                              \
        return T::StaticClass();                                                                   \
    }

// The abstract connection.
class TConnection : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("NotSerialize:ExceptionClass", "")
    Q_CLASSINFO("NotSerialize:ExceptionMessage", "")
    Q_CLASSINFO("DisplayName:Caption", "Название")
    Q_CLASSINFO("DisplayName:Description", "Примечание")

    // The class name of an exception recorded against the connection.
    Q_PROPERTY(QString ExceptionClass READ ExceptionClass WRITE SetExceptionClass)
    Q_PROPERTY(QString ExceptionMessage READ ExceptionMessage WRITE SetExceptionMessage)
    Q_PROPERTY(bool Connected READ GetConnected)
    Q_PROPERTY(QString InstanceUID READ InstanceUID WRITE SetInstanceUID)
    Q_PROPERTY(QString Address READ GetAddress)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QString Description READ Description WRITE SetDescription)
    Q_PROPERTY(VvStorage::TStorageKinds Usages READ GetUsages WRITE SetUsages)
    Q_PROPERTY(bool UseRecycleBin READ UseRecycleBin WRITE SetUseRecycleBin)

public:
    // Every connection is created with a fresh InstanceUID and Usages = [Velta].
    TConnection();
    // A connection is disconnected before it goes. Disconnect is virtual and cannot be
    // reached from here once the descendant part is gone, so every class that
    // implements it calls it from its own destructor.
    ~TConnection() override;

    static const TConnectionClass &StaticClass();
    virtual const TConnectionClass &ClassType() const;

    virtual bool GetConnected() const = 0;
    virtual QString GetAddress() const = 0;
    virtual void Connect(const QString &login, const QString &password) = 0;
    virtual void Disconnect() = 0;
    virtual bool CanUseRecycleBin() const;

    // Class operations as answered by TConnection itself.
    static bool StaticIsInternal() { return false; }
    // Addresses compare with one trailing separator added and letter case ignored.
    static bool StaticSameAddress(const QString &a, const QString &b);

    // Shortcuts to the class reference of this instance.
    QString ClassID() const { return ClassType().ClassID(); }
    QString DisplayName() const { return ClassType().DisplayName(); }
    TStorageKinds SupportedKinds() const { return ClassType().SupportedKinds(); }
    bool IsInternal() const { return ClassType().IsInternal(); }

    QString ExceptionClass() const { return FExceptionClass; }
    void SetExceptionClass(const QString &value) { FExceptionClass = value; }
    QString ExceptionMessage() const { return FExceptionMessage; }
    void SetExceptionMessage(const QString &value) { FExceptionMessage = value; }
    bool Connected() const { return GetConnected(); }
    QString InstanceUID() const { return FInstanceUID; }
    void SetInstanceUID(const QString &value) { FInstanceUID = value; }
    QString Address() const { return GetAddress(); }
    QString Caption() const { return FCaption; }
    void SetCaption(const QString &value) { FCaption = value; }
    QString Description() const { return FDescription; }
    void SetDescription(const QString &value) { FDescription = value; }
    // The kinds wanted by the user, limited to those the class supports.
    TStorageKinds GetUsages() const;
    // Stores the kinds as given; without Velta the recycle bin is switched off.
    void SetUsages(TStorageKinds value);
    bool UseRecycleBin() const { return FUseRecycleBin; }
    void SetUseRecycleBin(bool value) { FUseRecycleBin = value; }

    // The stored kinds before masking.
    TStorageKinds RawUsages() const { return FUsages; }

private:
    QString FCaption;
    TStorageKinds FUsages;
    QString FInstanceUID;
    QString FDescription;
    QString FExceptionClass;
    QString FExceptionMessage;
    bool FUseRecycleBin = false;
};

// A connection to a server: the address is published and writable.
class TServerConnection : public TConnection
{
    Q_OBJECT
    Q_PROPERTY(QString Address READ GetAddress WRITE SetAddress)
    VV_DECLARE_CONNECTION_CLASS(TServerConnection)

public:
    TServerConnection() = default;

    virtual void SetAddress(const QString &value) = 0;

    // No server class of this program recognises its server from an address.
    static bool IsValidServer(const QString &address);
};

// Points at a document or folder inside a connection.
struct TDocumentLocation
{
    QString ConnectionClassId;
    QString BaseAddress;
    QString LocalPath;

    static TDocumentLocation Make(const QString &connectionClassId, const QString &baseAddress,
                                  const QString &localPath);

    // BaseAddress and LocalPath joined with exactly one separator.
    QString FullPath() const;
    bool IsEmpty() const;
    // Same class identifier (exactly); then, for an internal location, the local paths
    // alone, otherwise the base addresses (each with a trailing separator) and the
    // local paths; paths compare ignoring the case of A to Z only.
    bool IsEqual(const TDocumentLocation &other, bool asInternal) const;

    // One line: ConnectionClassId=...;BaseAddress=...;LocalPath=..., empty items left
    // out, items with blanks, quotes or ";" quoted.
    QString ToString() const;
    static TDocumentLocation FromString(const QString &s);
};

// Uses the internal-location rule when the left side's class is in that list.
bool operator==(const TDocumentLocation &a, const TDocumentLocation &b);
inline bool operator!=(const TDocumentLocation &a, const TDocumentLocation &b)
{
    return !(a == b);
}

// The process-wide list of class identifiers whose locations compare by local path only
// (sorted, no duplicates, letter case ignored). Nothing in this program adds to it.
void AddInternalLocationClass(const QString &classId);
void RemoveInternalLocationClass(const QString &classId);
bool IsInternalLocationClass(const QString &classId);

// The process-wide registry of connection classes by class identifier (exact case).
class TConnectionsFactory
{
public:
    TConnectionsFactory() = delete;

    class Exception : public ExceptionEx
    {
    public:
        using ExceptionEx::ExceptionEx;
        QString ClassName() const override
        {
            return QStringLiteral("TConnectionsFactory.Exception");
        }
        static Exception ClassIDNotFound(const QString &classId);
    };

    // Replaces a class registered before under the same identifier.
    static void RegisterConnectionClass(const TConnectionClass &item);
    // Null when not found and raiseIfNotFound is false.
    static const TConnectionClass *FindByClassID(const QString &classId, bool raiseIfNotFound);
    // The registered classes in the registry's own order.
    static QList<const TConnectionClass *> ConnectionClasses();
    // Forgets every registered class (used by tests to start from an empty registry).
    static void UnregisterAll();
};
