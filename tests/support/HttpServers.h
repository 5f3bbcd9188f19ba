#pragma once

// Real HTTP peers on 127.0.0.1 for the tests.
//
//  TScriptedHttpServer  a tiny server of our own, run in a thread, for answers a real
//                       server would not give: a chosen status or header, a slow or
//                       truncated body, a challenge, a body that is not XML. It records
//                       every request exactly as it arrived. It serves as a proxy too:
//                       a proxied request arrives with the absolute URL in its first line.
//  TApacheServer        Apache httpd with mod_dav (and mod_ssl when given certificates),
//                       a password-protected folder, dead properties kept by PROPPATCH.
//  TNginxServer         nginx with its WebDAV and dav-ext modules.
//  TTestCertificates    a certificate authority and a server certificate for
//                       "localhost" and 127.0.0.1, made with the openssl program.
//
// Each real server runs with a configuration written into its own temporary folder, on
// a free loopback port, and is stopped when the object goes. Run as root, the servers'
// workers are "nobody", so the folders they serve are handed to that user: write files
// below DocumentRoot() through WriteFile/MakeDir (or call GrantServerAccess afterwards).

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// One request as the scripted server read it.
struct TRecordedRequest
{
    QByteArray head; // request line and header lines, each ending in CR LF, without the empty line
    QByteArray body;

    QByteArray RequestLine() const;
    // The header lines (without CR LF) in the order they came.
    QList<QByteArray> HeaderLines() const;
    // The value of the first header of that name (letter case ignored); null when none.
    QByteArray Header(const QByteArray &name) const;
};

// The open connection a handler answers on.
class TScriptedConnection
{
public:
    explicit TScriptedConnection(int socket) : FSocket(socket) { }
    // Sends everything; false when the client has gone.
    bool Send(const QByteArray &bytes);
    // A whole answer with "Content-Length" and "Connection: close".
    bool Answer(int status, const QByteArray &reason, const QByteArray &body,
                const QList<QByteArray> &headers = {});
    // Waits, sending nothing, until the client closes the connection or milliseconds
    // have passed; true when the client closed it.
    bool WaitForClose(int milliseconds);

private:
    int FSocket;
};

class TScriptedHttpServer
{
public:
    using THandler = std::function<void(const TRecordedRequest &, TScriptedConnection &)>;

    // Listens on a free port of 127.0.0.1; every connection carries one request, then the
    // server closes it.
    explicit TScriptedHttpServer(THandler handler);
    ~TScriptedHttpServer();
    TScriptedHttpServer(const TScriptedHttpServer &) = delete;
    TScriptedHttpServer &operator=(const TScriptedHttpServer &) = delete;

    int Port() const { return FPort; }
    // "http://127.0.0.1:<port>" followed by path (which should begin with "/").
    QString Url(const QString &path = QString()) const;
    QList<TRecordedRequest> Requests() const;
    int RequestCount() const;

private:
    void Run();

    THandler FHandler;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop {false};
    mutable QMutex FMutex;
    QList<TRecordedRequest> FRequests;
    std::thread FThread;
};

// A free TCP port on 127.0.0.1 at the time of the call.
int FreeLoopbackPort();

class TTestCertificates
{
public:
    // Makes the authority and a server certificate signed by it; fails the current test
    // when openssl does.
    TTestCertificates();
    bool IsValid() const { return FValid; }
    QString CaFile() const { return FDir.filePath(QStringLiteral("ca.pem")); }
    QString CertFile() const { return FDir.filePath(QStringLiteral("server.pem")); }
    QString KeyFile() const { return FDir.filePath(QStringLiteral("server.key")); }

private:
    QTemporaryDir FDir;
    bool FValid = false;
};

class TWebServer
{
public:
    virtual ~TWebServer();
    TWebServer(const TWebServer &) = delete;
    TWebServer &operator=(const TWebServer &) = delete;

    // Writes the configuration and starts the server; false (with a test failure naming
    // the reason) when it does not come up.
    bool Start();
    void Stop();
    bool Running() const;

    int Port() const { return FPort; }
    // "http://127.0.0.1:<port>/" ("https://localhost:<port>/" for a TLS server).
    QString BaseUrl() const;
    QString DocumentRoot() const { return FDir.filePath(QStringLiteral("www")); }
    QString ConfigFolder() const { return FDir.path(); }

    // Writes a file below DocumentRoot() (folders made as needed) that the server may change.
    QString WriteFile(const QString &relativePath, const QByteArray &content);
    QString MakeDir(const QString &relativePath);
    // Hands everything below the server's folder to the server's user (a no-op unless root).
    void GrantServerAccess();

    // Sends one request with the curl program (not our own client) and returns the status
    // code (0 when curl fails); for setting up content, e.g. PROPPATCH of a dead property.
    int Request(const QByteArray &verb, const QString &relativePath, const QByteArray &body = {},
                const QStringList &headers = {}, const QString &user = {},
                const QString &password = {}) const;

    // The server's error log, for failure messages.
    QString ErrorLog() const;

protected:
    TWebServer();
    virtual QString Program() const = 0;
    virtual QStringList Arguments() const = 0;
    virtual QByteArray Configuration() const = 0;
    virtual QString ErrorLogPath() const = 0;
    virtual bool Secure() const { return false; }

    QTemporaryDir FDir;
    int FPort = 0;
    std::unique_ptr<QProcess> FProcess;
};

struct TApacheOptions
{
    // Serve https with these (from TTestCertificates); empty for plain http.
    QString certFile;
    QString keyFile;
    // A folder below the document root that asks for this user and password (Basic).
    QString protectedFolder = QStringLiteral("private");
    QString user = QStringLiteral("user");
    QString password = QStringLiteral("secret");
};

class TApacheServer : public TWebServer
{
public:
    explicit TApacheServer(TApacheOptions options = {});
    ~TApacheServer() override;

protected:
    QString Program() const override;
    QStringList Arguments() const override;
    QByteArray Configuration() const override;
    QString ErrorLogPath() const override;
    bool Secure() const override { return !FOptions.certFile.isEmpty(); }

private:
    TApacheOptions FOptions;
};

class TNginxServer : public TWebServer
{
public:
    TNginxServer();
    ~TNginxServer() override;

protected:
    QString Program() const override;
    QStringList Arguments() const override;
    QByteArray Configuration() const override;
    QString ErrorLogPath() const override;
};
