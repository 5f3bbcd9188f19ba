#pragma once

// Connections to a folder of the file system.

#include "Vv_Storage.Types.h"

// The base of folder connections: connecting makes sure the folder exists.
class TCustomFileSystemConnection : public TConnection
{
    Q_OBJECT
    VV_DECLARE_CONNECTION_CLASS(TCustomFileSystemConnection)

public:
    TCustomFileSystemConnection() = default;
    ~TCustomFileSystemConnection() override;

    bool GetConnected() const override { return FConnected; }
    // Creates the folder named by Address with every missing parent; raises the
    // platform's error (and stays disconnected) when that fails.
    void Connect(const QString &login, const QString &password) override;
    void Disconnect() override;

    // Folder paths compare exactly, as this file system tells letter case apart
    // ("Сметы" and "СМЕТЫ" are two folders); only repeated separators and a trailing
    // one are disregarded.
    static bool StaticSameAddress(const QString &a, const QString &b);

private:
    bool FConnected = false;
};

// A folder of the file system, registered as "VV.Files".
class TFileSystemConnection : public TCustomFileSystemConnection
{
    Q_OBJECT
    Q_CLASSINFO("DisplayName", "Папка")
    Q_CLASSINFO("DisplayName:Address", "Папка")
    Q_PROPERTY(QString Address READ GetAddress WRITE SetAddress)
    VV_DECLARE_CONNECTION_CLASS(TFileSystemConnection)

public:
    TFileSystemConnection() = default;

    static QString StaticClassID();
    static TStorageKinds StaticSupportedKinds() { return AllStorageKinds; }

    // The folder path as stored: no separator is added or removed.
    QString GetAddress() const override { return FAddress; }
    void SetAddress(const QString &value) { FAddress = value; }
    // Deleted documents may go to the recycle bin while the folder serves the
    // product's own documents.
    bool CanUseRecycleBin() const override;

private:
    QString FAddress;
};

// Registers the folder connection class (the first class registered at start-up).
void RegisterFileSystemConnectionClasses();
