#pragma once

// Connection classes that exist only for the tests: two classes under one identifier,
// a class serving one kind, a descendant without a display name of its own, a class
// that wants a login dialog and a built-in class.

#include "Vv_Storage.FileSystemConnection.h"
#include "Vv_Storage.Types.h"

class TTestConnectionBase : public TConnection
{
    Q_OBJECT

public:
    ~TTestConnectionBase() override { Disconnect(); }
    bool GetConnected() const override { return FConnected; }
    QString GetAddress() const override { return QString(); }
    void Connect(const QString &, const QString &) override { FConnected = true; }
    void Disconnect() override { FConnected = false; }

private:
    bool FConnected = false;
};

class TTestConnectionFirst : public TTestConnectionBase
{
    Q_OBJECT
    Q_CLASSINFO("DisplayName", "Первый")
    VV_DECLARE_CONNECTION_CLASS(TTestConnectionFirst)

public:
    static QString StaticClassID() { return QStringLiteral("Test.Same"); }
    static TStorageKinds StaticSupportedKinds() { return TStorageKind::Velta; }
};

class TTestConnectionSecond : public TTestConnectionBase
{
    Q_OBJECT
    Q_CLASSINFO("DisplayName", "Второй")
    VV_DECLARE_CONNECTION_CLASS(TTestConnectionSecond)

public:
    static QString StaticClassID() { return QStringLiteral("Test.Same"); }
    static TStorageKinds StaticSupportedKinds() { return TStorageKind::Velta; }
};

// Inherits everything of the folder connection but its display name.
class TTestUnnamedFolderConnection : public TFileSystemConnection
{
    Q_OBJECT
    VV_DECLARE_CONNECTION_CLASS(TTestUnnamedFolderConnection)

public:
    static QString StaticClassID() { return QStringLiteral("Test.UnnamedFolder"); }
};

// A folder connection class of its own, with its own name.
class TTestNamedFolderConnection : public TFileSystemConnection
{
    Q_OBJECT
    Q_CLASSINFO("DisplayName", "Папка-потомок")
    VV_DECLARE_CONNECTION_CLASS(TTestNamedFolderConnection)
};

class TTestLoginConnection : public TTestConnectionBase
{
    Q_OBJECT
    Q_CLASSINFO("DisplayName", "С входом")
    Q_CLASSINFO("LoginRequired", "true")
    VV_DECLARE_CONNECTION_CLASS(TTestLoginConnection)

public:
    static QString StaticClassID() { return QStringLiteral("Test.Login"); }
    static TStorageKinds StaticSupportedKinds() { return TStorageKind::Velta; }
};

// Inherits the login flag's class but not its attribute.
class TTestLoginDescendant : public TTestLoginConnection
{
    Q_OBJECT
    Q_CLASSINFO("DisplayName", "Потомок")
    VV_DECLARE_CONNECTION_CLASS(TTestLoginDescendant)
};

class TTestInternalConnection : public TTestConnectionBase
{
    Q_OBJECT
    Q_CLASSINFO("DisplayName", "Встроенный")
    VV_DECLARE_CONNECTION_CLASS(TTestInternalConnection)

public:
    static QString StaticClassID() { return QStringLiteral("Test.Internal"); }
    static TStorageKinds StaticSupportedKinds()
    {
        return TStorageKinds(TStorageKind::Velta) | TStorageKind::NormBase;
    }
    static bool StaticIsInternal() { return true; }
};
