// vv-browse as a process: the tree of a real Apache mod_dav server, the depth limit, a
// password server, a server that lists a folder inside its own subfolder, an unreachable
// address and usage errors.

#include "EasySetupProcess.h"
#include "HttpServers.h"
#include "VeltaDavTree.h"

#include "Vv_VeltaStorage.WebDAV.h"

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

TProcessResult RunVvBrowse(const QStringList &arguments, const QByteArray &input = {})
{
    QProcessEnvironment environment = HeadlessEnvironment();
    for (const char *name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        environment.remove(QString::fromLatin1(name));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(QX_VVBROWSE_BINARY), arguments);
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << "cannot start vv-browse: " << process.errorString().toStdString();
        return TProcessResult();
    }
    process.write(input);
    process.closeWriteChannel();
    bool timedOut = false;
    if (!process.waitForFinished(60000)) {
        timedOut = true;
        process.kill();
        process.waitForFinished(10000);
    }
    return CollectResult(process, timedOut);
}

struct TTerminalRun
{
    int ExitCode = -1;
    QByteArray Output; // standard output and error as the terminal showed them
};

// Runs vv-browse on a pseudo-terminal of its own, typing each answer once its prompt
// has appeared.
TTerminalRun RunOnTerminal(const QStringList &arguments,
                           const QList<std::pair<QByteArray, QByteArray>> &answers)
{
    // Everything the child needs is made before the fork.
    std::vector<QByteArray> argStore = {QByteArray(QX_VVBROWSE_BINARY)};
    for (const QString &a : arguments)
        argStore.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envStore;
    for (const QString &v : HeadlessEnvironment().toStringList()) {
        if (!v.contains(u"proxy=", Qt::CaseInsensitive))
            envStore.push_back(v.toUtf8());
    }
    std::vector<char *> envp;
    for (QByteArray &v : envStore)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    TTerminalRun run;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return run;
    }
    if (pid == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int answered = 0;
    qsizetype searchFrom = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000) {
        pollfd p {master, POLLIN, 0};
        if (::poll(&p, 1, 500) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // the child has closed the terminal
        run.Output.append(buffer, n);
        if (answered < answers.size()) {
            const qsizetype at = run.Output.indexOf(answers[answered].first, searchFrom);
            if (at >= 0) {
                searchFrom = at + answers[answered].first.size();
                const QByteArray line = answers[answered].second + "\n";
                EXPECT_EQ(::write(master, line.constData(), size_t(line.size())), line.size());
                ++answered;
            }
        }
    }
    // The terminal closes as the program ends; give it a moment to be gone.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 100 && (ended = ::waitpid(pid, &status, WNOHANG)) == 0; ++i)
        ::usleep(100 * 1000);
    if (ended != pid) {
        ::kill(pid, SIGKILL);
        ADD_FAILURE() << "vv-browse did not end: " << run.Output.toStdString();
        ::waitpid(pid, &status, 0);
    }
    ::close(master);
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

QString Stamp()
{
    return VeltaTreeStamp().toString(Qt::ISODate);
}

// A line of the tree for a file of the Apache tree.
QString FileLine(const QString &kind, const QString &path)
{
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
    return u"folder\t"_qs + Stamp() + u"\t-\t"_qs + path;
}

class VvBrowse : public ::testing::Test
{
protected:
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
    sorted.sort();
    QStringList expectedSorted = expected;
    expectedSorted.sort();
    EXPECT_EQ(sorted, expectedSorted) << r.Describe().toStdString();
    // Depth first: a folder's items follow the folder at once.
    const int folder = lines.indexOf(FolderLine(u"Папка/"_qs));
    ASSERT_GE(folder, 0);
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
    ASSERT_EQ(errors.size(), 2) << refused.Describe().toStdString();
    EXPECT_TRUE(errors[0].contains(u"--user")) << errors[0].toStdString();
    EXPECT_TRUE(errors[1].startsWith(u"401")) << errors[1].toStdString();

    // A wrong password is the server's refusal.
    const TProcessResult wrong =
        RunVvBrowse({u"--user"_qs, u"user"_qs, u"--password-stdin"_qs, address}, "wrong\n");
    EXPECT_EQ(wrong.ExitCode, 1);
    EXPECT_TRUE(wrong.Err.contains(u"401")) << wrong.Describe().toStdString();
}

TEST_F(VvBrowse, AskedForCredentialsOnATerminal)
{
    ASSERT_TRUE(FStarted);
    const TTerminalRun run =
        RunOnTerminal({FApache.BaseUrl() + u"private/"_qs},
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
        QByteArray xml = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
        for (const auto &[href, collection] : items) {
            xml += "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>"
                + (collection ? "<D:resourcetype><D:collection/></D:resourcetype>" : "")
                + "</D:prop></D:propstat></D:response>";
        }
        return xml + "</D:multistatus>";
    };
    TScriptedHttpServer server([&](const TRecordedRequest &r, TScriptedConnection &c) {
        const QByteArray path = r.RequestLine().split(' ').value(1);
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
    EXPECT_EQ(r.OutLines(),
              QStringList({u"folder\t-\t-\tsub/"_qs, u"folder\t-\t-\tsub/dav/"_qs,
                           u"external\t-\t-\tx%0A%09y.txt"_qs}));
}

TEST(VvBrowseProcess, ErrorsGoToStandardErrorWithExitCode1)
{
    const int port = FreeLoopbackPort();
    const TProcessResult r = RunVvBrowse({u"http://127.0.0.1:%1/"_qs.arg(port)});
    EXPECT_TRUE(r.Exited) << r.Describe().toStdString();
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_TRUE(r.Out.isEmpty());
    const QStringList errors = r.ErrLines();
    ASSERT_GE(errors.size(), 2) << r.Describe().toStdString();
    EXPECT_EQ(errors[0], u"Ошибка при подключении к серверу"_qs);

    const struct
    {
        QStringList arguments;
        const char *message;
    } usage[] = {
        {{}, "Не указан адрес."},
        {{u"ftp://srv/"_qs}, "Адрес должен начинаться с http:// или https://."},
        {{u"--depth"_qs, u"0"_qs, u"http://srv/"_qs}, "Глубина должна быть"},
        {{u"--password-stdin"_qs, u"http://srv/"_qs}, "--password-stdin"},
        {{u"--frobnicate"_qs, u"http://srv/"_qs}, "Неизвестный параметр «--frobnicate»."},
        {{u"http://a/"_qs, u"http://b/"_qs}, "Лишний аргумент «http://b/»."},
    };
    for (const auto &c : usage) {
        SCOPED_TRACE(c.message);
        const TProcessResult u = RunVvBrowse(c.arguments);
        EXPECT_EQ(u.ExitCode, 1);
        EXPECT_TRUE(u.Err.contains(QString::fromUtf8(c.message))) << u.Err.toStdString();
        EXPECT_TRUE(u.Err.contains(u"Использование: vv-browse")) << u.Err.toStdString();
        EXPECT_TRUE(u.Out.isEmpty());
    }
    const TProcessResult help = RunVvBrowse({u"--help"_qs});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Out.startsWith(u"Использование: vv-browse [--depth N]"));
}
