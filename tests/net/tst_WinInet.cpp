// The HTTP layer and the web client against servers on 127.0.0.1: a scripted server of
// our own where an answer must be chosen, Apache where a real server is wanted.

#include "Common.Net.WinInet.h"
#include "HttpServers.h"
#include "NetTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>

namespace {

const QByteArray UserAgent =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727)";

// Answers every request with 200 and the body "ok".
void AnswerOk(const TRecordedRequest &, TScriptedConnection &c)
{
    c.Answer(200, "OK", "ok");
}

QByteArray HostLine(const TScriptedHttpServer &server)
{
    return "Host: 127.0.0.1:" + QByteArray::number(server.Port());
}

// The status asked for by the path "/status/<code>/<reason>" with a body naming it.
void AnswerStatusFromPath(const TRecordedRequest &r, TScriptedConnection &c)
{
    const QList<QByteArray> parts = r.RequestLine().split(' ').value(1).split('/');
    const int code = parts.value(2).toInt();
    const QByteArray reason = QByteArray::fromPercentEncoding(parts.value(3));
    c.Answer(code, reason, "page " + QByteArray::number(code));
}

} // namespace

class HttpLayer : public ::testing::Test
{
protected:
    TProxyEnvironment FProxyEnvironment;
};

TEST_F(HttpLayer, OpenStreamSendsTheFixedRequest)
{
    TScriptedHttpServer server(AnswerOk);
    TWinInetHTTP http;
    auto stream = http.OpenStream(TUri(server.Url(u"/dir/a%20b.txt?q=1"_qs)));
    EXPECT_EQ(stream->ToBytes(), QByteArray("ok"));
    ASSERT_EQ(server.RequestCount(), 1);
    const TRecordedRequest r = server.Requests().first();
    // The query is not sent; headers come in the order the stream adds them, then what
    // bypasses caches on the way.
    EXPECT_EQ(r.RequestLine(), QByteArray("GET /dir/a%20b.txt HTTP/1.1"));
    EXPECT_EQ(r.HeaderLines(),
              (QList<QByteArray> {HostLine(server), "Accept: */*", "Proxy-Connection: Keep-Alive",
                                  "Accept-Language: ru", UserAgent, "Cache-Control: no-cache",
                                  "Pragma: no-cache"}));
    EXPECT_TRUE(r.body.isEmpty());
    // The request as sent is what the layer reports for it.
    EXPECT_TRUE(TWinInetHTTPStream::GetHeaders(stream->Handle(), true)
                    .startsWith(u"GET /dir/a%20b.txt HTTP/1.1\r\n"_qs));
}

TEST_F(HttpLayer, RequestHeadersBodyAndContentLength)
{
    TScriptedHttpServer server(AnswerOk);
    TWinInetHTTP http;
    http.SetHost(u"http://127.0.0.1"_qs); // the scheme prefix is dropped
    http.SetPort(server.Port());
    http.Connect();
    {
        TWinInetHTTPRequest request(http, u"a/b?x=1"_qs, u"PROPFIND"_qs,
                                    TWinInetHTTPRequestFlags());
        request.AddHeader(u"Depth: 1"_qs);
        request.AddHeader(u"X-Two: 2"_qs);
        request.AddHeader(u"depth: 0"_qs); // replaces the first in its place
        auto response = request.GetResponse(true);
        EXPECT_EQ(response->StatusCode(), 200);
    }
    {
        TWinInetHTTPRequest request(http, u"/post"_qs, u"POST"_qs,
                                    TWinInetHTTPRequestFlag::rfInternetFlagReload);
        request.AddHeader(u"A: b"_qs);
        request.RequestStream().WriteBytes("abc");
        request.GetResponse(false);
    }
    {
        TWinInetHTTPRequest request(http, u"/empty"_qs, u"PUT"_qs, 0u);
        request.RequestStream(); // touched, left empty
        request.GetResponse(false);
    }
    const QList<TRecordedRequest> rs = server.Requests();
    ASSERT_EQ(rs.size(), 3);
    EXPECT_EQ(rs[0].RequestLine(), QByteArray("PROPFIND /a/b?x=1 HTTP/1.1"));
    EXPECT_EQ(rs[0].HeaderLines(), (QList<QByteArray> {HostLine(server), "depth: 0", "X-Two: 2"}));
    EXPECT_EQ(rs[1].RequestLine(), QByteArray("POST /post HTTP/1.1"));
    EXPECT_EQ(rs[1].HeaderLines(),
              (QList<QByteArray> {HostLine(server), "A: b", "Content-Length: 3",
                                  "Cache-Control: no-cache", "Pragma: no-cache"}));
    EXPECT_EQ(rs[1].body, QByteArray("abc"));
    EXPECT_EQ(rs[2].RequestLine(), QByteArray("PUT /empty HTTP/1.1"));
    EXPECT_EQ(rs[2].HeaderLines(), (QList<QByteArray> {HostLine(server), "Content-Length: 0"}));
}

TEST_F(HttpLayer, ARequestAnswersOnce)
{
    TScriptedHttpServer server(AnswerOk);
    TWinInetHTTP http;
    http.SetHost(u"127.0.0.1"_qs);
    http.SetPort(server.Port());
    http.Connect();
    TWinInetHTTPRequest request(http, u"/"_qs, u"GET"_qs, 0u);
    auto response = request.GetResponse(false);
    try {
        request.GetResponse(false);
        FAIL() << "a second GetResponse was accepted";
    } catch (const EAssertionFailed &e) {
        EXPECT_EQ(e.Message(),
                  u"Assertion failure (lib\\Common\\Common.Net.WinInet, line 1151)"_qs);
    }
    try {
        request.RequestStream();
        FAIL() << "RequestStream after GetResponse was accepted";
    } catch (const EInvalidOperation &e) {
        EXPECT_EQ(e.ClassName(), u"EInvalidOperation"_qs);
        EXPECT_EQ(e.Message(), u"Нельзя писать в RequestStream после вызова GetResponse"_qs);
    }
    // The response outlives its request and still reads the body.
    TSharedPtr<TWinInetHTTPResponse> kept = response;
    EXPECT_EQ(kept->ResponseStream().ToBytes(), QByteArray("ok"));
}

TEST_F(HttpLayer, StatusCheckAbove399)
{
    TScriptedHttpServer server(AnswerStatusFromPath);
    struct Case
    {
        int code;
        QString reason;
        bool raises;
    };
    const Case cases[] = {{200, u"OK"_qs, false},       {302, u"Found"_qs, false},
                          {399, u"Odd"_qs, false},      {400, u"Bad Request"_qs, true},
                          {404, u"Not Found"_qs, true}, {503, u"Service Unavailable"_qs, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        TWinInetHTTP http;
        auto stream =
            http.OpenStream(TUri(server.Url(QStringLiteral("/status/%1/").arg(c.code)
                                            + QString(QUrl::toPercentEncoding(c.reason)))));
        EXPECT_EQ(GetStatusCode(stream->Handle()), c.code);
        EXPECT_EQ(GetStatusText(stream->Handle()), c.reason);
        if (!c.raises) {
            EXPECT_NO_THROW(CheckStatusCode(stream->Handle()));
            continue;
        }
        try {
            CheckStatusCode(stream->Handle());
            ADD_FAILURE() << "no exception";
        } catch (const EHttpStatusException &e) {
            EXPECT_EQ(e.StatusCode(), c.code);
            EXPECT_EQ(e.StatusMessage(), c.reason);
            EXPECT_EQ(e.Message(), QString::number(c.code) + QStringLiteral(": ") + c.reason);
        }
    }
}

TEST_F(HttpLayer, CopyWhileReadableToReadsInChunksOf4096)
{
    const QByteArray body(10000, 'x');
    TScriptedHttpServer server(
        [&](const TRecordedRequest &, TScriptedConnection &c) { c.Answer(200, "OK", body); });
    TWinInetHTTP http;
    auto stream = http.OpenStream(TUri(server.Url(u"/big"_qs)));
    TRecordingStream dest;
    EXPECT_EQ(stream->CopyWhileReadableTo(dest, 5000), 5000);
    EXPECT_EQ(dest.Writes, (QList<int64_t> {4096, 904}));
    EXPECT_EQ(stream->Position(), 5000);
    // The rest is still there to read.
    EXPECT_EQ(stream->ToBytes().size(), 5000);
}

TEST_F(HttpLayer, GetFilenameFromContentDisposition)
{
    struct Case
    {
        QByteArray header;
        QString name;
    };
    const Case cases[] = {
        {"Content-Disposition: attachment; filename=report.xml", u"report.xml"_qs},
        {"Content-Disposition: attachment; filename=\"a b.xml\"", u"\"a"_qs},
        {"content-disposition: inline; filename=x.txt", u"x.txt"_qs},
        {"Content-Disposition: attachment; FILENAME=no.txt", QString()},
        {"Content-Disposition: attachment", QString()},
        {"X-Other: filename=no.txt", QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header.toStdString());
        TScriptedHttpServer server([&](const TRecordedRequest &, TScriptedConnection &conn) {
            conn.Answer(200, "OK", "body", {c.header});
        });
        TWinInetHTTP http;
        auto stream = http.OpenStream(TUri(server.Url(u"/f"_qs)));
        EXPECT_EQ(stream->GetFilename(), c.name);
    }
}

TEST_F(HttpLayer, DownloadWithPreferableFilenameAndSaveToFile)
{
    TScriptedHttpServer server([](const TRecordedRequest &r, TScriptedConnection &c) {
        if (r.RequestLine().contains("/named"))
            c.Answer(200, "OK", "named", {"Content-Disposition: attachment; filename=server.txt"});
        else if (r.RequestLine().contains("/missing"))
            c.Answer(404, "Not Found", "none");
        else
            c.Answer(200, "OK", "plain");
    });
    QTemporaryDir dir;
    auto read = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    TWinInetHTTP http;
    http.SetHost(u"127.0.0.1"_qs);
    http.SetPort(server.Port());
    http.Connect();
    http.DownloadWithPreferableFilename(u"/named"_qs, dir.path(), u"default.txt"_qs);
    EXPECT_EQ(read(dir.filePath(u"server.txt"_qs)), QByteArray("named"));
    http.DownloadWithPreferableFilename(u"/plain"_qs, dir.path() + u'/', u"default.txt"_qs);
    EXPECT_EQ(read(dir.filePath(u"default.txt"_qs)), QByteArray("plain"));
    http.DownloadWithPreferableFilename(u"/x/last.bin"_qs, dir.path(), QString());
    EXPECT_EQ(read(dir.filePath(u"last.bin"_qs)), QByteArray("plain"));
    EXPECT_THROW(http.DownloadWithPreferableFilename(u"/missing"_qs, dir.path(), u"m"_qs),
                 EHttpStatusException);
    EXPECT_FALSE(QFile::exists(dir.filePath(u"m"_qs)));

    // SaveToFile refuses to replace a file unless allowed, and writes nothing then.
    const QString target = dir.filePath(u"server.txt"_qs);
    auto stream = http.OpenStream(u"/plain"_qs);
    try {
        stream->SaveToFile(target, false);
        ADD_FAILURE() << "an existing file was replaced";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Файл \"%1\" уже существует").arg(target));
    }
    EXPECT_EQ(read(target), QByteArray("named"));
    stream->SaveToFile(target, true);
    EXPECT_EQ(read(target), QByteArray("plain"));

    // Download and SendData make their own connections; SendData checks the status.
    TBytesStream dest;
    TWinInetHTTP::Download(server.Url(u"/plain?ignored=1"_qs), dest);
    EXPECT_EQ(dest.Bytes(), QByteArray("plain"));
    EXPECT_EQ(TWinInetHTTP::SendData(server.Url(u"/named"_qs), u"POST"_qs, QByteArray("d"),
                                     QString(), QString()),
              QByteArray("named"));
    EXPECT_EQ(server.Requests().last().body, QByteArray("d"));
    EXPECT_THROW(TWinInetHTTP::SendData(server.Url(u"/missing"_qs), u"POST"_qs, QByteArray(),
                                        QString(), QString()),
                 EHttpStatusException);
}

TEST_F(HttpLayer, AServersFileNameCannotLeaveTheFolderOrReplaceAFile)
{
    const struct
    {
        QByteArray header; // the value of Content-Disposition
        QString saved; // the name the body is saved under in the folder
    } cases[] = {
        {"attachment; filename=../escaped.txt", u"escaped.txt"_qs},
        {"attachment; filename=/tmp/absolute.txt", u"absolute.txt"_qs},
        {"attachment; filename=..\\..\\windows.txt", u"windows.txt"_qs},
        {"attachment; filename=\"../quoted.txt\"", u"quoted.txt"_qs},
        {"attachment; filename=sub/../..", u"default.txt"_qs},
        {"attachment; filename=.", u"default.txt"_qs},
        {"attachment; filename=", u"default.txt"_qs},
        {"attachment; filename=bad\x01name.txt", u"default.txt"_qs},
        {"attachment; filename=bad\x1B[2Jname.txt", u"default.txt"_qs},
        {"attachment; filename=report%1.xml", u"report%1.xml"_qs},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header.toStdString());
        TScriptedHttpServer server([&](const TRecordedRequest &, TScriptedConnection &conn) {
            conn.Answer(200, "OK", "body", {"Content-Disposition: " + c.header});
        });
        QTemporaryDir root;
        const QString folder = root.filePath(u"downloads"_qs);
        ASSERT_TRUE(QDir().mkpath(folder));
        TWinInetHTTP http;
        http.SetHost(u"127.0.0.1"_qs);
        http.SetPort(server.Port());
        http.Connect();
        http.DownloadWithPreferableFilename(u"/x/../address.bin"_qs, folder, u"default.txt"_qs);
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList {c.saved});
        EXPECT_EQ(
            QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList {u"downloads"_qs});
        QFile saved(folder + u'/' + c.saved);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), QByteArray("body"));
        // Without a usable default the address's own name is taken.
        if (c.saved == u"default.txt") {
            http.DownloadWithPreferableFilename(u"/x/address.bin"_qs, folder, u".."_qs);
            EXPECT_TRUE(QFile::exists(folder + u"/address.bin"_qs));
        }
    }

    TScriptedHttpServer server([](const TRecordedRequest &r, TScriptedConnection &conn) {
        if (r.RequestLine().contains("/cut"))
            conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n"
                      "Content-Disposition: attachment; filename=cut.bin\r\n\r\npartial");
        else
            conn.Answer(200, "OK", "new", {"Content-Disposition: attachment; filename=kept.txt"});
    });
    QTemporaryDir folder;
    TWinInetHTTP http;
    http.SetHost(u"127.0.0.1"_qs);
    http.SetPort(server.Port());
    http.Connect();
    // A file of that name, or a link in its place, is neither replaced nor written through.
    const QString kept = folder.filePath(u"kept.txt"_qs);
    QFile existing(kept);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("old");
    existing.close();
    EXPECT_THROW(http.DownloadWithPreferableFilename(u"/a"_qs, folder.path(), QString()),
                 EFCreateError);
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("old"));
    existing.close();
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(u"outside.txt"_qs);
    ASSERT_TRUE(QFile::remove(kept));
    ASSERT_TRUE(QFile::link(outside, kept));
    EXPECT_THROW(http.DownloadWithPreferableFilename(u"/a"_qs, folder.path(), QString()),
                 EFCreateError);
    EXPECT_FALSE(QFileInfo::exists(outside));
    // A body cut short leaves no file.
    EXPECT_THROW(http.DownloadWithPreferableFilename(u"/cut"_qs, folder.path(), QString()),
                 Exception);
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(u"cut.bin"_qs)));
}

TEST_F(HttpLayer, OnlyHttpAndHttpsAreOpened)
{
    TScriptedHttpServer server(AnswerOk);
    for (const QString &text : {u"ftp://srv/x"_qs, u"file://srv/x"_qs}) {
        TWinInetHTTP http;
        try {
            http.OpenStream(TUri(text));
            ADD_FAILURE() << "opened " << text.toStdString();
        } catch (const EInvalidUriException &e) {
            EXPECT_EQ(e.Message(), u"Допустим только http-протокол.\r\n"_qs + text);
        }
        EXPECT_FALSE(http.Connected());
    }
    TWinInetHTTP http;
    auto stream =
        http.OpenStream(TUri(QStringLiteral("HTTP://127.0.0.1:%1/upper").arg(server.Port())));
    EXPECT_EQ(stream->ToBytes(), QByteArray("ok"));
}

TEST_F(HttpLayer, ProxyByKind)
{
    // The proxy asks for credentials until it gets them, then answers itself.
    TScriptedHttpServer proxy([](const TRecordedRequest &r, TScriptedConnection &c) {
        if (r.Header("Proxy-Authorization").isEmpty())
            c.Answer(407, "Proxy Authentication Required", "who?",
                     {"Proxy-Authenticate: Basic realm=\"proxy\""});
        else
            c.Answer(200, "OK", "proxied");
    });
    TScriptedHttpServer origin(
        [](const TRecordedRequest &, TScriptedConnection &c) { c.Answer(200, "OK", "direct"); });
    const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(proxy.Port());

    auto fetch = [&](TWinInetProxyKind kind, const QString &url) {
        TWinInetHTTP http;
        http.ProxySettings().SetKind(kind);
        http.ProxySettings().SetHost(u"127.0.0.1"_qs);
        http.ProxySettings().SetPort(proxy.Port());
        http.ProxySettings().SetLogin(u"pu"_qs);
        http.ProxySettings().SetPassword(u"pp"_qs);
        auto stream = http.OpenStream(TUri(url));
        return std::make_pair(GetStatusCode(stream->Handle()), stream->ToBytes());
    };

    // A named proxy without authority: the request goes there, without credentials.
    auto [status, body] = fetch(TWinInetProxyKind::pkUserSettings, u"http://origin.invalid/x"_qs);
    EXPECT_EQ(status, 407);
    ASSERT_EQ(proxy.RequestCount(), 1);
    EXPECT_EQ(proxy.Requests().last().RequestLine(),
              QByteArray("GET http://origin.invalid/x HTTP/1.1"));
    EXPECT_TRUE(proxy.Requests().last().Header("Proxy-Authorization").isEmpty());

    // With authority: the proxy's credentials go along.
    std::tie(status, body) =
        fetch(TWinInetProxyKind::pkUserSettingsWithAuthority, u"http://origin.invalid/y"_qs);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, QByteArray("proxied"));
    EXPECT_EQ(proxy.Requests().last().Header("Proxy-Authorization"),
              "Basic " + QByteArray("pu:pp").toBase64());

    // The default kind follows the environment; "none" ignores it.
    FProxyEnvironment.Set("http_proxy", proxyUrl);
    const int before = proxy.RequestCount();
    std::tie(status, body) = fetch(TWinInetProxyKind::pkDefault, origin.Url(u"/d"_qs));
    EXPECT_EQ(proxy.RequestCount(), before + 1);
    EXPECT_EQ(proxy.Requests().last().RequestLine(),
              "GET " + origin.Url(u"/d"_qs).toUtf8() + " HTTP/1.1");
    EXPECT_TRUE(proxy.Requests().last().Header("Proxy-Authorization").isEmpty());
    std::tie(status, body) = fetch(TWinInetProxyKind::pkNone, origin.Url(u"/n"_qs));
    EXPECT_EQ(body, QByteArray("direct"));
    EXPECT_EQ(proxy.RequestCount(), before + 1);
    EXPECT_EQ(origin.Requests().last().RequestLine(), QByteArray("GET /n HTTP/1.1"));
}

TEST_F(HttpLayer, HttpsGoesToPort443ByDefault)
{
    // The proxy sees where the tunnel should lead, and refuses it.
    TScriptedHttpServer proxy([](const TRecordedRequest &, TScriptedConnection &c) {
        c.Answer(403, "Forbidden", "no tunnels");
    });
    TWinInetHTTP http;
    http.ProxySettings().SetKind(TWinInetProxyKind::pkUserSettings);
    http.ProxySettings().SetHost(u"127.0.0.1"_qs);
    http.ProxySettings().SetPort(proxy.Port());
    EXPECT_THROW(http.OpenStream(TUri(u"https://origin.invalid/x"_qs)), EWinInetException);
    ASSERT_EQ(proxy.RequestCount(), 1);
    EXPECT_EQ(proxy.Requests().first().RequestLine(),
              QByteArray("CONNECT origin.invalid:443 HTTP/1.1"));
    EXPECT_TRUE(http.Secure());
    EXPECT_EQ(http.Port(), 443);
}

TEST_F(HttpLayer, RedirectionsAreFollowed)
{
    TScriptedHttpServer server([](const TRecordedRequest &r, TScriptedConnection &c) {
        if (r.RequestLine().contains("/old"))
            c.Answer(302, "Found", "moved", {"Location: /new"});
        else
            c.Answer(200, "OK", "here");
    });
    TWinInetWebClient client;
    EXPECT_EQ(client.DownloadString(server.Url(u"/old"_qs)), u"here"_qs);
    EXPECT_EQ(client.ResponseStatusCode(), 200);
    ASSERT_EQ(server.RequestCount(), 2);
    EXPECT_EQ(server.Requests().last().RequestLine(), QByteArray("GET /new HTTP/1.1"));
}

TEST_F(HttpLayer, RefusedConnectionIsAConnectError)
{
    const int port = FreeLoopbackPort();
    TWinInetWebClient client;
    try {
        client.DownloadString(QStringLiteral("http://127.0.0.1:%1/x").arg(port));
        FAIL() << "no exception";
    } catch (const ExceptionEx &e) {
        EXPECT_EQ(e.Message(), u"Ошибка при подключении к серверу"_qs);
        const auto *inner = dynamic_cast<const EWinInetException *>(e.InnerExceptionObject());
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->ErrorCode(), 7); // CURLE_COULDNT_CONNECT
        EXPECT_TRUE(inner->Message().startsWith(u"WinInet error (7): "_qs))
            << inner->Message().toStdString();
        EXPECT_TRUE(e.GetMessageList().contains(u"127.0.0.1"_qs))
            << e.GetMessageList().toStdString();
    }
    EXPECT_EQ(client.ResponseStatusCode(), 0);
}

TEST_F(HttpLayer, TruncatedAndSlowBodies)
{
    TScriptedHttpServer server([](const TRecordedRequest &r, TScriptedConnection &c) {
        if (r.RequestLine().contains("/truncated")) {
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
            return; // the connection closes after ten of the hundred bytes
        }
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
        for (const char *piece : {"01", "23", "45", "67", "89"}) {
            QThread::msleep(60);
            c.Send(piece);
        }
    });
    TWinInetWebClient client;
    EXPECT_EQ(client.DownloadString(server.Url(u"/slow"_qs)), u"0123456789"_qs);
    try {
        client.DownloadData(server.Url(u"/truncated"_qs));
        FAIL() << "a truncated body was accepted";
    } catch (const EWinInetException &e) {
        EXPECT_EQ(e.ErrorCode(), 18); // CURLE_PARTIAL_FILE
        EXPECT_TRUE(e.Message().startsWith(u"WinInet error (18): "_qs))
            << e.Message().toStdString();
    }
}

TEST_F(HttpLayer, AReaderThatStopsReadingStopsTheTransfer)
{
    constexpr qint64 announced = qint64(1) << 30;
    std::atomic<qint64> sent {0};
    std::atomic<bool> gone {false};
    TScriptedHttpServer server([&](const TRecordedRequest &, TScriptedConnection &c) {
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(announced) + "\r\n\r\n");
        const QByteArray chunk(64 * 1024, 'z');
        while (sent < announced && c.Send(chunk))
            sent += chunk.size();
        gone = sent < announced;
    });
    {
        TWinInetHTTP http;
        auto stream = http.OpenStream(TUri(server.Url(u"/endless"_qs)));
        char buffer[10];
        EXPECT_EQ(stream->Read(buffer, 10), 10);
        EXPECT_EQ(stream->Size(), announced);
        QThread::msleep(400);
        const qint64 whileIdle = sent;
        QThread::msleep(300);
        // Nothing moves while nobody reads: what was sent fits the socket buffers and the
        // stream's own bounded buffer.
        EXPECT_EQ(sent.load(), whileIdle);
        EXPECT_LT(whileIdle, 32 * 1024 * 1024);
        // Reading on resumes the transfer.
        TBytesStream sink;
        EXPECT_EQ(stream->CopyWhileReadableTo(sink, 8 * 1024 * 1024), 8 * 1024 * 1024);
    }
    // Closing the stream ends the transfer: the server's next send fails.
    for (int i = 0; i < 100 && !gone; ++i)
        QThread::msleep(20);
    EXPECT_TRUE(gone.load());
}

class WebClient : public HttpLayer
{
};

TEST_F(WebClient, BaseUrlHeadersAndCredentialsFromTheUrl)
{
    TScriptedHttpServer server(AnswerOk);
    const QString base = server.Url(u"/dav/"_qs);
    TWinInetWebClient client;
    client.SetBaseUrl(base);
    client.Headers()[u"A"_qs] = u"b"_qs;
    for (const QString &url : {u"a/b.xml"_qs, u"/a/b.xml"_qs, u"HTTP://srv/x"_qs})
        EXPECT_EQ(client.DownloadString(url), u"ok"_qs);
    client.SetBaseUrl(QString());
    client.DownloadString(server.Url(u"/abs?q=%20"_qs));
    client.SetForceReload(true);
    client.DownloadString(server.Url(u"/fresh"_qs));

    const QList<TRecordedRequest> rs = server.Requests();
    ASSERT_EQ(rs.size(), 5);
    EXPECT_EQ(rs[0].RequestLine(), QByteArray("GET /dav/a/b.xml HTTP/1.1"));
    EXPECT_EQ(rs[1].RequestLine(), QByteArray("GET /dav/a/b.xml HTTP/1.1"));
    // Only "http://" and "https://" as written start an absolute address.
    EXPECT_EQ(rs[2].RequestLine(), QByteArray("GET /dav/HTTP://srv/x HTTP/1.1"));
    EXPECT_EQ(rs[3].RequestLine(), QByteArray("GET /abs?q=%20 HTTP/1.1"));
    for (const TRecordedRequest &r : rs.mid(0, 4))
        EXPECT_EQ(r.HeaderLines(), (QList<QByteArray> {HostLine(server), "A: b"}));
    EXPECT_EQ(rs[4].HeaderLines(),
              (QList<QByteArray> {HostLine(server), "A: b", "Cache-Control: no-cache",
                                  "Pragma: no-cache"}));
    EXPECT_EQ(client.ResponseStatusCode(), 200);
    EXPECT_EQ(client.ResponseStatusText(), u"OK"_qs);
}

TEST_F(WebClient, ResponseStreamKeepsItsPosition)
{
    TScriptedHttpServer server(
        [](const TRecordedRequest &, TScriptedConnection &c) { c.Answer(200, "OK", "BODY"); });
    TBytesStream dest(QByteArray("0123456789"));
    dest.SetPosition(10);
    TWinInetWebClient client;
    client.DownloadData(server.Url(u"/x"_qs), dest);
    EXPECT_EQ(dest.Position(), 10);
    EXPECT_EQ(dest.ReadAll(), QByteArray("BODY"));
    EXPECT_EQ(dest.Bytes(), QByteArray("0123456789BODY"));
}

TEST_F(WebClient, StatusCheckOnAndOff)
{
    TScriptedHttpServer server(AnswerStatusFromPath);
    TWinInetWebClient client;
    client.DownloadData(server.Url(u"/status/200/OK"_qs));
    TBytesStream dest;
    try {
        client.DownloadData(server.Url(u"/status/404/Not%20Found"_qs), dest);
        FAIL() << "no exception";
    } catch (const EHttpStatusException &e) {
        EXPECT_EQ(e.StatusCode(), 404);
        EXPECT_EQ(e.Message(), u"404: Not Found"_qs);
    }
    // The error page was delivered; the status fields tell of the last completed request.
    EXPECT_EQ(dest.Bytes(), QByteArray("page 404"));
    EXPECT_EQ(client.ResponseStatusCode(), 200);
    EXPECT_EQ(client.ResponseStatusText(), u"OK"_qs);

    client.SetShouldCheckStatusCode(false);
    EXPECT_EQ(client.DownloadString(server.Url(u"/status/500/Internal%20Server%20Error"_qs)),
              u"page 500"_qs);
    EXPECT_EQ(client.ResponseStatusCode(), 500);
    EXPECT_EQ(client.ResponseStatusText(), u"Internal Server Error"_qs);
}

TEST_F(WebClient, UploadStringSendsUtf8WithItsLength)
{
    TScriptedHttpServer server([](const TRecordedRequest &r, TScriptedConnection &c) {
        c.Answer(200, "OK", "got " + r.body);
    });
    TWinInetWebClient client;
    EXPECT_EQ(client.UploadString(server.Url(u"/up"_qs), u"ц"_qs), u"got ц"_qs);
    const TRecordedRequest r = server.Requests().first();
    EXPECT_EQ(r.RequestLine(), QByteArray("POST /up HTTP/1.1"));
    EXPECT_EQ(r.HeaderLines(), (QList<QByteArray> {HostLine(server), "Content-Length: 2"}));
    EXPECT_EQ(r.body, QByteArray("\xD1\x86"));

    // A byte-order mark in an answer stays in the text.
    TScriptedHttpServer bom([](const TRecordedRequest &, TScriptedConnection &c) {
        c.Answer(200, "OK", "\xEF\xBB\xBFx");
    });
    EXPECT_EQ(client.DownloadString(bom.Url(u"/"_qs)), QString(QChar(0xFEFF)) + u"x"_qs);
}

class Credentials : public HttpLayer
{
protected:
    void TearDown() override { SetCredentialsHook(nullptr); }

    // Asks for Basic credentials until "user:secret" comes.
    static void Challenge(const TRecordedRequest &r, TScriptedConnection &c)
    {
        if (r.Header("Authorization") == "Basic " + QByteArray("user:secret").toBase64())
            c.Answer(200, "OK", "welcome");
        else
            c.Answer(401, "Unauthorized", "denied", {"WWW-Authenticate: Basic realm=\"Сметы\""});
    }
};

TEST_F(Credentials, FromTheUrlOrTheClient)
{
    TScriptedHttpServer server(Challenge);
    TWinInetWebClient client;
    const QString url = QStringLiteral("http://user:secret@127.0.0.1:%1/p").arg(server.Port());
    EXPECT_EQ(client.DownloadString(url), u"welcome"_qs);
    // The client's own login and password win over the URL's, each on its own.
    client.SetPassword(u"wrong"_qs);
    EXPECT_THROW(client.DownloadString(url), EHttpStatusException);
    client.SetLogin(u"user"_qs);
    client.SetPassword(u"secret"_qs);
    EXPECT_EQ(client.DownloadString(server.Url(u"/p"_qs)), u"welcome"_qs);
}

TEST_F(Credentials, PromptThroughTheHook)
{
    TScriptedHttpServer server(Challenge);
    int asked = 0;
    TCredentialsPrompt seen;
    TCredentialsAnswer answer = TCredentialsAnswer::caRetry;
    SetCredentialsHook([&](TCredentialsPrompt &prompt) {
        ++asked;
        seen = prompt;
        prompt.Login = u"user"_qs;
        prompt.Password = asked == 1 ? u"bad"_qs : u"secret"_qs;
        return answer;
    });
    TWinInetWebClient client;
    client.SetShouldCheckStatusCode(false);

    // Without LoginPromt the hook is not asked.
    client.DownloadString(server.Url(u"/p"_qs));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(client.ResponseStatusCode(), 401);

    // With it, every 401 asks again until the server is satisfied; the body of the request
    // goes again each time.
    client.SetLoginPromt(true);
    TBytesStream body(QByteArray("data"));
    TBytesStream out;
    client.SendRequest(server.Url(u"/p"_qs), u"POST"_qs, &body, &out);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(out.Bytes(), QByteArray("welcome"));
    EXPECT_EQ(seen.Realm, u"Сметы"_qs);
    EXPECT_FALSE(seen.ForProxy);
    EXPECT_EQ(seen.Login, u"user"_qs); // the second prompt shows what went before
    EXPECT_EQ(seen.Url, server.Url(u"/p"_qs));
    for (const TRecordedRequest &r : server.Requests().mid(1))
        EXPECT_EQ(r.body, QByteArray("data"));

    // Keeping the answer returns it; cancelling ends the operation silently.
    asked = 0;
    answer = TCredentialsAnswer::caNoRetry;
    EXPECT_EQ(client.DownloadString(server.Url(u"/p"_qs)), u"denied"_qs);
    EXPECT_EQ(asked, 1);
    answer = TCredentialsAnswer::caCancel;
    client.SetShouldCheckStatusCode(true);
    EXPECT_THROW(client.DownloadString(server.Url(u"/p"_qs)), EAbort);

    // Without a hook nothing is asked and the 401 stands.
    SetCredentialsHook(nullptr);
    client.SetShouldCheckStatusCode(false);
    EXPECT_EQ(client.DownloadString(server.Url(u"/p"_qs)), u"denied"_qs);
}

TEST_F(Credentials, ProxyChallengeThroughTheHook)
{
    TScriptedHttpServer proxy([](const TRecordedRequest &r, TScriptedConnection &c) {
        if (r.Header("Proxy-Authorization") == "Basic " + QByteArray("pu:pp").toBase64())
            c.Answer(200, "OK", "proxied");
        else
            c.Answer(407, "Proxy Authentication Required", "who?",
                     {"Proxy-Authenticate: Basic realm=\"gate\""});
    });
    FProxyEnvironment.Set("http_proxy", "http://127.0.0.1:" + QByteArray::number(proxy.Port()));
    TCredentialsPrompt seen;
    SetCredentialsHook([&](TCredentialsPrompt &prompt) {
        seen = prompt;
        prompt.Login = u"pu"_qs;
        prompt.Password = u"pp"_qs;
        return TCredentialsAnswer::caRetry;
    });
    TWinInetWebClient client;
    client.SetLoginPromt(true);
    EXPECT_EQ(client.DownloadString(u"http://origin.invalid/doc"_qs), u"proxied"_qs);
    EXPECT_TRUE(seen.ForProxy);
    EXPECT_EQ(seen.Realm, u"gate"_qs);
    EXPECT_EQ(proxy.Requests().last().RequestLine(),
              QByteArray("GET http://origin.invalid/doc HTTP/1.1"));
}

// https against Apache with a certificate of an authority the test makes.
class Https : public HttpLayer
{
protected:
    static void SetUpTestSuite()
    {
        FCerts = new TTestCertificates;
        TApacheOptions options;
        options.certFile = FCerts->CertFile();
        options.keyFile = FCerts->KeyFile();
        FServer = new TApacheServer(options);
        FServer->WriteFile(u"hello.txt"_qs, "secure hello");
        FServer->Start();
    }
    static void TearDownTestSuite()
    {
        delete FServer;
        delete FCerts;
    }
    void SetUp() override { ASSERT_TRUE(FServer->Running()) << FServer->ErrorLog().toStdString(); }

    static TTestCertificates *FCerts;
    static TApacheServer *FServer;
};
TTestCertificates *Https::FCerts = nullptr;
TApacheServer *Https::FServer = nullptr;

TEST_F(Https, TrustedCertificateIsServed)
{
    const QByteArray saved = qgetenv("SSL_CERT_FILE");
    qputenv("SSL_CERT_FILE", FCerts->CaFile().toUtf8());
    TWinInetWebClient client;
    EXPECT_EQ(client.DownloadString(FServer->BaseUrl() + u"hello.txt"_qs), u"secure hello"_qs);
    // The same through the address by number, which the certificate names too, and the
    // HTTP layer's own download.
    TBytesStream dest;
    TWinInetHTTP::Download(QStringLiteral("https://127.0.0.1:%1/hello.txt").arg(FServer->Port()),
                           dest);
    EXPECT_EQ(dest.Bytes(), QByteArray("secure hello"));
    if (saved.isNull())
        qunsetenv("SSL_CERT_FILE");
    else
        qputenv("SSL_CERT_FILE", saved);
}

TEST_F(Https, UntrustedCertificateFailsClearly)
{
    // The system's store does not know the test's authority.
    const QByteArray saved = qgetenv("SSL_CERT_FILE");
    qunsetenv("SSL_CERT_FILE");
    TWinInetWebClient client;
    try {
        client.DownloadString(FServer->BaseUrl() + u"hello.txt"_qs);
        ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const EWinInetException &e) {
        EXPECT_EQ(e.ErrorCode(), 60); // CURLE_PEER_FAILED_VERIFICATION
        EXPECT_TRUE(e.Message().contains(u"certificate"_qs, Qt::CaseInsensitive))
            << e.Message().toStdString();
    }
    EXPECT_EQ(client.ResponseStatusCode(), 0);
    if (!saved.isNull())
        qputenv("SSL_CERT_FILE", saved);
}
