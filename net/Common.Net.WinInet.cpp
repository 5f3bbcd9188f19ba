/*
 * Runs HTTP and HTTPS requests on libcurl behind handle-style calls. A connection copies host,
 * port, credentials and proxy into a shared session, which also holds a libcurl share of
 * connections, DNS results and TLS sessions. Each request made from that session owns its own easy
 * and multi handle. Send runs the multi loop until the answer's head or first body bytes arrive,
 * and Read then drains a buffer that the write callback fills, pausing the transfer while too much
 * is unread. Streams, the request/response pair and the web client all sit on that request, and
 * Connect must come before a request, headers before Send.
 */
#include "Common.Net.WinInet.h"

#include "FileOperations.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// The one message every connect-stage failure is reported with, whether it arises in Connect or in
// a request that could not resolve or reach the host.
const QString ConnectFailedText = QStringLiteral("Ошибка при подключении к серверу");

// Unread bytes a transfer may hold before it is paused until the reader catches up.
constexpr qsizetype MaxBufferedBytes = 1 << 20;
// Passed as CURLOPT_BUFFERSIZE, the receive buffer libcurl uses for each transfer.
constexpr long TransferBufferSize = 256 * 1024;
// Size of the stack buffers in the copy, skip and download loops.
constexpr int CopyChunk = 4096;

// Process-wide settings held in a function-local static; each Send reads them at that moment, so a
// change affects only requests sent afterwards.
TTransferSettings &CurrentTransferSettings()
{
    static TTransferSettings settings;
    return settings;
}

void EnsureCurlReady()
{
    // call_once runs the global libcurl initialisation exactly once, even when first reached from
    // several threads; both the session and request constructors call this.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Builds "WinInet error (code): text" from libcurl's text for the code, appending " (detail)" only
// when the trimmed detail is non-empty and differs from that text; the code is also kept in the
// exception.
[[noreturn]] void RaiseWinInet(int code, const char *detail)
{
    QString text = QString::fromUtf8(curl_easy_strerror(static_cast<CURLcode>(code)));
    const QString more = detail ? QString::fromUtf8(detail).trimmed() : QString();
    if (!more.isEmpty() && more != text)
        text += QStringLiteral(" (%1)").arg(more);
    throw EWinInetException(
        QStringLiteral("WinInet error (%1): %2").arg(QString::number(code), text), code);
}

// Failures meaning the host or proxy was never reached; Send reports them with the fixed connect
// message instead of libcurl's text.
bool IsConnectFailure(CURLcode code)
{
    return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY
        || code == CURLE_COULDNT_CONNECT;
}

// Characters a request target may not carry as they are; "%" stays, so that an encoded
// path is sent unchanged.
QByteArray EscapeTarget(const QString &path)
{
    // Each UTF-8 byte is handled on its own: control bytes, space, DEL, bytes from 0x80 up and the
    // listed punctuation become %XX in upper case, so "a b" gives "a%20b" and a Cyrillic letter
    // gives two escapes, while an already encoded "a%20b" passes unchanged.
    QByteArray result;
    for (const char ch : path.toUtf8()) {
        const auto c = static_cast<unsigned char>(ch);
        // For c = 0x05, number(c, 16) is "5" and rightJustified pads it to "05".
        if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", ch))
            result += '%' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
        else
            result += ch;
    }
    return result;
}

// UTF-8 as it stands: a leading byte-order mark stays in the text as U+FEFF.
QString Utf8Text(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

// The trimmed, lower-cased name before the first colon, or the whole line when there is none; used
// to compare header names regardless of case or spacing.
QByteArray HeaderName(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    return (colon >= 0 ? line.left(colon) : line).trimmed().toLower();
}

} // namespace

void SetTransferSettings(const TTransferSettings &settings)
{
    // Replaces the settings as a whole; requests already sent keep what they read.
    CurrentTransferSettings() = settings;
}

TTransferSettings TransferSettings()
{
    return CurrentTransferSettings();
}

// The message is "code: text", so 404 with "Not Found" gives "404: Not Found"; code and text are
// also kept apart for callers.
EHttpStatusException::EHttpStatusException(int statusCode, const QString &statusMessage)
    : Exception(QString::number(statusCode) + QStringLiteral(": ") + statusMessage),
      FStatusCode(statusCode),
      FStatusMessage(statusMessage)
{ }

void CheckWinInet(int curlCode, const char *detail)
{
    // CURLE_OK returns quietly; any other code becomes an exception.
    if (curlCode != CURLE_OK)
        RaiseWinInet(curlCode, detail);
}

// ---------------------------------------------------------------------------------------
// Session and request

class TInternetSession
{
public:
    // Creates the share handle through which the requests of one session reuse connections, DNS
    // results and TLS sessions; when creation fails FShare stays null and Connect reports it as
    // out of memory.
    TInternetSession()
    {
        EnsureCurlReady();
        // Requests made on one connection reuse its TCP (and TLS) connections.
        FShare = curl_share_init();
        if (FShare) {
            curl_share_setopt(FShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
            curl_share_setopt(FShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(FShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
    }
    ~TInternetSession()
    {
        if (FShare)
            curl_share_cleanup(FShare);
    }
    // Not copyable: the share handle is owned here and freed once, in the destructor.
    TInternetSession(const TInternetSession &) = delete;
    TInternetSession &operator=(const TInternetSession &) = delete;

    // Attached to every request of the session with CURLOPT_SHARE; requests hold the session by
    // shared_ptr, so it outlives each of them.
    CURLSH *FShare = nullptr;
    bool Secure = false;
    // Copied in at Connect; the server may be an IPv6 literal without brackets, which the request
    // adds.
    QString Server;
    int Port = 0;
    // Login and Password may be overwritten later by ShowAuthDialog; Send reads them anew for
    // every request.
    QString Login;
    QString Password;
    TWinInetProxySettings Proxy;
    // Proxy credentials go out only for the kind "with authority" or when the user gave
    // them for a proxy's challenge.
    QString ProxyLogin;
    QString ProxyPassword;
};

class TInternetRequest
{
public:
    // Builds the full URL at once from the session; nothing goes on the wire until Send.
    TInternetRequest(std::shared_ptr<TInternetSession> session, const QString &path,
                     const QString &verb, uint32_t flags);
    ~TInternetRequest();
    TInternetRequest(const TInternetRequest &) = delete;
    TInternetRequest &operator=(const TInternetRequest &) = delete;

    // Only lines added before Send take effect; FHeaders is read once, when Send builds the header
    // list.
    void AddHeader(const QByteArray &line);
    // Sends the request and waits for the answer's head (the first body bytes or the end).
    void Send(const QByteArray *body);
    // Reads up to count body bytes, waiting while none are buffered; 0 means the end of the body,
    // an unsent request or count of zero or less.
    int64_t Read(void *buffer, int64_t count);

    bool Sent() const { return FSent; }
    int StatusCode() const { return FStatusCode; }
    QString StatusText() const { return FStatusText; }
    const QByteArray &ResponseHeaders() const { return FResponseHeaders; }
    const QByteArray &RequestHeaders() const { return FRequestHeaders; }
    int64_t Position() const { return FPosition; }
    // -1 when the answer gave no length or it cannot be read.
    int64_t ContentLength() const;
    QString Url() const { return QString::fromUtf8(FUrl); }
    TInternetSession &Session() { return *FSession; }

private:
    // Static trampolines for libcurl; self is this request, passed as HEADERDATA, WRITEDATA and
    // DEBUGDATA.
    static size_t OnHeader(char *data, size_t size, size_t count, void *self);
    static size_t OnWrite(char *data, size_t size, size_t count, void *self);
    static int OnDebug(CURL *, curl_infotype type, char *data, size_t size, void *self);

    // Unread bytes: consumed bytes stay in front of FBufferPos until OnWrite compacts the buffer
    // or Read empties it.
    qsizetype Pending() const { return FBuffer.size() - FBufferPos; }
    // One round of the transfer: runs what is ready, waits a little when nothing is.
    void Pump();
    void RaiseTransferError();

    // Keeps the session, and with it the share handle, alive while this request's easy handle uses
    // it.
    std::shared_ptr<TInternetSession> FSession;
    CURL *FEasy = nullptr;
    CURLM *FMulti = nullptr;
    curl_slist *FHeaderList = nullptr;
    QByteArray FUrl;
    QByteArray FVerb;
    // INTERNET_FLAG_RELOAD here makes Send add no-cache headers.
    uint32_t FFlags;
    // Header lines in the order added, at most one per case-insensitive name.
    QList<QByteArray> FHeaders;
    // Owned copy of the body: CURLOPT_POSTFIELDS points at the data without copying it, so it must
    // live until the transfer ends.
    QByteArray FBody;
    // Filled by libcurl with a readable detail of the last error, which RaiseWinInet appends to
    // the message.
    char FError[CURL_ERROR_SIZE] = {};

    bool FSent = false;
    // Set by the first body bytes; ends the wait in Send.
    bool FBodyStarted = false;
    // FDone and FResult are set together once the multi handle reports this transfer finished.
    bool FDone = false;
    // True while the write callback has refused a chunk; Read resumes the transfer and clears it.
    bool FPaused = false;
    CURLcode FResult = CURLE_OK;
    // The header block of the last answer only, its status line included.
    QByteArray FResponseHeaders;
    QByteArray FRequestHeaders;
    int FStatusCode = 0;
    QString FStatusText;
    QByteArray FBuffer;
    qsizetype FBufferPos = 0;
    // Total bytes handed out by Read: the stream's position.
    int64_t FPosition = 0;
};

TInternetRequest::TInternetRequest(std::shared_ptr<TInternetSession> session, const QString &path,
                                   const QString &verb, uint32_t flags)
    : FSession(std::move(session)), FVerb(verb.toUtf8()), FFlags(flags)
{
    EnsureCurlReady();
    FEasy = curl_easy_init();
    FMulti = curl_multi_init();
    // A missing handle is reported as out of memory; the destructor still frees whichever one was
    // created.
    if (!FEasy || !FMulti)
        RaiseWinInet(CURLE_OUT_OF_MEMORY, nullptr);
    QString target = path;
    // Every leading slash goes, since one is put back after the port, so "//a/b" and "a/b" both
    // end in ":port/a/b".
    while (target.startsWith(u'/'))
        target.remove(0, 1);
    // A server containing ":" and not already bracketed is taken as an IPv6 literal, so "::1"
    // becomes "[::1]" before ":port" is appended.
    const QString host = FSession->Server.contains(u':') && !FSession->Server.startsWith(u'[')
        ? u'[' + FSession->Server + u']'
        : FSession->Server;
    FUrl = (FSession->Secure ? "https://" : "http://") + host.toUtf8() + ':'
        + QByteArray::number(FSession->Port & 0xFFFF) + '/' + EscapeTarget(target);
}

TInternetRequest::~TInternetRequest()
{
    // The easy handle is taken out of the multi handle before either is cleaned up, the order
    // libcurl requires.
    if (FMulti && FEasy)
        curl_multi_remove_handle(FMulti, FEasy);
    if (FEasy)
        curl_easy_cleanup(FEasy);
    if (FMulti)
        curl_multi_cleanup(FMulti);
    // A null list is accepted, so a request never sent frees nothing here.
    curl_slist_free_all(FHeaderList);
}

void TInternetRequest::AddHeader(const QByteArray &line)
{
    // A header of a name already added replaces it in its place.
    const QByteArray name = HeaderName(line);
    // HeaderName makes "accept : y" and "Accept: x" the same name, so the later line takes the
    // earlier one's place.
    for (QByteArray &existing : FHeaders) {
        if (HeaderName(existing) == name) {
            existing = line;
            return;
        }
    }
    FHeaders << line;
}

int64_t TInternetRequest::ContentLength() const
{
    // The initial -1 is returned when there is no easy handle.
    curl_off_t length = -1;
    if (FEasy && curl_easy_getinfo(FEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        return -1;
    return length;
}

size_t TInternetRequest::OnHeader(char *data, size_t size, size_t count, void *self)
{
    auto *r = static_cast<TInternetRequest *>(self);
    // One header line as libcurl delivers it, CRLF included.
    const QByteArray line(data, static_cast<qsizetype>(size * count));
    // Each answer (a redirection or a challenge followed by the platform, an interim
    // 100) starts its own block; the last one is the answer.
    if (line.startsWith("HTTP/")) {
        r->FResponseHeaders.clear();
        // "HTTP/1.1 404 Not Found\r\n" gives code 404 and, from the text after the second space,
        // "Not Found"; "HTTP/1.1 200\r\n" has no second space and leaves the text empty.
        const QList<QByteArray> parts = line.trimmed().split(' ');
        r->FStatusCode = parts.size() > 1 ? parts.at(1).toInt() : 0;
        const qsizetype second = line.indexOf(' ', line.indexOf(' ') + 1);
        r->FStatusText =
            second > 0 ? QString::fromLatin1(line.mid(second + 1).trimmed()) : QString();
    }
    // Every line, the status line and the closing blank line included, is appended to the current
    // block.
    r->FResponseHeaders += line;
    // Returning the full size tells libcurl the line was taken; any other value would abort the
    // transfer.
    return size * count;
}

size_t TInternetRequest::OnWrite(char *data, size_t size, size_t count, void *self)
{
    auto *r = static_cast<TInternetRequest *>(self);
    const size_t n = size * count;
    // The limit is checked before appending, so the buffer can pass it by one delivered chunk;
    // CURL_WRITEFUNC_PAUSE makes libcurl hold this chunk and deliver it again once Read resumes
    // the transfer.
    if (r->Pending() >= MaxBufferedBytes) {
        r->FPaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Consumed bytes are dropped once they are at least half the buffer: with 1000 bytes buffered
    // and 600 read, the 600 are removed and the 400 unread ones move to position 0.
    if (r->FBufferPos > 0 && r->FBufferPos >= r->FBuffer.size() / 2) {
        r->FBuffer.remove(0, r->FBufferPos);
        r->FBufferPos = 0;
    }
    r->FBuffer.append(data, static_cast<qsizetype>(n));
    r->FBodyStarted = true;
    return n;
}

int TInternetRequest::OnDebug(CURL *, curl_infotype type, char *data, size_t size, void *self)
{
    // Only the outgoing header block is kept; each new block replaces the last, so after a
    // redirect or a challenge it holds the headers of the last request sent.
    if (type == CURLINFO_HEADER_OUT)
        static_cast<TInternetRequest *>(self)->FRequestHeaders =
            QByteArray(data, static_cast<qsizetype>(size));
    // 0 is the value libcurl expects from a debug callback.
    return 0;
}

void TInternetRequest::Send(const QByteArray *body)
{
    CURL *e = FEasy;
    // libcurl copies string options, so locals such as login, proxyText and caFile may go once
    // this function returns; only the body needs the member copy.
    curl_easy_setopt(e, CURLOPT_URL, FUrl.constData());
    // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters when transfers run
    // on several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, FError);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &TInternetRequest::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &TInternetRequest::OnWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &TInternetRequest::OnDebug);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, this);
    // The debug callback is only called with VERBOSE on, and it is what records the request
    // headers.
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, TransferBufferSize);
    const TTransferSettings &settings = CurrentTransferSettings();
    // Seconds allowed for the connection to be made.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, long(settings.ConnectTimeout));
    // A paused transfer (a reader that stops reading) is not held to the speed limit;
    // without one, a dead peer is found by the keep-alive probes.
    if (settings.StallTimeout > 0) {
        // The transfer is aborted when fewer than StallBytesPerSecond bytes a second pass for
        // StallTimeout seconds; a StallTimeout of zero or less leaves the limit off.
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, long(StallBytesPerSecond));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, long(settings.StallTimeout));
    }
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    // Redirections are followed, as the platform API did; credentials never go to
    // another host.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    // At most 20 redirects, each only to http or https, as for the first request.
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    if (FSession->FShare)
        curl_easy_setopt(e, CURLOPT_SHARE, FSession->FShare);

    // The system's certificate store unless the program names its own authorities;
    // verification is off only when the user asked for that.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, settings.Insecure ? 0L : 1L);
    // 2 checks the certificate's name against the host; 0 skips that check.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, settings.Insecure ? 0L : 2L);
    // A CaFile in the settings replaces both environment values; when it is empty SSL_CERT_FILE
    // and SSL_CERT_DIR are used if set, otherwise libcurl's own default store.
    const QByteArray caFile =
        settings.CaFile.isEmpty() ? qgetenv("SSL_CERT_FILE") : QFile::encodeName(settings.CaFile);
    const QByteArray caDir = settings.CaFile.isEmpty() ? qgetenv("SSL_CERT_DIR") : QByteArray();
    if (!caFile.isEmpty())
        curl_easy_setopt(e, CURLOPT_CAINFO, caFile.constData());
    if (!caDir.isEmpty())
        curl_easy_setopt(e, CURLOPT_CAPATH, caDir.constData());

    const QByteArray login = FSession->Login.toUtf8();
    const QByteArray password = FSession->Password.toUtf8();
    // Credentials are set only when there is a login; both Basic and Digest are allowed, and
    // libcurl picks one from the server's challenge.
    if (!login.isEmpty()) {
        curl_easy_setopt(e, CURLOPT_USERNAME, login.constData());
        curl_easy_setopt(e, CURLOPT_PASSWORD, password.constData());
        curl_easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST);
    }

    const TWinInetProxySettings &proxy = FSession->Proxy;
    QByteArray proxyText;
    switch (proxy.Kind()) {
    case TWinInetProxyKind::pkDefault:
        break; // libcurl follows http_proxy, https_proxy and no_proxy of the environment
    case TWinInetProxyKind::pkUserSettings:
    case TWinInetProxyKind::pkUserSettingsWithAuthority:
        // "host:port" for CURLOPT_PROXY; the empty NOPROXY overrides a no_proxy environment value,
        // so every host goes through this proxy.
        proxyText = proxy.Host().toUtf8() + ':' + QByteArray::number(proxy.Port());
        curl_easy_setopt(e, CURLOPT_PROXY, proxyText.constData());
        curl_easy_setopt(e, CURLOPT_NOPROXY, "");
        break;
    default:
        curl_easy_setopt(e, CURLOPT_PROXY, ""); // none, even when the environment names one
        break;
    }
    const QByteArray proxyLogin = FSession->ProxyLogin.toUtf8();
    const QByteArray proxyPassword = FSession->ProxyPassword.toUtf8();
    // ProxyLogin is set at Connect only for the kind with authority, or later by a retry from the
    // credentials hook.
    if (!proxyLogin.isEmpty()) {
        curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, proxyLogin.constData());
        curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, proxyPassword.constData());
        curl_easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST);
    }

    // The request line carries the verb as given.
    if (body) {
        // POSTFIELDS makes the method POST; any other verb is forced as a custom method carrying
        // the same body.
        FBody = *body;
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(FBody.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, FBody.constData());
        if (FVerb != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, FVerb.constData());
    } else if (FVerb == "HEAD") {
        // NOBODY keeps libcurl from waiting for a body that a HEAD answer never has.
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        // HTTPGET clears any earlier body setting; a bodyless verb such as PROPFIND goes out as a
        // custom method on that GET setup.
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        if (FVerb != "GET")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, FVerb.constData());
    }

    // Our header lines in the order they were added, then what bypasses caches; the
    // headers libcurl would add on its own (Accept, Expect, a form Content-Type) are
    // left out, so that only what the caller asked for is sent.
    QList<QByteArray> lines = FHeaders;
    // Case-insensitive check of a header name against the lines collected so far.
    auto has = [&](const QByteArray &name) {
        return std::any_of(lines.cbegin(), lines.cend(),
                           [&](const QByteArray &l) { return HeaderName(l) == name; });
    };
    // Cache headers are added only when the caller did not set its own.
    if (FFlags & INTERNET_FLAG_RELOAD) {
        if (!has("cache-control"))
            lines << "Cache-Control: no-cache";
        if (!has("pragma"))
            lines << "Pragma: no-cache";
    }
    // A "Name:" line with nothing after the colon stops libcurl sending its own header of that
    // name; when the caller gave one, the caller's line is sent instead.
    for (const char *name : {"Accept", "Expect", "Content-Type", "Proxy-Connection"}) {
        if (!has(QByteArray(name).toLower()))
            lines << QByteArray(name) + ':';
    }
    // curl_slist_append copies each string into the list.
    for (const QByteArray &line : lines)
        FHeaderList = curl_slist_append(FHeaderList, line.constData());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, FHeaderList);

    // Marked before the handle is added, so header queries and AddHeaderToRequest treat the
    // request as sent even if adding fails.
    FSent = true;
    const CURLMcode added = curl_multi_add_handle(FMulti, e);
    if (added != CURLM_OK)
        RaiseWinInet(CURLE_FAILED_INIT, curl_multi_strerror(added));
    // Waits until the first body bytes arrive or the transfer ends; a bodyless answer, such as one
    // to HEAD, ends here with FDone.
    while (!FDone && !FBodyStarted)
        Pump();
    // A connect failure always becomes the fixed message, the libcurl exception being raised only
    // to be replaced; other errors raise here only when no body came, otherwise Read raises them
    // after the buffered bytes.
    if (FDone && FResult != CURLE_OK) {
        if (IsConnectFailure(FResult)) {
            try {
                RaiseTransferError();
            } catch (...) {
                throw ExceptionEx(ConnectFailedText);
            }
        }
        if (!FBodyStarted)
            RaiseTransferError();
    }
}

void TInternetRequest::Pump()
{
    int running = 0;
    // Runs whatever work is ready without blocking; a multi-level error is reported as a receive
    // error.
    const CURLMcode mc = curl_multi_perform(FMulti, &running);
    if (mc != CURLM_OK)
        RaiseWinInet(CURLE_RECV_ERROR, curl_multi_strerror(mc));
    int left = 0;
    // Drains every completion message; the multi handle holds only this request's easy handle, and
    // only its message counts.
    while (CURLMsg *msg = curl_multi_info_read(FMulti, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == FEasy) {
            FDone = true;
            FResult = msg->data.result;
        }
    }
    // Waits up to 1000 ms for socket activity while the head is awaited, or while the body runs
    // with nothing buffered and no pause; with data pending or a paused transfer it returns at
    // once so Read can go on.
    if (!FDone && !FBodyStarted)
        curl_multi_poll(FMulti, nullptr, 0, 1000, nullptr);
    else if (!FDone && Pending() == 0 && !FPaused)
        curl_multi_poll(FMulti, nullptr, 0, 1000, nullptr);
}

void TInternetRequest::RaiseTransferError()
{
    RaiseWinInet(FResult, FError);
}

int64_t TInternetRequest::Read(void *buffer, int64_t count)
{
    if (!FSent || count <= 0)
        return 0;
    // Loops until bytes are buffered or the transfer is done; a paused transfer is resumed first,
    // and libcurl may deliver the held chunk inside curl_easy_pause itself, in which case no pump
    // is needed.
    while (Pending() == 0 && !FDone) {
        if (FPaused) {
            FPaused = false;
            curl_easy_pause(FEasy, CURLPAUSE_CONT);
            if (Pending() > 0)
                break;
        }
        Pump();
    }
    // With nothing left, a failed transfer raises now, after every byte received before the
    // failure was handed out; a completed one reports the end with 0.
    if (Pending() == 0) {
        if (FResult != CURLE_OK)
            RaiseTransferError();
        return 0;
    }
    const qsizetype n = static_cast<qsizetype>(std::min<int64_t>(count, Pending()));
    std::memcpy(buffer, FBuffer.constData() + FBufferPos, static_cast<size_t>(n));
    FBufferPos += n;
    // A fully consumed buffer is emptied instead of compacted.
    if (FBufferPos == FBuffer.size()) {
        FBuffer.resize(0);
        FBufferPos = 0;
    }
    FPosition += n;
    return n;
}

// ---------------------------------------------------------------------------------------
// Queries on a request

QString QueryInfoString(HINTERNET request, uint32_t infoLevel)
{
    // Answered only after Send, when the callbacks have filled status and headers.
    if (!request || !request->Sent())
        RaiseWinInet(CURLE_BAD_FUNCTION_ARGUMENT, "the request has not been sent");
    const bool forRequest = infoLevel & HTTP_QUERY_FLAG_REQUEST_HEADERS;
    // The request-headers flag is masked off before choosing the level; only the raw-headers level
    // uses it, the status levels ignore it.
    switch (infoLevel & ~HTTP_QUERY_FLAG_REQUEST_HEADERS) {
    case HTTP_QUERY_STATUS_CODE:
        return QString::number(request->StatusCode());
    case HTTP_QUERY_STATUS_TEXT:
        return request->StatusText();
    case HTTP_QUERY_RAW_HEADERS_CRLF:
        // Latin-1 keeps each header byte as one character.
        return QString::fromLatin1(forRequest ? request->RequestHeaders()
                                              : request->ResponseHeaders());
    default:
        // RaiseWinInet never returns, so no return is needed after the switch.
        RaiseWinInet(CURLE_BAD_FUNCTION_ARGUMENT, "unknown information level");
    }
}

int GetStatusCode(HINTERNET request)
{
    // Parses the number that QueryInfoString produces from the status line; a status line without
    // a code gives 0.
    return QueryInfoString(request, HTTP_QUERY_STATUS_CODE).toInt();
}

QString GetStatusText(HINTERNET request)
{
    return QueryInfoString(request, HTTP_QUERY_STATUS_TEXT);
}

void CheckStatusCode(HINTERNET request)
{
    const int code = GetStatusCode(request);
    // Any status from 400 up raises with code and text; 1xx to 3xx pass.
    if (code > 399)
        throw EHttpStatusException(code, GetStatusText(request));
}

// ---------------------------------------------------------------------------------------
// Connection

void TWinInetProxySettings::Assign(const TWinInetProxySettings &source)
{
    // All five fields are copied, credentials included, whatever the kind.
    FLogin = source.FLogin;
    FPassword = source.FPassword;
    FHost = source.FHost;
    FPort = source.FPort;
    FKind = source.FKind;
}

TWinInetConnection::TWinInetConnection() : FProxySettings(std::make_unique<TWinInetProxySettings>())
{ }

TWinInetConnection::~TWinInetConnection()
{
    // Drops this object's hold on the session; requests still holding it keep it alive until they
    // go.
    Disconnect();
}

void TWinInetConnection::Connect()
{
    // The new session is installed only after every step below succeeds.
    auto session = std::make_shared<TInternetSession>();
    try {
        if (!session->FShare)
            RaiseWinInet(CURLE_OUT_OF_MEMORY, nullptr);
        QString server = FHost;
        const qsizetype scheme = server.indexOf(QStringLiteral("://"));
        if (scheme >= 0) {
            if (server.left(scheme).compare(u"https", Qt::CaseInsensitive) == 0)
                FSecure = true;
            server = server.mid(scheme + 3);
        }
        if (server.isEmpty())
            RaiseWinInet(CURLE_URL_MALFORMAT, "no server name");
        session->Secure = FSecure;
        session->Server = server;
        session->Port = FPort;
        session->Login = FLogin;
        session->Password = FPassword;
        session->Proxy.Assign(*FProxySettings);
        // Proxy credentials are copied only for the kind with authority; other kinds start without
        // and can get them from the credentials hook.
        if (FProxySettings->Kind() == TWinInetProxyKind::pkUserSettingsWithAuthority) {
            session->ProxyLogin = FProxySettings->Login();
            session->ProxyPassword = FProxySettings->Password();
        }
    } catch (...) {
        // Any failure also drops the previous session and reports only the fixed connect message.
        Disconnect();
        throw ExceptionEx(ConnectFailedText);
    }
    // Requests made on the old session keep it; later ones use this one.
    FSession = std::move(session);
}

void TWinInetConnection::Disconnect()
{
    FSession.reset();
}

// ---------------------------------------------------------------------------------------
// Streams

int64_t TWinInetStream::Read(void *buffer, int64_t count)
{
    // Without a handle the stream is always at its end.
    return FHandle ? FHandle->Read(buffer, count) : 0;
}

int64_t TWinInetStream::Write(const void *, int64_t)
{
    // Always raises: an answer stream is only read.
    throw EStreamError(QStringLiteral("В поток ответа сервера нельзя писать"));
}

int64_t TWinInetStream::Seek(int64_t offset, TSeekOrigin origin)
{
    const int64_t position = FHandle ? FHandle->Position() : 0;
    // Forward-only: the stream moves by reading and discarding; soEnd leaves target at -1, below
    // any position, so it raises like a backward seek.
    int64_t target = -1;
    if (origin == TSeekOrigin::soBeginning)
        target = offset;
    else if (origin == TSeekOrigin::soCurrent)
        target = position + offset;
    if (target < position)
        throw EStreamError(QStringLiteral("Поток ответа сервера читается только вперёд"));
    char skip[CopyChunk];
    int64_t now = position;
    // Reading stops at the end of the body, so the returned position can fall short: seeking to
    // 10000 in a 6000-byte body returns 6000.
    while (now < target) {
        const int64_t n = Read(skip, std::min<int64_t>(CopyChunk, target - now));
        if (n == 0)
            break;
        now += n;
    }
    return now;
}

int64_t TWinInetStream::Size()
{
    // -1 without a handle or when the answer's length is unknown.
    return FHandle ? FHandle->ContentLength() : -1;
}

// Copies at most maxBytes in 4096-byte steps; the count returned is smaller only when the body
// ends first.
int TWinInetStream::CopyWhileReadableTo(TStream &dest, int maxBytes)
{
    char buffer[CopyChunk];
    int total = 0;
    while (total < maxBytes) {
        const int64_t n = Read(buffer, std::min(CopyChunk, maxBytes - total));
        if (n == 0)
            break;
        dest.WriteBuffer(buffer, n);
        total += static_cast<int>(n);
    }
    return total;
}

// Copies until Read returns 0; a transfer error raises from Read after the bytes received before
// it reached dest.
int64_t TWinInetStream::CopyAllTo(TStream &dest)
{
    char buffer[CopyChunk];
    int64_t total = 0;
    for (;;) {
        const int64_t n = Read(buffer, CopyChunk);
        if (n == 0)
            return total;
        dest.WriteBuffer(buffer, n);
        total += n;
    }
}

void TWinInetStream::SaveToFile(const QString &destFilename, bool canOverride)
{
    // Without canOverride an existing file raises before any byte is read; with it, fmCreate
    // truncates the file.
    if (!canOverride && QFileInfo::exists(destFilename))
        throw Exception(QStringLiteral("Файл \"%1\" уже существует").arg(destFilename));
    TFileStream file(destFilename, fmCreate);
    CopyAllTo(file);
}

QByteArray TWinInetStream::ToBytes()
{
    TBytesStream bytes;
    CopyAllTo(bytes);
    return bytes.Bytes();
}

TWinInetHTTPStream::TWinInetHTTPStream(TWinInetHTTP &http, const QString &path, bool disableCache)
    : TWinInetStream(nullptr)
{
    if (!http.Connected())
        RaiseWinInet(CURLE_FAILED_INIT, "not connected");
    // A GET whose disableCache maps to the reload flag, which makes Send add no-cache headers.
    auto request = std::make_shared<TInternetRequest>(
        http.ConnectHandle(), path, QStringLiteral("GET"), disableCache ? INTERNET_FLAG_RELOAD : 0);
    // Fixed header lines for every stream; they must go in before Send, as AddHeaderToRequest
    // refuses them afterwards.
    for (const char *header :
         {"Accept: */*", "Proxy-Connection: Keep-Alive", "Accept-Language: ru",
          "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR "
          "2.0.50727)"})
        AddHeaderToRequest(request.get(), QString::fromLatin1(header));
    // Send waits for the head, so status and headers can be queried as soon as the constructor
    // returns.
    request->Send(nullptr);
    // The stream owns the request and reads through the raw pointer FHandle.
    FOwned = std::move(request);
    FHandle = FOwned.get();
}

TWinInetHTTPStream::~TWinInetHTTPStream() = default;

// Checks one header line before it is stored; a same-named line replaces the earlier one.
void TWinInetHTTPStream::AddHeaderToRequest(HINTERNET request, const QString &header)
{
    if (!request || request->Sent())
        RaiseWinInet(CURLE_BAD_FUNCTION_ARGUMENT, "the request has been sent already");
    QByteArray line = header.toUtf8();
    // Trailing CR and LF are dropped, so "X: 1\r\n" is accepted as "X: 1".
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    // A line break inside would let a value start a header of its own.
    if (line.contains('\n') || line.contains('\r') || !line.contains(':'))
        RaiseWinInet(CURLE_BAD_FUNCTION_ARGUMENT, "invalid header line");
    request->AddHeader(line);
}

QString TWinInetHTTPStream::GetHeaders(HINTERNET request, bool forRequest)
{
    const QString headers = QueryInfoString(
        request, HTTP_QUERY_RAW_HEADERS_CRLF | (forRequest ? HTTP_QUERY_FLAG_REQUEST_HEADERS : 0));
    // Drops only the last character of the raw block; an empty block stays empty.
    return headers.isEmpty() ? headers : headers.chopped(1);
}

QString TWinInetHTTPStream::GetFilename()
{
    // The first Content-Disposition line holding "filename=" gives the text after it, cut at the
    // first space and trimmed: "attachment; filename=report.pdf" gives "report.pdf". Quotes are
    // left for the caller.
    const QStringList lines = GetHeaders(FHandle, false).split(QStringLiteral("\r\n"));
    for (const QString &line : lines) {
        if (!line.startsWith(QStringLiteral("Content-Disposition:"), Qt::CaseInsensitive))
            continue;
        const qsizetype at = line.indexOf(QStringLiteral("filename="));
        if (at < 0)
            continue;
        QString name = line.mid(at + 9);
        const qsizetype space = name.indexOf(u' ');
        if (space >= 0)
            name.truncate(space);
        return name.trimmed();
    }
    return QString();
}

// ---------------------------------------------------------------------------------------
// HTTP connection

namespace {

// Host, port and https of the server of uri.
void ConnectTo(TWinInetHTTP &http, const TUri &uri)
{
    // The protocol is compared as given, so only lower-case "https" selects TLS and port 443.
    http.SetSecure(uri.Protocol() == u"https");
    http.SetHost(uri.Host());
    // The uri's own port when it has one, otherwise 443 or 80.
    http.SetPort(uri.PortOrDefault(http.Secure() ? 443 : 80));
}

} // namespace

TWinInetHTTP::TWinInetHTTP()
{
    // Plain HTTP port until ConnectTo or a caller sets another.
    SetPort(80);
}

std::unique_ptr<TWinInetHTTPStream> TWinInetHTTP::OpenStream(const TUri &uri)
{
    const QString protocol = uri.Protocol().toLower();
    // An address without a scheme is accepted as http.
    if (!protocol.isEmpty() && protocol != u"http" && protocol != u"https")
        throw EInvalidUriException(QStringLiteral("Допустим только http-протокол.\r\n")
                                   + uri.SourceUri());
    // Connect builds a new session for the uri's host and port, and the path is then opened on it.
    ConnectTo(*this, uri);
    Connect();
    return OpenStream(uri.Path());
}

std::unique_ptr<TWinInetHTTPStream> TWinInetHTTP::OpenStream(const QString &path)
{
    // Always opened with caching disabled.
    return std::make_unique<TWinInetHTTPStream>(*this, path, true);
}

void TWinInetHTTP::DownloadFile(const QString &sourcePath, TStream &destStream)
{
    auto stream = OpenStream(sourcePath);
    // The status is checked before any byte is copied, so an error page never reaches destStream.
    CheckStatusCode(stream->Handle());
    stream->CopyAllTo(destStream);
}

void TWinInetHTTP::DownloadFile(const QString &sourcePath, const QString &destFilename)
{
    // fmCreate creates or truncates the file before the request is made, so a failed download
    // leaves it empty.
    TFileStream file(destFilename, fmCreate);
    DownloadFile(sourcePath, file);
}

namespace {

// The name a file may be saved under, from a name that a server (or an address) offers:
// its last path component without surrounding quotes; empty when nothing usable is left
// ("", ".", ".." or a control character), so a server can never name a place outside
// the folder, nor a name that forges a line where it is shown.
QString SafeDownloadName(const QString &offered)
{
    QString name = offered;
    name = name.mid(std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\')) + 1).trimmed();
    if (name.startsWith(u'"'))
        name.remove(0, 1);
    if (name.endsWith(u'"'))
        name.chop(1);
    if (name == u"." || name == u"..")
        return QString();
    for (const QChar c : name) {
        // Any C0 control character or DEL rejects the whole name.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QString();
    }
    return name;
}

} // namespace

void TWinInetHTTP::DownloadWithPreferableFilename(const QString &sourcePath,
                                                  const QString &destPath,
                                                  const QString &defaultFilename)
{
    auto stream = OpenStream(sourcePath);
    CheckStatusCode(stream->Handle());
    // Names are tried in order: the server's Content-Disposition, then defaultFilename, then the
    // last segment of sourcePath, each filtered the same way; if all three come out empty, it
    // raises.
    QString name = SafeDownloadName(stream->GetFilename());
    if (name.isEmpty())
        name = SafeDownloadName(defaultFilename);
    if (name.isEmpty())
        name = SafeDownloadName(ExtractUriFileName(sourcePath));
    if (name.isEmpty())
        throw Exception(QStringLiteral("Не удалось определить имя файла для \"") + sourcePath
                        + u'"');
    // Created exclusively: an existing file, or a link put in its place, is never
    // written over or through.
    const QString target = IncludeTrailingPathDelimiter(destPath) + name;
    TPlatformFile file;
    // CreateNew fails on an existing file; errno is read at once, before other calls can change
    // it.
    if (!file.CreateNew(target)) {
        const int err = errno;
        throw EFCreateError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(target, SysErrorMessage(err)));
    }
    try {
        char buffer[CopyChunk];
        for (;;) {
            const int64_t n = stream->Read(buffer, CopyChunk);
            if (n == 0)
                break;
            // A short write raises with the system's message, which the catch below turns into
            // removing the file.
            if (!file.WriteAll(buffer, quint64(n))) {
                const int err = errno;
                throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2")
                                      .arg(target, SysErrorMessage(err)));
            }
        }
    } catch (...) {
        // A body cut short leaves no half file behind.
        file.Close();
        QFile::remove(target);
        throw;
    }
}

void TWinInetHTTP::Download(const QString &url, TStream &destStream)
{
    // Each call connects on its own new HTTP object, without a login.
    TWinInetHTTP http;
    const TUri uri(url);
    ConnectTo(http, uri);
    http.Connect();
    http.DownloadFile(uri.Path(), destStream);
}

void TWinInetHTTP::Download(const QString &url, const QString &destFilename)
{
    TFileStream file(destFilename, fmCreate);
    Download(url, file);
}

QByteArray TWinInetHTTP::SendData(const QString &url, const QString &verb, const QByteArray &data,
                                  const QString &userName, const QString &password)
{
    // Wraps the bytes in a stream and delegates.
    TBytesStream stream(data);
    return SendData(url, verb, &stream, userName, password);
}

QByteArray TWinInetHTTP::SendData(const QString &url, const QString &verb, TStream *data,
                                  const QString &userName, const QString &password)
{
    TWinInetHTTP http;
    const TUri uri(url);
    // An explicit user name wins together with the given password; otherwise both come from the
    // URL.
    http.SetLogin(userName.isEmpty() ? uri.UserName() : userName);
    http.SetPassword(userName.isEmpty() ? uri.Password() : password);
    ConnectTo(http, uri);
    http.Connect();
    TWinInetHTTPRequest request(http, uri.Path(), verb, 0u);
    if (data)
        request.RequestStream().CopyFrom(*data, 0);
    // Statuses from 400 up raise here, before the body is read.
    auto response = request.GetResponse(true);
    return response->ResponseStream().ToBytes();
}

// ---------------------------------------------------------------------------------------
// Request and response

TWinInetHTTPRequest::TWinInetHTTPRequest(TWinInetHTTP &http, const QString &path,
                                         const QString &verb, uint32_t flags)
    : FHTTP(&http)
{
    if (!http.Connected())
        RaiseWinInet(CURLE_FAILED_INIT, "not connected");
    // Shared with the response made later, so the handle lives as long as either.
    FHandle = std::make_shared<TInternetRequest>(http.ConnectHandle(), path, verb, flags);
}

// rfInternetFlagReload maps to INTERNET_FLAG_RELOAD; without it the flags are 0.
TWinInetHTTPRequest::TWinInetHTTPRequest(TWinInetHTTP &http, const QString &path,
                                         const QString &verb, TWinInetHTTPRequestFlags flags)
    : TWinInetHTTPRequest(
        http, path, verb,
        flags.testFlag(TWinInetHTTPRequestFlag::rfInternetFlagReload) ? INTERNET_FLAG_RELOAD : 0u)
{ }

TWinInetHTTPRequest::~TWinInetHTTPRequest()
{
    // The handle is shared with a living response, which closes it when it goes.
    if (FResponse)
        FResponse->FRequest = nullptr;
}

void TWinInetHTTPRequest::AddHeader(const QString &header)
{
    TWinInetHTTPStream::AddHeaderToRequest(FHandle.get(), header);
}

// Created on first use; after GetResponse it raises, as the body has already gone out.
TMemoryStream &TWinInetHTTPRequest::RequestStream()
{
    if (FGetResponseCalled)
        throw EInvalidOperation(
            QStringLiteral("Нельзя писать в RequestStream после вызова GetResponse"));
    if (!FRequestStream)
        FRequestStream = std::make_unique<TMemoryStream>();
    return *FRequestStream;
}

TSharedPtr<TWinInetHTTPResponse> TWinInetHTTPRequest::GetResponse(bool checkStatusCode)
{
    // A request answers only once.
    Assert(!FGetResponseCalled, QString(), QStringLiteral("lib\\Common\\Common.Net.WinInet"), 1151);
    QByteArray body;
    if (FRequestStream) {
        // With a body, Content-Length is set from the stream size and the bytes are copied out;
        // without one, Send gets null and sends no body.
        AddHeader(QStringLiteral("Content-Length: %1").arg(FRequestStream->Size()));
        body = QByteArray(FRequestStream->Memory(), static_cast<qsizetype>(FRequestStream->Size()));
    }
    FHandle->Send(FRequestStream ? &body : nullptr);
    // Response and request point at each other; whichever is destroyed first clears the other's
    // pointer.
    TSharedPtr<TWinInetHTTPResponse> response(new TWinInetHTTPResponse(this, FHandle));
    FResponse = response.Value();
    // Set only after Send returns, so a Send that raises leaves it false.
    FGetResponseCalled = true;
    // On an error status the exception drops the response just made.
    if (checkStatusCode)
        CheckStatusCode(FHandle.get());
    return response;
}

TWinInetHTTPResponse::TWinInetHTTPResponse(TWinInetHTTPRequest *request,
                                           std::shared_ptr<TInternetRequest> handle)
    : FHandle(std::move(handle)),
      FRequest(request),
      FResponseStream(std::make_unique<TWinInetStream>(FHandle.get()))
{ }

TWinInetHTTPResponse::~TWinInetHTTPResponse()
{
    if (FRequest)
        FRequest->FResponse = nullptr;
}

// ---------------------------------------------------------------------------------------
// Credentials

namespace {

TCredentialsHook &HookSlot()
{
    // Process-wide hook in a function-local static; an empty hook means no prompting.
    static TCredentialsHook hook;
    return hook;
}

// Realm of the first challenge header of the wanted kind that has one; the search is
// case-insensitive, but the value is cut from the original line: 'WWW-Authenticate: Digest
// realm="files", nonce="x"' gives "files". Without a closing quote the rest of the line is taken.
QString RealmOf(const QByteArray &headers, bool forProxy)
{
    const QByteArray wanted = forProxy ? "proxy-authenticate" : "www-authenticate";
    for (const QByteArray &raw : headers.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (HeaderName(line) != wanted)
            continue;
        const qsizetype at = line.toLower().indexOf("realm=\"");
        if (at < 0)
            continue;
        const qsizetype start = at + 7;
        const qsizetype end = line.indexOf('"', start);
        return QString::fromUtf8(line.mid(start, end < 0 ? -1 : end - start));
    }
    return QString();
}

} // namespace

void SetCredentialsHook(TCredentialsHook hook)
{
    HookSlot() = std::move(hook);
}

const TCredentialsHook &CredentialsHook()
{
    return HookSlot();
}

bool ShowAuthDialog(HINTERNET request)
{
    // Returns false when there is no hook or no request, true only when the hook asks for a retry.
    const TCredentialsHook &hook = HookSlot();
    if (!hook || !request)
        return false;
    TInternetSession &session = request->Session();
    TCredentialsPrompt prompt;
    prompt.Url = request->Url();
    // 407 means the proxy asked; any other status is taken as the server's challenge.
    prompt.ForProxy = request->StatusCode() == 407;
    prompt.Realm = RealmOf(request->ResponseHeaders(), prompt.ForProxy);
    // The prompt starts with the credentials the session used.
    prompt.Login = prompt.ForProxy ? session.ProxyLogin : session.Login;
    prompt.Password = prompt.ForProxy ? session.ProxyPassword : session.Password;
    switch (hook(prompt)) {
    case TCredentialsAnswer::caRetry:
        // Stored in the shared session, from which Send reads them, so the next request on the
        // same connection carries them.
        if (prompt.ForProxy) {
            session.ProxyLogin = prompt.Login;
            session.ProxyPassword = prompt.Password;
        } else {
            session.Login = prompt.Login;
            session.Password = prompt.Password;
        }
        return true;
    case TCredentialsAnswer::caCancel:
        // Cancel raises EAbort, ending the whole operation instead of returning the failed answer.
        throw EAbort(QStringLiteral("Operation aborted"));
    default:
        // Other answers leave the credentials alone and return false, so the caller keeps the
        // failed answer.
        return false;
    }
}

// ---------------------------------------------------------------------------------------
// Web client

void TWinInetWebClient::SendRequest(const QString &url, const QString &verb, TStream *request,
                                    TStream *response)
{
    const bool absolute =
        url.startsWith(QStringLiteral("http://")) || url.startsWith(QStringLiteral("https://"));
    const TUri uri(absolute ? url : JoinPath(FBaseUrl, url, u'/'));

    TWinInetHTTP http;
    ConnectTo(http, uri);
    // Client credentials override those in the URL, each one on its own.
    http.SetLogin(FLogin.isEmpty() ? uri.UserName() : FLogin);
    http.SetPassword(FPassword.isEmpty() ? uri.Password() : FPassword);
    http.Connect();

    QByteArray body;
    if (request) {
        // The whole request stream is read from its start, whatever its position, once; the bytes
        // are reused for every retry.
        request->SetPosition(0);
        body = request->ReadAll();
    }
    const TWinInetHTTPRequestFlags flags = FForceReload
        ? TWinInetHTTPRequestFlags(TWinInetHTTPRequestFlag::rfInternetFlagReload)
        : TWinInetHTTPRequestFlags();
    std::unique_ptr<TWinInetHTTPRequest> sent;
    TSharedPtr<TWinInetHTTPResponse> answer;
    // One fresh request per round with the same headers and body; only a 401 or 407, with
    // prompting on and a retry from the hook, starts another round.
    for (;;) {
        // The previous answer is released before the next request replaces sent.
        answer = TSharedPtr<TWinInetHTTPResponse>();
        sent = std::make_unique<TWinInetHTTPRequest>(http, uri.PathAndQuery(), verb, flags);
        for (const auto &[name, value] : FHeaders)
            sent->AddHeader(name + QStringLiteral(": ") + value);
        if (request)
            sent->RequestStream().WriteBytes(body);
        answer = sent->GetResponse(false);
        const int status = answer->StatusCode();
        if ((status != 401 && status != 407) || !FLoginPromt || !ShowAuthDialog(sent->Handle()))
            break;
    }

    if (response) {
        // The body is written at the stream's current position, which is then restored, so the
        // caller reads from where the answer begins.
        const int64_t position = response->Position();
        answer->ResponseStream().CopyAllTo(*response);
        response->SetPosition(position);
    }
    // Checked after the body was copied, so an error page still reaches response before the
    // exception.
    if (FShouldCheckStatusCode)
        CheckStatusCode(sent->Handle());
    // Reached only when the check passed or is off.
    FResponseStatusText = GetStatusText(sent->Handle());
    FResponseStatusCode = answer->StatusCode();
}

void TWinInetWebClient::DownloadData(const QString &url, TStream &dest)
{
    SendRequest(url, QStringLiteral("GET"), nullptr, &dest);
}

void TWinInetWebClient::DownloadData(const QString &url, const QString &destFilename)
{
    TFileStream file(destFilename, fmCreate);
    DownloadData(url, file);
}

QByteArray TWinInetWebClient::DownloadData(const QString &url)
{
    TBytesStream bytes;
    DownloadData(url, bytes);
    return bytes.Bytes();
}

QString TWinInetWebClient::DownloadString(const QString &url)
{
    // Decoded as UTF-8 with any leading byte-order mark kept.
    return Utf8Text(DownloadData(url));
}

QString TWinInetWebClient::UploadString(const QString &url, const QString &request)
{
    // The body goes out as UTF-8 in a POST; the answer is decoded the same way as DownloadString.
    TBytesStream body(request.toUtf8());
    TBytesStream answer;
    SendRequest(url, QStringLiteral("POST"), &body, &answer);
    return Utf8Text(answer.Bytes());
}
