#pragma once

// The HTTP layer and the web client, carried by libcurl. The classes keep the shape of
// the internet API they were first written for (session and connection, requests with
// a shared handle, a response whose body is a stream), so that callers read the same
// everywhere; libcurl's error numbers and texts stand for that API's.
//
// Bodies are pulled: a response stream asks the transfer for more only when it is read,
// so a reader that stops reading stops the transfer, and a body of any size never sits
// whole in memory. Addresses may be http or https (the certificate and the host name are
// verified against the system's store: SSL_CERT_FILE / SSL_CERT_DIR when set, else
// libcurl's default bundle; TTransferSettings may name other authorities).

#include "Common.Exceptions.h"
#include "Common.Net.h"
#include "Common.Streams.h"
#include "Common.SysUtils.h"

#include <QByteArray>
#include <QFlags>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

// How every transfer of this process reaches its server and how long it may wait; a
// program sets them once, before its first request (the tools take them from their
// command line). The defaults are the wizard's: the system's certificates, 60 seconds to
// connect, no limit on a transfer that stalls.
struct TTransferSettings
{
    int ConnectTimeout = 60; // seconds to reach the server, the TLS handshake included
    // Seconds a transfer may move fewer than StallBytesPerSecond before it is given up
    // (a server that never answers or drips its answer); 0 for no limit.
    int StallTimeout = 0;
    QString CaFile; // certificates of the trusted authorities in place of the system's
    bool Insecure = false; // server certificates and host names not verified
};
inline constexpr int StallBytesPerSecond = 64;
void SetTransferSettings(const TTransferSettings &settings);
TTransferSettings TransferSettings();

// The request flag that bypasses every cache.
inline constexpr uint32_t INTERNET_FLAG_RELOAD = 0x80000000u;
// Information levels of QueryInfoString.
inline constexpr uint32_t HTTP_QUERY_STATUS_CODE = 19;
inline constexpr uint32_t HTTP_QUERY_STATUS_TEXT = 20;
inline constexpr uint32_t HTTP_QUERY_RAW_HEADERS_CRLF = 22;
inline constexpr uint32_t HTTP_QUERY_FLAG_REQUEST_HEADERS = 0x80000000u;

enum class TWinInetProxyKind { pkNone, pkDefault, pkUserSettings, pkUserSettingsWithAuthority };

enum class TWinInetHTTPRequestFlag { rfInternetFlagReload = 0x1 };
Q_DECLARE_FLAGS(TWinInetHTTPRequestFlags, TWinInetHTTPRequestFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TWinInetHTTPRequestFlags)

// A failed call of the transport: ErrorCode is libcurl's error number, the message
// "WinInet error (%d): %s" with libcurl's text and its detail.
class EWinInetException : public Exception
{
public:
    EWinInetException(const QString &message, int errorCode)
        : Exception(message), FErrorCode(errorCode)
    { }
    QString ClassName() const override { return QStringLiteral("EWinInetException"); }
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

// A status above 399: message "<code>: <status text>".
class EHttpStatusException : public Exception
{
public:
    EHttpStatusException(int statusCode, const QString &statusMessage);
    QString ClassName() const override { return QStringLiteral("EHttpStatusException"); }
    int StatusCode() const { return FStatusCode; }
    const QString &StatusMessage() const { return FStatusMessage; }

private:
    int FStatusCode;
    QString FStatusMessage;
};

// One HTTP request as the transport carries it: what the platform API calls a request
// handle. Created by the request classes below; callers only pass it around.
class TInternetRequest;
using HINTERNET = TInternetRequest *;
// The connection state shared by a connection and the requests made on it.
class TInternetSession;

// Raises EWinInetException for a libcurl error number (CURLcode) other than 0; detail
// is libcurl's error buffer (may be empty).
void CheckWinInet(int curlCode, const char *detail = nullptr);
// The status code (HTTP_QUERY_STATUS_CODE), status text (HTTP_QUERY_STATUS_TEXT) or raw
// headers (HTTP_QUERY_RAW_HEADERS_CRLF, with HTTP_QUERY_FLAG_REQUEST_HEADERS for the
// request's own) of a sent request.
QString QueryInfoString(HINTERNET request, uint32_t infoLevel);
int GetStatusCode(HINTERNET request);
QString GetStatusText(HINTERNET request);
// Raises EHttpStatusException for a status above 399.
void CheckStatusCode(HINTERNET request);

class TWinInetProxySettings
{
public:
    TWinInetProxyKind Kind() const { return FKind; }
    void SetKind(TWinInetProxyKind value) { FKind = value; }
    const QString &Host() const { return FHost; }
    void SetHost(const QString &value) { FHost = value; }
    int Port() const { return FPort; }
    void SetPort(int value) { FPort = value; }
    const QString &Login() const { return FLogin; }
    void SetLogin(const QString &value) { FLogin = value; }
    const QString &Password() const { return FPassword; }
    void SetPassword(const QString &value) { FPassword = value; }
    void Assign(const TWinInetProxySettings &source);

private:
    TWinInetProxyKind FKind = TWinInetProxyKind::pkDefault;
    QString FHost;
    int FPort = 0;
    QString FLogin;
    QString FPassword;
};

class TWinInetConnection
{
public:
    TWinInetConnection();
    virtual ~TWinInetConnection();
    TWinInetConnection(const TWinInetConnection &) = delete;
    TWinInetConnection &operator=(const TWinInetConnection &) = delete;

    // Opens the session for Host and Port. The server is reached when the first request
    // is sent; a server that cannot be reached then fails that request with ExceptionEx
    // "Ошибка при подключении к серверу" holding the cause.
    void Connect();
    void Disconnect();
    bool Connected() const { return FSession != nullptr; }

    const QString &Host() const { return FHost; }
    // The host may carry a scheme ("https://srv" selects https, like SetSecure).
    void SetHost(const QString &value) { FHost = value; }
    int Port() const { return FPort; }
    void SetPort(int value) { FPort = value; }
    const QString &Login() const { return FLogin; }
    void SetLogin(const QString &value) { FLogin = value; }
    const QString &Password() const { return FPassword; }
    void SetPassword(const QString &value) { FPassword = value; }
    bool Secure() const { return FSecure; }
    void SetSecure(bool value) { FSecure = value; }
    TWinInetProxySettings &ProxySettings() { return *FProxySettings; }
    const std::shared_ptr<TInternetSession> &ConnectHandle() const { return FSession; }

protected:
    virtual int GetService() const = 0;
    virtual uint32_t GetConnectFlags() const { return 0; }

private:
    std::shared_ptr<TInternetSession> FSession;
    std::unique_ptr<TWinInetProxySettings> FProxySettings;
    QString FLogin;
    QString FHost;
    int FPort = 0;
    QString FPassword;
    bool FSecure = false;
};

class TWinInetHTTPStream;

class TWinInetHTTP : public TWinInetConnection
{
public:
    TWinInetHTTP();

    // Checks the protocol (http, https or none), connects to the URI's server and opens
    // its path (the query is not sent). Raises EInvalidUriException for other protocols.
    std::unique_ptr<TWinInetHTTPStream> OpenStream(const TUri &uri);
    // A GET of path on the connected server, cache bypassed.
    std::unique_ptr<TWinInetHTTPStream> OpenStream(const QString &path);

    void DownloadFile(const QString &sourcePath, TStream &destStream);
    void DownloadFile(const QString &sourcePath, const QString &destFilename);
    // Saves into destPath under the server's file name (Content-Disposition), else
    // defaultFilename, else the last segment of sourcePath; of each only the last path
    // component counts, and one that is empty, "." or ".." or holds a control character
    // is passed over. The file is created new (an existing file raises EFCreateError
    // and stays as it was); a failed transfer leaves no file.
    void DownloadWithPreferableFilename(const QString &sourcePath, const QString &destPath,
                                        const QString &defaultFilename);

    static void Download(const QString &url, TStream &destStream);
    static void Download(const QString &url, const QString &destFilename);
    static QByteArray SendData(const QString &url, const QString &verb, const QByteArray &data,
                               const QString &userName, const QString &password);
    static QByteArray SendData(const QString &url, const QString &verb, TStream *data,
                               const QString &userName, const QString &password);

protected:
    int GetService() const override { return 3; } // INTERNET_SERVICE_HTTP
};

// The body of a response, read as it arrives. Does not own the request.
class TWinInetStream : public TStream
{
public:
    explicit TWinInetStream(HINTERNET handle) : FHandle(handle) { }

    int64_t Read(void *buffer, int64_t count) override;
    // A response body cannot be written: raises EStreamError.
    int64_t Write(const void *buffer, int64_t count) override;
    // Only forward: the current position, or a later one reached by reading ahead.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    // The length the server announced; -1 when it gave none.
    int64_t Size() override;

    // Copies in reads of at most 4096 bytes until maxBytes are copied or the body ends.
    int CopyWhileReadableTo(TStream &dest, int maxBytes);
    // Copies the rest of the body in reads of at most 4096 bytes; returns the count.
    int64_t CopyAllTo(TStream &dest);
    // Raises Exception "Файл "%s" уже существует" when the file exists and may not be
    // replaced (nothing is written then).
    void SaveToFile(const QString &destFilename, bool canOverride);
    QByteArray ToBytes();

    HINTERNET Handle() const { return FHandle; }

protected:
    HINTERNET FHandle;
};

// A GET request opened, sent and owned by the stream itself.
class TWinInetHTTPStream : public TWinInetStream
{
public:
    TWinInetHTTPStream(TWinInetHTTP &http, const QString &path, bool disableCache);
    ~TWinInetHTTPStream() override;

    // The name after "filename=" of the response's Content-Disposition; empty when none.
    QString GetFilename();

    // Adds or replaces a header line ("Name: value") of a request not yet sent.
    static void AddHeaderToRequest(HINTERNET request, const QString &header);
    // The raw header block of the response (or of the request as sent), CR LF separated,
    // without its last character; empty when there is none.
    static QString GetHeaders(HINTERNET request, bool forRequest);

private:
    std::shared_ptr<TInternetRequest> FOwned;
};

class TWinInetHTTPResponse;

class TWinInetHTTPRequest
{
public:
    TWinInetHTTPRequest(TWinInetHTTP &http, const QString &path, const QString &verb,
                        uint32_t flags);
    TWinInetHTTPRequest(TWinInetHTTP &http, const QString &path, const QString &verb,
                        TWinInetHTTPRequestFlags flags);
    ~TWinInetHTTPRequest();
    TWinInetHTTPRequest(const TWinInetHTTPRequest &) = delete;
    TWinInetHTTPRequest &operator=(const TWinInetHTTPRequest &) = delete;

    HINTERNET Handle() const { return FHandle.get(); }
    void AddHeader(const QString &header);
    // The body to send, created on first use; refused once the request was sent.
    TMemoryStream &RequestStream();
    // Sends the request (with "Content-Length" and the body when RequestStream was used)
    // and returns its response; with checkStatusCode a status above 399 raises. Only once.
    TSharedPtr<TWinInetHTTPResponse> GetResponse(bool checkStatusCode);

private:
    friend class TWinInetHTTPResponse;
    std::shared_ptr<TInternetRequest> FHandle;
    TWinInetHTTPResponse *FResponse = nullptr;
    TWinInetHTTP *FHTTP;
    std::unique_ptr<TMemoryStream> FRequestStream;
    bool FGetResponseCalled = false;
};

class TWinInetHTTPResponse
{
public:
    TWinInetHTTPResponse(TWinInetHTTPRequest *request, std::shared_ptr<TInternetRequest> handle);
    ~TWinInetHTTPResponse();
    TWinInetHTTPResponse(const TWinInetHTTPResponse &) = delete;
    TWinInetHTTPResponse &operator=(const TWinInetHTTPResponse &) = delete;

    HINTERNET Handle() const { return FHandle.get(); }
    TWinInetStream &ResponseStream() { return *FResponseStream; }
    int StatusCode() const { return GetStatusCode(FHandle.get()); }

private:
    friend class TWinInetHTTPRequest;
    std::shared_ptr<TInternetRequest> FHandle;
    TWinInetHTTPRequest *FRequest;
    std::unique_ptr<TWinInetStream> FResponseStream;
};

// ---------------------------------------------------------------------------------------
// Credentials

// What a server (401) or a proxy (407) asked credentials for.
struct TCredentialsPrompt
{
    QString Url;
    QString Realm;
    bool ForProxy = false;
    // In: the credentials sent so far; out: the ones to send next.
    QString Login;
    QString Password;
};

enum class TCredentialsAnswer {
    caRetry, // send again with the credentials the prompt now holds
    caNoRetry, // keep the answer as it is
    caCancel // the user gave up: the operation ends silently (EAbort)
};

// The program's way to ask the user; the library shows nothing itself.
using TCredentialsHook = std::function<TCredentialsAnswer(TCredentialsPrompt &prompt)>;
void SetCredentialsHook(TCredentialsHook hook);
const TCredentialsHook &CredentialsHook();

// Asks the hook for credentials for a request answered with 401 or 407. True when the
// request should be sent again (the connection then holds the new credentials); false
// without a hook or when the answer is kept; raises EAbort when the user cancels.
bool ShowAuthDialog(HINTERNET request);

// ---------------------------------------------------------------------------------------
// Web client

class TWinInetWebClient
{
public:
    using THeaders = std::map<QString, QString>;

    TWinInetWebClient() = default;

    // Sends one request; request (its whole content) is the body, the response body is
    // copied into response from its current position, which is restored afterwards.
    void SendRequest(const QString &url, const QString &verb, TStream *request, TStream *response);
    void DownloadData(const QString &url, TStream &dest);
    void DownloadData(const QString &url, const QString &destFilename);
    QByteArray DownloadData(const QString &url);
    QString DownloadString(const QString &url);
    QString UploadString(const QString &url, const QString &request);

    THeaders &Headers() { return FHeaders; }
    const QString &BaseUrl() const { return FBaseUrl; }
    void SetBaseUrl(const QString &value) { FBaseUrl = value; }
    const QString &Login() const { return FLogin; }
    void SetLogin(const QString &value) { FLogin = value; }
    const QString &Password() const { return FPassword; }
    void SetPassword(const QString &value) { FPassword = value; }
    bool LoginPromt() const { return FLoginPromt; }
    void SetLoginPromt(bool value) { FLoginPromt = value; }
    bool ForceReload() const { return FForceReload; }
    void SetForceReload(bool value) { FForceReload = value; }
    bool ShouldCheckStatusCode() const { return FShouldCheckStatusCode; }
    void SetShouldCheckStatusCode(bool value) { FShouldCheckStatusCode = value; }
    int ResponseStatusCode() const { return FResponseStatusCode; }
    const QString &ResponseStatusText() const { return FResponseStatusText; }

    IObjectDestroyerPtr AutoDestroy() { return ::AutoDestroy(this); }

private:
    THeaders FHeaders;
    QString FBaseUrl;
    QString FPassword;
    QString FLogin;
    bool FLoginPromt = false;
    bool FForceReload = false;
    QString FResponseStatusText;
    int FResponseStatusCode = 0;
    bool FShouldCheckStatusCode = true;
};
