/*
 * Provides the servers and certificates that tests run against: a scripted HTTP server on loopback
 * that records each request and lets a test-supplied handler answer it, a throwaway CA and
 * localhost certificate made with openssl, and real Apache and nginx servers run as child
 * processes. The scripted server binds an ephemeral port and starts one thread that accepts, reads
 * and records one request at a time under FMutex, then hands the socket to the handler and closes
 * it; tests read the records through Requests and RequestCount while that thread runs. For the
 * real servers, TWebServer::Start drives the subclass hooks: it writes Configuration() into the
 * temporary folder, hands file ownership to the server user when running as root, launches
 * Program() with Arguments(), and waits until the port accepts, retrying on a fresh port when the
 * server reports the old one in use.
 */
#include "HttpServers.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

// ---------------------------------------------------------------------------------------
// Recorded requests

QByteArray TRecordedRequest::RequestLine() const
{
    // The request line is everything before the first CR LF; a head with no CR LF at all is
    // returned whole.
    const qsizetype end = head.indexOf("\r\n");
    return end >= 0 ? head.left(end) : head;
}

QList<QByteArray> TRecordedRequest::HeaderLines() const
{
    // Splitting on LF and chopping a trailing CR accepts both CR LF and bare LF; element 0 is the
    // request line and is skipped, and empty elements, such as the one left by the head's final CR
    // LF, are dropped.
    QList<QByteArray> lines = head.split('\n');
    QList<QByteArray> result;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            result << line;
    }
    return result;
}

QByteArray TRecordedRequest::Header(const QByteArray &name) const
{
    for (const QByteArray &line : HeaderLines()) {
        const qsizetype colon = line.indexOf(':');
        // Names compare case-insensitively with surrounding spaces ignored, and the first matching
        // line wins; lines without a colon, or starting with one, are skipped. An absent header
        // yields an empty array, which Content-Length parsing reads as 0.
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

// ---------------------------------------------------------------------------------------
// Scripted server

bool TScriptedConnection::Send(const QByteArray &bytes)
{
    qsizetype sent = 0;
    // send may write fewer bytes than asked, so the loop resumes at the offset; MSG_NOSIGNAL makes
    // a peer that has closed give an error instead of SIGPIPE.
    while (sent < bytes.size()) {
        const ssize_t n = ::send(FSocket, bytes.constData() + sent,
                                 static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        // An interrupted call is retried; any other error, or zero bytes written, ends with false
        // and the rest of the bytes unsent.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

bool TScriptedConnection::Answer(int status, const QByteArray &reason, const QByteArray &body,
                                 const QList<QByteArray> &headers)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    for (const QByteArray &h : headers)
        head += h + "\r\n";
    // Content-Length and Connection: close always follow the caller's headers. For example,
    // Answer(404, "Not Found", "") sends "HTTP/1.1 404 Not Found\r\nContent-Length:
    // 0\r\nConnection: close\r\n\r\n".
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    return Send(head + body);
}

bool TScriptedConnection::WaitForClose(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    char buffer[4096];
    // Polls in 50 ms steps and throws away whatever the client still sends; true once recv reports
    // an orderly close (0) or a real error, false when the time runs out with the connection still
    // open.
    while (timer.elapsed() < milliseconds) {
        pollfd p {FSocket, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::recv(FSocket, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EINTR))
            return true;
    }
    return false;
}

TScriptedHttpServer::TScriptedHttpServer(THandler handler) : FHandler(std::move(handler))
{
    // Port 0 from the zeroed address lets the kernel choose; getsockname reads the chosen port
    // back into addr. On any failure the test is marked failed and no thread is started, so Run
    // never executes.
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::listen(FListen, 16) != 0
        || ::getsockname(FListen, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        ADD_FAILURE() << "scripted server cannot listen: " << strerror(errno);
        return;
    }
    FPort = ntohs(addr.sin_port);
    // The thread starts last, after FPort is set, and captures this; the destructor joins it
    // before any member goes away.
    FThread = std::thread([this] { Run(); });
}

TScriptedHttpServer::~TScriptedHttpServer()
{
    // Run and ReadRequest check the flag after every poll (50 ms and 100 ms), so the join returns
    // soon after, unless the handler itself is still busy.
    FStop = true;
    if (FThread.joinable())
        FThread.join();
    if (FListen >= 0)
        ::close(FListen);
}

QString TScriptedHttpServer::Url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(FPort) + path;
}

QList<TRecordedRequest> TScriptedHttpServer::Requests() const
{
    // A copy taken under the mutex, since the server thread appends concurrently.
    QMutexLocker lock(&FMutex);
    return FRequests;
}

int TScriptedHttpServer::RequestCount() const
{
    QMutexLocker lock(&FMutex);
    return static_cast<int>(FRequests.size());
}

namespace {

// Reads one request (head and a body of Content-Length bytes); false when the client
// closes first or the server is stopping.
bool ReadRequest(int socket, const std::atomic<bool> &stop, TRecordedRequest &request)
{
    QByteArray data;
    qsizetype headEnd = -1;
    qsizetype bodyLength = 0;
    char buffer[65536];
    for (;;) {
        if (headEnd < 0) {
            // Buffered data is checked before polling, so a request that arrived in one recv
            // completes without another wait.
            headEnd = data.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                // head keeps the last header line's CR LF but not the blank line, which
                // HeaderLines relies on; a missing or non-numeric Content-Length gives 0.
                request.head = data.left(headEnd + 2);
                bodyLength = request.Header("Content-Length").toLongLong();
            }
        }
        // Example: a head ending at offset 100 with Content-Length 5 completes once data holds 109
        // bytes; bytes past the body are ignored.
        if (headEnd >= 0 && data.size() - (headEnd + 4) >= bodyLength) {
            request.body = data.mid(headEnd + 4, bodyLength);
            return true;
        }
        pollfd p {socket, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        // The stop flag is checked after every poll, even when data is ready, so a stopping server
        // abandons a half-read request within 100 ms.
        if (stop)
            return false;
        if (ready <= 0)
            continue;
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        // The client closing before the request is complete gives false, and the partial request
        // is never recorded.
        if (n <= 0)
            return false;
        data.append(buffer, n);
    }
}

} // namespace

void TScriptedHttpServer::Run()
{
    // Connections are served strictly one at a time on this thread; a handler that blocks holds
    // off the next accept.
    while (!FStop) {
        pollfd p {FListen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int socket = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        TRecordedRequest request;
        // The request is recorded before the handler runs, so RequestCount already includes it
        // while the handler is answering.
        if (ReadRequest(socket, FStop, request)) {
            {
                QMutexLocker lock(&FMutex);
                FRequests << request;
            }
            // The connection only borrows the socket; it is shut down and closed below after the
            // handler returns, and also when the read failed.
            TScriptedConnection connection(socket);
            FHandler(request, connection);
        }
        ::shutdown(socket, SHUT_RDWR);
        ::close(socket);
    }
}

int FreeLoopbackPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    // Binding to port 0 reveals a free port, which is released again on close; another program can
    // take it before the caller binds, which TWebServer::Start handles by retrying. Returns 0 when
    // the lookup fails.
    if (::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
        && ::getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(s);
    return port;
}

// ---------------------------------------------------------------------------------------
// Certificates

namespace {

bool RunProgram(const QString &program, const QStringList &arguments, QString *output = nullptr,
                const QByteArray &input = {})
{
    // Output and errors are merged into one text; when the program cannot start, output receives
    // the start error instead.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        if (output)
            *output = process.errorString();
        return false;
    }
    if (!input.isEmpty())
        process.write(input);
    // Closing the write channel, even with no input, gives a program reading stdin end-of-file so
    // it does not wait forever.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    // Success only for a normal exit with code 0.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

TTestCertificates::TTestCertificates()
{
    const QString dir = FDir.path();
    const QString ext = FDir.filePath(QStringLiteral("server.ext"));
    QFile f(ext);
    f.open(QIODevice::WriteOnly);
    f.write("basicConstraints=CA:FALSE\n"
            "keyUsage=digitalSignature,keyEncipherment\n"
            "extendedKeyUsage=serverAuth\n"
            "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    f.close();
    // Three openssl steps: a self-signed CA valid for two days, an unencrypted key and request for
    // CN localhost, and a CA-signed server certificate carrying the extension file, whose
    // alternative names cover both localhost and 127.0.0.1.
    const QList<QStringList> steps = {
        {u"req"_qs, u"-x509"_qs, u"-newkey"_qs, u"rsa:2048"_qs, u"-nodes"_qs, u"-days"_qs, u"2"_qs,
         u"-subj"_qs, u"/CN=Quorix Test CA"_qs, u"-keyout"_qs, dir + u"/ca.key"_qs, u"-out"_qs,
         CaFile()},
        {u"req"_qs, u"-newkey"_qs, u"rsa:2048"_qs, u"-nodes"_qs, u"-subj"_qs, u"/CN=localhost"_qs,
         u"-keyout"_qs, KeyFile(), u"-out"_qs, dir + u"/server.csr"_qs},
        {u"x509"_qs, u"-req"_qs, u"-in"_qs, dir + u"/server.csr"_qs, u"-CA"_qs, CaFile(),
         u"-CAkey"_qs, dir + u"/ca.key"_qs, u"-CAcreateserial"_qs, u"-days"_qs, u"2"_qs,
         u"-extfile"_qs, ext, u"-out"_qs, CertFile()},
    };
    for (const QStringList &step : steps) {
        QString output;
        // The first failing step reports its command and output and returns early, so FValid stays
        // unset.
        if (!RunProgram(QStringLiteral("openssl"), step, &output)) {
            ADD_FAILURE() << "openssl " << step.join(u' ').toStdString() << ":\n"
                          << output.toStdString();
            return;
        }
    }
    // Readable by a server that runs as another user.
    QFile::setPermissions(dir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadOther | QFileDevice::ExeOther
                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    // Key, certificate and CA are made readable by others, because servers started as root load
    // them as nobody.
    for (const QString &file : {KeyFile(), CertFile(), CaFile()})
        QFile::setPermissions(file,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ReadOther | QFileDevice::ReadGroup);
    FValid = true;
}

// ---------------------------------------------------------------------------------------
// Real servers

namespace {

bool RunningAsRoot()
{
    return ::geteuid() == 0;
}

// The user the servers' workers run as when started by root.
bool ServerUser(uid_t &uid, gid_t &gid)
{
    // When no "nobody" account exists, GrantServerAccess changes nothing.
    const passwd *pw = ::getpwnam("nobody");
    if (!pw)
        return false;
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    return true;
}

bool CanConnect(int port)
{
    // A connection succeeds only when something listens on the port; Start uses this as its
    // readiness test.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(s);
    return ok;
}

QByteArray Path8(const QString &path)
{
    // The local 8-bit form is what the POSIX calls and the generated configuration text need.
    return QFile::encodeName(path);
}

} // namespace

TWebServer::TWebServer()
{
    // run and tmp hold the pid, lock, cache and temporary paths that both configurations place
    // under this folder.
    QDir(FDir.path()).mkpath(QStringLiteral("www"));
    QDir(FDir.path()).mkpath(QStringLiteral("run"));
    QDir(FDir.path()).mkpath(QStringLiteral("tmp"));
}

TWebServer::~TWebServer()
{
    Stop();
}

QString TWebServer::BaseUrl() const
{
    // https uses the name localhost so it matches the certificate's subject; plain http uses the
    // numeric address.
    return Secure() ? QStringLiteral("https://localhost:%1/").arg(FPort)
                    : QStringLiteral("http://127.0.0.1:%1/").arg(FPort);
}

QString TWebServer::WriteFile(const QString &relativePath, const QByteArray &content)
{
    // Parent folders are created on demand, and access is granted again after each write because
    // new files belong to the test's user.
    const QString path = DocumentRoot() + u'/' + relativePath;
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    f.close();
    GrantServerAccess();
    return path;
}

QString TWebServer::MakeDir(const QString &relativePath)
{
    const QString path = DocumentRoot() + u'/' + relativePath;
    QDir().mkpath(path);
    GrantServerAccess();
    return path;
}

void TWebServer::GrantServerAccess()
{
    // Only as root do the servers drop their workers to nobody (see the User and user directives);
    // otherwise they run as the test's user and need nothing.
    if (!RunningAsRoot())
        return;
    uid_t uid;
    gid_t gid;
    if (!ServerUser(uid, gid))
        return;
    // The temporary folder itself is private to its owner; the server must get through it.
    ::chmod(Path8(FDir.path()).constData(), 0755);
    ::chown(Path8(FDir.path()).constData(), uid, gid);
    // lchown changes symbolic links themselves rather than their targets.
    QDirIterator it(FDir.path(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        ::lchown(Path8(it.next()).constData(), uid, gid);
}

bool TWebServer::Start()
{
    Stop();
    const QString config = FDir.filePath(QStringLiteral("server.conf"));
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each attempt takes a fresh port and rewrites the configuration with it; the old error
        // log is removed so the "in use" check below sees only this attempt.
        FPort = FreeLoopbackPort();
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly) || f.write(Configuration()) < 0) {
            ADD_FAILURE() << "cannot write " << config.toStdString();
            return false;
        }
        f.close();
        QFile::remove(ErrorLogPath());
        GrantServerAccess();

        FProcess = std::make_unique<QProcess>();
        FProcess->setProcessChannelMode(QProcess::MergedChannels);
        FProcess->start(Program(), Arguments());
        if (!FProcess->waitForStarted(10000)) {
            ADD_FAILURE() << Program().toStdString()
                          << " does not start: " << FProcess->errorString().toStdString()
                          << " (scripts/install-deps installs it)";
            FProcess.reset();
            return false;
        }
        QDeadlineTimer deadline(15000);
        // waitForFinished also lets QProcess notice that the server has ended.
        while (!deadline.hasExpired() && !CanConnect(FPort) && !FProcess->waitForFinished(20)) { }
        // Both conditions are required: an open port alone could belong to another program while
        // this server has already exited.
        if (FProcess->state() == QProcess::Running && CanConnect(FPort))
            return true;
        const QString output = QString::fromLocal8Bit(FProcess->readAll());
        Stop();
        // Another program may have taken the port in between; try another one.
        if (!output.contains(QStringLiteral("in use")) && !ErrorLog().contains(u"in use"_qs)) {
            ADD_FAILURE() << Program().toStdString() << " did not come up:\n"
                          << output.toStdString() << ErrorLog().toStdString();
            return false;
        }
    }
    // Reached after five attempts that all hit a taken port.
    ADD_FAILURE() << "no free port for " << Program().toStdString();
    return false;
}

void TWebServer::Stop()
{
    if (!FProcess)
        return;
    // terminate asks politely and allows 15 s for shutdown before kill.
    if (FProcess->state() != QProcess::NotRunning) {
        FProcess->terminate();
        if (!FProcess->waitForFinished(15000)) {
            FProcess->kill();
            FProcess->waitForFinished(5000);
        }
    }
    FProcess.reset();
}

bool TWebServer::Running() const
{
    // False both when the server was never started or was stopped, and when it has exited on its
    // own.
    return FProcess && FProcess->state() == QProcess::Running;
}

QString TWebServer::ErrorLog() const
{
    QFile f(ErrorLogPath());
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}

int TWebServer::Request(const QByteArray &verb, const QString &relativePath, const QByteArray &body,
                        const QStringList &headers, const QString &user,
                        const QString &password) const
{
    // -s with output sent to /dev/null and -w "%{http_code}" leaves only the status code on
    // stdout; --noproxy "*" keeps proxy settings in the environment out of the way.
    QStringList args {u"-s"_qs,
                      u"-o"_qs,
                      u"/dev/null"_qs,
                      u"-w"_qs,
                      u"%{http_code}"_qs,
                      u"-X"_qs,
                      QString::fromLatin1(verb),
                      u"--noproxy"_qs,
                      u"*"_qs};
    if (Secure())
        args << u"-k"_qs; // only setting up content: the tests check certificates themselves
    for (const QString &h : headers)
        args << u"-H"_qs << h;
    if (!user.isEmpty())
        args << u"-u"_qs << user + u':' + password;
    if (!body.isEmpty())
        args << u"--data-binary"_qs << u"@-"_qs;
    args << BaseUrl() + relativePath;
    QString output;
    RunProgram(QStringLiteral("curl"), args, &output, body);
    // When curl cannot connect it prints no usable code, and the result is 0.
    return output.trimmed().toInt();
}

// ---------------------------------------------------------------------------------------
// Apache httpd

TApacheServer::TApacheServer(TApacheOptions options) : FOptions(std::move(options))
{
    // Basic passwords in the {SHA} form Apache reads on every platform.
    const QByteArray hash =
        QCryptographicHash::hash(FOptions.password.toUtf8(), QCryptographicHash::Sha1).toBase64();
    // Each line is "user:{SHA}" followed by the Base64 of the SHA-1 digest of the password.
    QFile f(FDir.filePath(QStringLiteral("htpasswd")));
    f.open(QIODevice::WriteOnly);
    f.write(FOptions.user.toUtf8() + ":{SHA}" + hash + "\n");
    f.close();
    // The protected folder is created in the document root so its Directory block applies from the
    // start.
    MakeDir(FOptions.protectedFolder);
}

TApacheServer::~TApacheServer()
{
    Stop();
}

QString TApacheServer::Program() const
{
    return QStringLiteral("/usr/sbin/apache2");
}

QStringList TApacheServer::Arguments() const
{
    // -DFOREGROUND keeps Apache attached to the QProcess so Stop and Running track the real
    // server.
    return {u"-f"_qs, FDir.filePath(u"server.conf"_qs), u"-DFOREGROUND"_qs};
}

QString TApacheServer::ErrorLogPath() const
{
    return FDir.filePath(QStringLiteral("error.log"));
}

QByteArray TApacheServer::Configuration() const
{
    const QByteArray dir = Path8(FDir.path());
    const QByteArray www = Path8(DocumentRoot());
    const QByteArray modules = "/usr/lib/apache2/modules/";
    QByteArray c;
    c += "ServerRoot \"" + dir + "\"\n";
    c += "Listen 127.0.0.1:" + QByteArray::number(FPort) + "\n";
    // Each module file is named mod_<name>.so under the modules folder, loaded as <name>_module:
    // event MPM, basic authentication against a file, DAV and headers.
    for (const char *m : {"mpm_event", "authz_core", "authn_core", "authn_file", "auth_basic",
                          "authz_user", "dav", "dav_fs", "headers"})
        c += QByteArray("LoadModule ") + m + "_module " + modules + "mod_" + m + ".so\n";
    if (Secure()) {
        c += "LoadModule ssl_module " + modules + "mod_ssl.so\n";
        c += "LoadModule socache_shmcb_module " + modules + "mod_socache_shmcb.so\n";
    }
    // As root, workers run as nobody; the group is given by number.
    if (RunningAsRoot())
        c += "User nobody\nGroup #" + QByteArray::number(::getpwnam("nobody")->pw_gid) + "\n";
    // Pid file, runtime folder, mutex, error log and DAV lock database all live in the temporary
    // folder, so nothing is written to system locations.
    c += "ServerName localhost\n"
         "PidFile \""
        + dir
        + "/run/httpd.pid\"\n"
          "DefaultRuntimeDir \""
        + dir
        + "/run\"\n"
          "Mutex file:"
        + dir
        + "/run default\n"
          "ErrorLog \""
        + dir
        + "/error.log\"\n"
          "LogLevel warn\n"
          "StartServers 1\nServerLimit 2\nThreadsPerChild 16\nMaxRequestWorkers 32\n"
          "EnableSendfile On\n"
          "DAVLockDB \""
        + dir
        + "/run/DAVLock\"\n"
          "DocumentRoot \""
        + www
        + "\"\n"
          "<Directory />\n  Require all denied\n  AllowOverride None\n</Directory>\n"
          "<Directory \""
        + www + "\">\n  Dav On\n  Require all granted\n</Directory>\n";
    // Only the protected folder asks for Basic credentials from the htpasswd written by the
    // constructor; the rest of the document root is open with DAV on, and everything outside it is
    // denied.
    c += "<Directory \"" + www + "/" + FOptions.protectedFolder.toUtf8()
        + "\">\n  AuthType Basic\n  AuthName \"Quorix test\"\n  AuthUserFile \"" + dir
        + "/htpasswd\"\n  Require valid-user\n</Directory>\n";
    // The certificate and key come from the options; Secure() decides both this block and the
    // https base URL.
    if (Secure()) {
        c += "SSLEngine on\n"
             "SSLSessionCache \"shmcb:"
            + dir
            + "/run/ssl_scache(512000)\"\n"
              "SSLCertificateFile \""
            + Path8(FOptions.certFile) + "\"\nSSLCertificateKeyFile \"" + Path8(FOptions.keyFile)
            + "\"\n";
    }
    return c;
}

// ---------------------------------------------------------------------------------------
// nginx

TNginxServer::TNginxServer() = default;

TNginxServer::~TNginxServer()
{
    Stop();
}

QString TNginxServer::Program() const
{
    return QStringLiteral("/usr/sbin/nginx");
}

QStringList TNginxServer::Arguments() const
{
    // -p keeps nginx away from /var/log/nginx for the errors it logs before reading the
    // configuration.
    return {u"-p"_qs, FDir.path() + u'/', u"-c"_qs, FDir.filePath(u"server.conf"_qs),
            u"-e"_qs, ErrorLogPath()};
}

QString TNginxServer::ErrorLogPath() const
{
    return FDir.filePath(QStringLiteral("error.log"));
}

QByteArray TNginxServer::Configuration() const
{
    const QByteArray dir = Path8(FDir.path());
    QByteArray c;
    // The DAV extension module adds PROPFIND and OPTIONS; daemon off keeps nginx attached to the
    // QProcess.
    c += "load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;\n"
         "daemon off;\nmaster_process on;\nworker_processes 1;\n";
    if (RunningAsRoot())
        c += "user nobody nogroup;\n";
    c += "pid \"" + dir + "/run/nginx.pid\";\n";
    c += "error_log \"" + dir + "/error.log\" warn;\n";
    c += "events { worker_connections 64; }\n";
    c += "http {\n  access_log off;\n";
    // All temporary-file paths point into tmp, which the TWebServer constructor created.
    for (const char *t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        c += QByteArray("  ") + t + "_temp_path \"" + dir + "/tmp/" + t + "\";\n";
    c += "  server {\n    listen 127.0.0.1:" + QByteArray::number(FPort) + ";\n";
    c += "    root \"" + Path8(DocumentRoot()) + "\";\n";
    // create_full_put_path lets a PUT create missing parent folders instead of failing.
    c += "    location / {\n      dav_methods PUT DELETE MKCOL COPY MOVE;\n"
         "      dav_ext_methods PROPFIND OPTIONS;\n      create_full_put_path on;\n"
         "    }\n  }\n}\n";
    return c;
}
