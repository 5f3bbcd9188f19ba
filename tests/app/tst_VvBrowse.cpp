// vv-browse as a process: the tree of a real Apache mod_dav server, the depth limit, a
// password server, a server that lists a folder inside its own subfolder, an unreachable
// address and usage errors.

#include "EasySetupProcess.h"
#include "HttpServers.h"
#include "TerminalRun.h"
#include "VeltaDavTree.h"

#include "Vv_VeltaStorage.WebDAV.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs the vv-browse binary as a child process and checks its standard output, standard error and
// exit code against several kinds of server: a live Apache WebDAV tree that StartWithVeltaTree
// fills, scripted loopback servers that loop, stall, drip bytes or fail per folder, and a TLS site
// with its own certificate. Every test starts the program through RunVvBrowse, which removes proxy
// and certificate variables from a headless environment, writes the given standard input and
// returns the run as a TProcessResult. FileLine and FolderLine build the expected tab-separated
// lines (kind, stamp, size, relative path) from the same VeltaTreeFiles data the fixture uploads.
// Scripted listings carry no date or length properties, so their expected lines show "-" in both
// of those columns.
TProcessResult RunVvBrowse(const QStringList &arguments, const QByteArray &input = {})
{
    // Proxy variables are removed so loopback and local servers are reached directly, and
    // certificate variables are removed so that in the certificate test only --cacert or
    // --insecure changes whether the site is accepted.
    QProcessEnvironment environment = HeadlessEnvironment();
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"})
        environment.remove(QString::fromLatin1(name));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(QX_VVBROWSE_BINARY), arguments);
    // A failed start is recorded as a test failure and returns a default-constructed result, so
    // the caller's own checks then fail too.
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << "cannot start vv-browse: " << process.errorString().toStdString();
        return TProcessResult();
    }
    // The input is written before the write channel is closed, so --password-stdin reads the
    // password and then end of file. With empty input the program meets end of file at once, which
    // is how the cases without credentials run with no prompt answered.
    process.write(input);
    process.closeWriteChannel();
    bool timedOut = false;
    // A run still going after 60 seconds is killed and marked timedOut. The hostile tests expect
    // the program to give up long before this limit.
    if (!process.waitForFinished(60000)) {
        timedOut = true;
        process.kill();
        process.waitForFinished(10000);
    }
    return CollectResult(process, timedOut);
}

QString Stamp()
{
    // Every file of the Velta tree is expected to carry this single stamp, written as an ISO
    // date-time.
    return VeltaTreeStamp().toString(Qt::ISODate);
}

// A line of the tree for a file of the Apache tree.
QString FileLine(const QString &kind, const QString &path)
{
    // Files are found by the end of their stored path, and the first match wins. The size column
    // is the byte count of the file's content.
    for (const TVeltaTreeFile &file : VeltaTreeFiles()) {
        if (file.Path.endsWith(path))
            return kind + u'\t' + Stamp() + u'\t' + QString::number(file.Content.size()) + u'\t'
                + path;
    }
    ADD_FAILURE() << "no file " << path.toStdString();
    return {};
}

QString FolderLine(const QString &path)
{
    // A folder line has "-" in the size column, and its path keeps its trailing slash.
    return u"folder\t"_qs + Stamp() + u"\t-\t"_qs + path;
}

class VvBrowse : public ::testing::Test
{
protected:
    // Uploads the Velta tree into FApache. Each fixture test asserts FStarted first, so a server
    // that did not start stops the test before any output is checked.
    void SetUp() override { FStarted = StartWithVeltaTree(FApache, VornoVeltaNamespace); }

    TApacheServer FApache;
    bool FStarted = false;
};

} // namespace

TEST_F(VvBrowse, PrintsTheWholeTreeDepthFirst)
{
    ASSERT_TRUE(FStarted);
    // The credentials go with every request, so the protected folder is walked too.
    const TProcessResult r = RunVvBrowse(
        {u"--user"_qs, u"user"_qs, u"--password-stdin"_qs, FApache.BaseUrl()}, "secret\n");
    ASSERT_TRUE(r.Exited && r.ExitCode == 0) << r.Describe().toStdString();
    const QStringList lines = r.OutLines();

    // Thirteen lines are expected: three folders and ten files. Each file's kind is either a
    // document type or "external".
    const QStringList expected = {
        FolderLine(u"Папка/"_qs),
        FileLine(u"document sdtVelta"_qs, u"Папка/Смета 1.xml"_qs),
        FileLine(u"document sdtProjectVelta"_qs, u"Проект.xml"_qs),
        FileLine(u"external"_qs, u"b.pdf"_qs),
        FileLine(u"external"_qs, u"k12.xml"_qs),
        FileLine(u"external"_qs, u"km1.xml"_qs),
        FileLine(u"external"_qs, u"kabc.xml"_qs),
        FileLine(u"external"_qs, u"100% готово.txt"_qs),
        FileLine(u"external"_qs, u"a@b.txt"_qs),
        FolderLine(u"private/"_qs),
        FileLine(u"external"_qs, u"private/open.txt"_qs),
        FolderLine(u"private/sub/"_qs),
        FileLine(u"document sdtCennik"_qs, u"private/sub/deep.xml"_qs),
    };
    // The server's order within a folder is its own; the set of lines is fixed.
    QStringList sorted = lines;
    // Sorting both lists checks which lines appear and how many, but not their order. Order is
    // checked only at the two folders below.
    sorted.sort();
    QStringList expectedSorted = expected;
    expectedSorted.sort();
    EXPECT_EQ(sorted, expectedSorted) << r.Describe().toStdString();
    // Depth first: a folder's items follow the folder at once.
    const int folder = lines.indexOf(FolderLine(u"Папка/"_qs));
    ASSERT_GE(folder, 0);
    // lines.value returns an empty string past the end, so a folder printed last fails this
    // comparison instead of reading out of range.
    EXPECT_EQ(lines.value(folder + 1), FileLine(u"document sdtVelta"_qs, u"Папка/Смета 1.xml"_qs));
    const int sub = lines.indexOf(FolderLine(u"private/sub/"_qs));
    ASSERT_GE(sub, 0);
    EXPECT_EQ(lines.value(sub + 1), FileLine(u"document sdtCennik"_qs, u"private/sub/deep.xml"_qs));
}

TEST_F(VvBrowse, DepthLimitsTheWalk)
{
    ASSERT_TRUE(FStarted);
    const TProcessResult r = RunVvBrowse({u"--depth"_qs, u"1"_qs, FApache.BaseUrl()});
    ASSERT_TRUE(r.Exited && r.ExitCode == 0) << r.Describe().toStdString();
    // Depth 1 keeps only the root's own entries: the folders Папка/ and private/ plus the seven
    // files directly in the root.
    EXPECT_EQ(r.OutLines().size(), 9);
    for (const QString &line : r.OutLines())
        EXPECT_FALSE(line.section(u'\t', 3).chopped(1).contains(u'/')) << line.toStdString();
}

TEST_F(VvBrowse, APasswordServerIsWalkedWithTheGivenCredentials)
{
    ASSERT_TRUE(FStarted);
    const QString address = FApache.BaseUrl() + u"private/"_qs;
    const TProcessResult r =
        RunVvBrowse({u"--user"_qs, u"user"_qs, u"--password-stdin"_qs, address}, "secret\n");
    ASSERT_TRUE(r.Exited && r.ExitCode == 0) << r.Describe().toStdString();
    QStringList lines = r.OutLines();
    lines.sort();
    // Paths are relative to the given address, so the entries under private/ appear as open.txt,
    // sub/ and sub/deep.xml.
    QStringList expected = {FileLine(u"external"_qs, u"open.txt"_qs), FolderLine(u"sub/"_qs),
                            FileLine(u"document sdtCennik"_qs, u"sub/deep.xml"_qs)};
    expected.sort();
    EXPECT_EQ(lines, expected) << r.Describe().toStdString();

    // Without credentials and without a terminal to ask on, it fails cleanly.
    const TProcessResult refused = RunVvBrowse({address});
    EXPECT_TRUE(refused.Exited) << refused.Describe().toStdString();
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_TRUE(refused.Out.isEmpty());
    const QStringList errors = refused.ErrLines();
    // Exactly two error lines are expected: the address with a hint naming --user, then an
    // indented cause starting with the status 401.
    ASSERT_EQ(errors.size(), 2) << refused.Describe().toStdString();
    EXPECT_TRUE(errors[0].startsWith(u"vv-browse: "_qs + address + u": "_qs))
        << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(u"--user")) << errors[0].toStdString();
    EXPECT_TRUE(errors[1].startsWith(u"  401")) << errors[1].toStdString();

    // A wrong password is the server's refusal, told as such.
    const TProcessResult wrong =
        RunVvBrowse({u"--user"_qs, u"user"_qs, u"--password-stdin"_qs, address}, "wrong\n");
    // A wrong password must be reported as the server's refusal with its 401, and without the
    // --user hint, because a user was already given.
    EXPECT_EQ(wrong.ExitCode, 1);
    EXPECT_TRUE(wrong.Err.contains(u"Сервер отказал во входе: имя пользователя или пароль не "
                                   u"приняты."_qs))
        << wrong.Describe().toStdString();
    EXPECT_TRUE(wrong.Err.contains(u"401")) << wrong.Describe().toStdString();
    EXPECT_FALSE(wrong.Err.contains(u"--user")) << wrong.Describe().toStdString();
}

TEST_F(VvBrowse, AskedForCredentialsOnATerminal)
{
    ASSERT_TRUE(FStarted);
    // Each pair gives a prompt the program is expected to show on the terminal and the reply typed
    // after it.
    const TTerminalRun run =
        RunOnTerminal(QStringLiteral(QX_VVBROWSE_BINARY), {FApache.BaseUrl() + u"private/"_qs},
                      {{"Имя пользователя: ", "user"}, {"Пароль: ", "secret"}});
    EXPECT_EQ(run.ExitCode, 0) << run.Output.toStdString();
    const QString output = QString::fromUtf8(run.Output);
    EXPECT_TRUE(output.contains(FileLine(u"document sdtCennik"_qs, u"sub/deep.xml"_qs)))
        << output.toStdString();
    // The password is not shown.
    EXPECT_FALSE(output.contains(u"secret")) << output.toStdString();
}

TEST(VvBrowseProcess, AFolderMetAgainIsNotWalkedTwiceAndEveryEntryKeepsToOneLine)
{
    // A server that lists its root inside its own subfolder.
    const auto answer = [](const QList<std::pair<QByteArray, bool>> &items) {
        // Builds a multistatus body from pairs of href and collection flag. Only the resource type
        // is given, with no date or length.
        QByteArray xml = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
        for (const auto &[href, collection] : items) {
            xml += "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>"
                + (collection ? "<D:resourcetype><D:collection/></D:resourcetype>" : "")
                + "</D:prop></D:propstat></D:response>";
        }
        return xml + "</D:multistatus>";
    };
    TScriptedHttpServer server([&](const TRecordedRequest &r, TScriptedConnection &c) {
        // The target is the second space-separated word of the request line, for example
        // "/dav/sub/" from "METHOD /dav/sub/ HTTP/1.1".
        const QByteArray path = r.RequestLine().split(' ').value(1);
        // /dav/ lists itself, sub/ and a file whose percent-encoded name holds a newline and a
        // tab. /dav/sub/ lists itself and /dav/ again, which makes a loop.
        if (path == "/dav/")
            c.Answer(207, "Multi-Status",
                     answer({{"/dav/", true}, {"/dav/sub/", true}, {"/dav/x%0A%09y.txt", false}}));
        else if (path == "/dav/sub/")
            c.Answer(207, "Multi-Status", answer({{"/dav/sub/", true}, {"/dav/", true}}));
        else
            c.Answer(404, "Not Found", "");
    });
    // The host in capitals: the address names the same folder as the server's hrefs.
    const TProcessResult r = RunVvBrowse({u"http://LOCALHOST:%1/dav/"_qs.arg(server.Port())});
    ASSERT_TRUE(r.Exited && r.ExitCode == 0) << r.Describe().toStdString();
    // /dav/ met again inside sub/ is printed once as sub/dav/ and is not walked, so the walk ends.
    // The newline and tab in the file name come out as the two-character escapes \n and \t,
    // keeping the entry on one line.
    EXPECT_EQ(r.OutLines(),
              QStringList({u"folder\t-\t-\tsub/"_qs, u"folder\t-\t-\tsub/dav/"_qs,
                           u"external\t-\t-\tx\\n\\ty.txt"_qs}));
}

TEST(VvBrowseProcess, ErrorsGoToStandardErrorWithExitCode1)
{
    // The port is expected to have no listener, so the first error line is the connection failure
    // for that address.
    const int port = FreeLoopbackPort();
    const TProcessResult r = RunVvBrowse({u"http://127.0.0.1:%1/"_qs.arg(port)});
    EXPECT_TRUE(r.Exited) << r.Describe().toStdString();
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_TRUE(r.Out.isEmpty());
    const QStringList errors = r.ErrLines();
    ASSERT_GE(errors.size(), 2) << r.Describe().toStdString();
    EXPECT_EQ(errors[0],
              u"vv-browse: http://127.0.0.1:%1/: Ошибка при подключении к серверу"_qs.arg(port));

    // Each case pairs bad arguments with a fragment of the expected message. Every case must exit
    // with 1, print the usage text on standard error and leave standard output empty.
    const struct
    {
        QStringList arguments;
        const char *message;
    } usage[] = {
        {{}, "Не указан адрес."},
        {{u"ftp://srv/"_qs}, "Адрес должен начинаться с http:// или https://"},
        {{u"file:///etc/passwd"_qs}, "Адрес должен начинаться с http:// или https://"},
        {{u"http:///etc/passwd"_qs}, "называть сервер"},
        {{u"/etc/passwd"_qs}, "Адрес должен начинаться с http:// или https://"},
        {{u"--depth"_qs, u"0"_qs, u"http://srv/"_qs}, "Глубина должна быть"},
        {{u"--timeout"_qs, u"0"_qs, u"http://srv/"_qs}, "Время ожидания должно быть"},
        {{u"--timeout"_qs, u"x"_qs, u"http://srv/"_qs}, "Время ожидания должно быть"},
        {{u"--cacert"_qs, u"/nonexistent/ca.pem"_qs, u"https://srv/"_qs},
         "Нет файла сертификатов «/nonexistent/ca.pem»."},
        {{u"--password-stdin"_qs, u"http://srv/"_qs}, "--password-stdin"},
        {{u"--frobnicate"_qs, u"http://srv/"_qs}, "Неизвестный параметр «--frobnicate»."},
        {{u"http://a/"_qs, u"http://b/"_qs}, "Лишний аргумент «http://b/»."},
    };
    for (const auto &c : usage) {
        // The loop shares one set of expectations, so the trace labels each failure with its
        // case's message.
        SCOPED_TRACE(c.message);
        const TProcessResult u = RunVvBrowse(c.arguments);
        EXPECT_EQ(u.ExitCode, 1);
        EXPECT_TRUE(u.Err.contains(QString::fromUtf8(c.message))) << u.Err.toStdString();
        EXPECT_TRUE(u.Err.contains(u"Использование: vv-browse")) << u.Err.toStdString();
        EXPECT_TRUE(u.Out.isEmpty());
    }
    // --help alone prints the usage text on standard output and exits with 0, unlike a usage
    // error.
    const TProcessResult help = RunVvBrowse({u"--help"_qs});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Out.startsWith(u"Использование: vv-browse [--depth N]"));
}

// ---------------------------------------------------------------------------------------
// Hostile and broken servers, scripted on 127.0.0.1

namespace {

// A multistatus answer listing href (a folder) and its items; a name ending in "/" is a
// folder.
QByteArray Listing(const QByteArray &href, const QList<QByteArray> &names)
{
    // For example, Listing("/x/", {"d/", "f"}) lists /x/ and /x/d/ as collections and /x/f as a
    // plain item.
    QByteArray xml = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
    const auto response = [](const QByteArray &h) {
        return "<D:response><D:href>" + h + "</D:href><D:propstat><D:prop>"
            + (h.endsWith('/') ? "<D:resourcetype><D:collection/></D:resourcetype>" : "")
            + "</D:prop></D:propstat></D:response>";
    };
    xml += response(href);
    for (const QByteArray &name : names)
        xml += response(href + name);
    return xml + "</D:multistatus>";
}

QByteArray RequestPath(const TRecordedRequest &r)
{
    // A request line with no second word gives an empty array, because value() returns a default
    // past the end.
    return r.RequestLine().split(' ').value(1);
}

} // namespace

TEST(VvBrowseHostile, AServerThatNeverAnswersOrDripsItsAnswerIsGivenUp)
{
    const struct
    {
        const char *what;
        std::function<void(TScriptedConnection &)> behaviour;
    } cases[] = {
        {"accepts the request and never answers",
         [](TScriptedConnection &c) { c.WaitForClose(60000); }},
        {"answers its head, then drips one byte every half second",
         [](TScriptedConnection &c) {
             // The head announces 100000 bytes of body but sends only one. A false result from
             // Send means the client has gone, which ends the script.
             if (!c.Send("HTTP/1.1 207 Multi-Status\r\nContent-Length: 100000\r\n\r\n<"))
                 return;
             // Up to 120 bytes at 500 ms intervals, about a minute in all. Each byte comes well
             // within the 2-second timeout, so the run is expected to end even though the
             // connection keeps receiving data.
             for (int i = 0; i < 120 && c.Send(" "); ++i)
                 QThread::msleep(500);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TScriptedHttpServer server(
            [&](const TRecordedRequest &, TScriptedConnection &conn) { c.behaviour(conn); });
        QElapsedTimer timer;
        timer.start();
        const TProcessResult r = RunVvBrowse({u"--timeout"_qs, u"2"_qs, server.Url(u"/dav/"_qs)});
        EXPECT_TRUE(r.Exited) << r.Describe().toStdString();
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_TRUE(r.Out.isEmpty());
        EXPECT_TRUE(r.Err.startsWith(u"vv-browse: "_qs + server.Url(u"/dav/"_qs) + u": "_qs))
            << r.Err.toStdString();
        // Both stalls are expected to be reported with the same code, 28, in the message.
        EXPECT_TRUE(r.Err.contains(u"WinInet error (28)"_qs)) << r.Err.toStdString();
        // Given up after the timeout, not after the server's minute.
        EXPECT_LT(timer.elapsed(), 30000);
    }

    // The TLS handshake belongs to connecting: a server that accepts and says nothing
    // is given up after the connect timeout.
    TScriptedHttpServer silent([](const TRecordedRequest &, TScriptedConnection &) {});
    QElapsedTimer timer;
    timer.start();
    // The address is https while the server never replies, so the connection never completes its
    // handshake.
    const TProcessResult r =
        RunVvBrowse({u"--timeout"_qs, u"2"_qs, u"https://127.0.0.1:%1/dav/"_qs.arg(silent.Port())});
    EXPECT_EQ(r.ExitCode, 1) << r.Describe().toStdString();
    EXPECT_TRUE(r.Err.contains(u"(28)"_qs)) << r.Err.toStdString();
    EXPECT_LT(timer.elapsed(), 30000);
}

TEST(VvBrowseHostile, AnEndlesslyDeepTreeStopsAtTheDepthCapAndSaysSo)
{
    // Every folder holds one folder more.
    TScriptedHttpServer server([](const TRecordedRequest &r, TScriptedConnection &c) {
        const QByteArray path = RequestPath(r);
        // A folder at path P lists P and P + "d/", so the tree has no bottom.
        c.Answer(207, "Multi-Status", Listing(path, {"d/"}));
    });
    const TProcessResult r = RunVvBrowse({server.Url(u"/"_qs)});
    EXPECT_TRUE(r.Exited) << r.Describe().toStdString();
    // Exit code 2 marks a walk that printed output but did not finish, unlike 1, which comes with
    // no output. The default cap gives 100 folder lines, the last being d/ repeated 100 times.
    EXPECT_EQ(r.ExitCode, 2);
    const QStringList lines = r.OutLines();
    ASSERT_EQ(lines.size(), 100);
    EXPECT_EQ(lines.first(), u"folder\t-\t-\td/"_qs);
    EXPECT_EQ(lines.last(), u"folder\t-\t-\t"_qs + u"d/"_qs.repeated(100));
    EXPECT_EQ(r.ErrLines(),
              QStringList {u"vv-browse: обход остановлен на глубине 100 (папка «"_qs
                           + u"d/"_qs.repeated(100)
                           + u"»); укажите --depth, чтобы пройти глубже."_qs});

    // Far deeper than any stack of calls would go, asked for: no cap told, no crash.
    const TProcessResult deep = RunVvBrowse({u"--depth"_qs, u"3000"_qs, server.Url(u"/"_qs)});
    // The description is cut to 2000 characters, because the output holds thousands of lines.
    EXPECT_TRUE(deep.Exited) << deep.Describe().left(2000).toStdString();
    EXPECT_EQ(deep.ExitCode, 0);
    EXPECT_EQ(deep.OutLines().size(), 3000);
    EXPECT_TRUE(deep.Err.isEmpty()) << deep.Err.left(2000).toStdString();
}

TEST(VvBrowseHostile, AFolderThatFailsIsToldWithItsPathAndTheWalkGoesOn)
{
    TScriptedHttpServer server([](const TRecordedRequest &r, TScriptedConnection &c) {
        const QByteArray path = RequestPath(r);
        // a/ works, private/ asks for a login, gone/ is missing and broken/ sends a body that is
        // not XML. Any other path gets 500.
        if (path == "/dav/")
            c.Answer(207, "Multi-Status",
                     Listing(path, {"a/", "private/", "gone/", "broken/", "z.txt"}));
        else if (path == "/dav/a/")
            c.Answer(207, "Multi-Status", Listing(path, {"in-a.txt"}));
        else if (path == "/dav/private/")
            c.Answer(401, "Unauthorized", "", {"WWW-Authenticate: Basic realm=\"dav\""});
        else if (path == "/dav/gone/")
            c.Answer(404, "Not Found", "");
        else if (path == "/dav/broken/")
            c.Answer(207, "Multi-Status", "<not xml");
        else
            c.Answer(500, "Internal Server Error", "");
    });
    const QStringList listed = {
        u"folder\t-\t-\ta/"_qs,    u"external\t-\t-\ta/in-a.txt"_qs, u"folder\t-\t-\tprivate/"_qs,
        u"folder\t-\t-\tgone/"_qs, u"folder\t-\t-\tbroken/"_qs,      u"external\t-\t-\tz.txt"_qs,
    };

    const TProcessResult r = RunVvBrowse({server.Url(u"/dav/"_qs)});
    EXPECT_TRUE(r.Exited) << r.Describe().toStdString();
    EXPECT_EQ(r.ExitCode, 2);
    // Failing folders still appear in their parent's listing; only their contents are missing.
    EXPECT_EQ(r.OutLines(), listed);
    // Each failing folder is one line naming it, its causes indented below.
    QStringList told;
    // Causes are indented with two spaces. Each head line is cut to its first two ": "-separated
    // parts, for example "vv-browse: gone/" from "vv-browse: gone/: 404: Not Found".
    for (const QString &line : r.ErrLines()) {
        if (!line.startsWith(u"  "))
            told << line.section(u": "_qs, 0, 1);
    }
    EXPECT_EQ(
        told,
        QStringList({u"vv-browse: private/"_qs, u"vv-browse: gone/"_qs, u"vv-browse: broken/"_qs}))
        << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(u"vv-browse: private/: Сервер требует имя пользователя и пароль"_qs))
        << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(u"  401: Unauthorized"_qs)) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(u"vv-browse: gone/: 404: Not Found"_qs)) << r.Err.toStdString();

    // With credentials the server does not take, the refusal is told as such.
    const TProcessResult withUser = RunVvBrowse(
        {u"--user"_qs, u"u"_qs, u"--password-stdin"_qs, server.Url(u"/dav/"_qs)}, "p\n");
    // The listing and exit code are the same as without credentials; only the message for private/
    // changes to the refusal.
    EXPECT_EQ(withUser.ExitCode, 2);
    EXPECT_EQ(withUser.OutLines(), listed);
    EXPECT_TRUE(withUser.Err.contains(
        u"vv-browse: private/: Сервер отказал во входе: имя пользователя или пароль не приняты."_qs))
        << withUser.Err.toStdString();
}

TEST(VvBrowseHostile, ADocumentSiteWithItsOwnCertificate)
{
    // The certificate files come from TTestCertificates. Apache serves the certificate and key,
    // and the CA file is what --cacert receives.
    TTestCertificates certificates;
    ASSERT_TRUE(certificates.IsValid());
    TApacheOptions options;
    options.certFile = certificates.CertFile();
    options.keyFile = certificates.KeyFile();
    TApacheServer server(options);
    server.WriteFile(u"site/hello.txt"_qs, "hello");
    ASSERT_TRUE(server.Start());
    const QString address = server.BaseUrl() + u"site/"_qs;
    // A single external line ending in size 5 and hello.txt shows the listing got through.
    const auto listed = [&](const TProcessResult &r) {
        const QStringList lines = r.OutLines();
        return lines.size() == 1 && lines[0].startsWith(u"external\t")
            && lines[0].endsWith(u"\t5\thello.txt");
    };

    // The system's authorities do not know the site's.
    const TProcessResult untrusted = RunVvBrowse({address});
    // With neither --cacert nor --insecure, the certificate is not accepted and nothing is listed.
    EXPECT_EQ(untrusted.ExitCode, 1) << untrusted.Describe().toStdString();
    EXPECT_TRUE(untrusted.Out.isEmpty());
    EXPECT_TRUE(untrusted.Err.contains(u"certificate"_qs, Qt::CaseInsensitive))
        << untrusted.Err.toStdString();

    const TProcessResult trusted = RunVvBrowse({u"--cacert"_qs, certificates.CaFile(), address});
    EXPECT_EQ(trusted.ExitCode, 0) << trusted.Describe().toStdString();
    EXPECT_TRUE(listed(trusted)) << trusted.Describe().toStdString();

    // --insecure is expected to list the same single file without the CA file.
    const TProcessResult insecure = RunVvBrowse({u"--insecure"_qs, address});
    EXPECT_EQ(insecure.ExitCode, 0) << insecure.Describe().toStdString();
    EXPECT_TRUE(listed(insecure)) << insecure.Describe().toStdString();
}
