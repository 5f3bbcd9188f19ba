// The copy phase of the wizard timed as a whole process against standard tools doing
// the same job:
//
//   large   one 1 GiB file                                           against cp
//           the same, signed (its key trusted)                        against openssl dgst
//                                                                     -sha256, cp and sync
//   small   10 000 small files in 200 folders over a target holding   against rsync -a
//           half of them (those are backed up first)                   --backup --backup-dir
//
// Every run is a separate process started and waited for here; its wall-clock time and
// its peak resident memory (as /usr/bin/time reports it) are recorded. The wizard runs
// offscreen in a sandbox of its own (HOME and XDG folders, a registry hive naming an
// installed client), with its log pane and progress bars, exactly as a user's Next click
// runs it. The two sides take turns at going first; medians and minima are shown, since
// background writes of the machine make single runs vary widely.
//
//   bench_update_bench [--runs N] [--keep]   prepare data under $TMPDIR (or /tmp), run
//                                           (7 times by default), print the table,
//                                           remove the data
//   QX_BENCH_VERBOSE=1 bench_update_bench run <sandbox>
//                                           one copy phase (used by the above); verbose:
//                                           its own time, peak memory and log size
//   bench_update_bench run <sandbox>         one copy phase (used by the above)
//
// The installed client of a sandbox is written by make_demo_sandbox (built with the
// tests; the rest of the demo's world it writes is removed), looked for beside this
// program's build folder.

#include "FormControls.h"
#include "dlgEasySetup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct TRun
{
    double Seconds = 0;
    long MaxRssKiB = 0;
    int ExitCode = -1;
};

// Starts program with args (and extra environment), waits, measures. The peak memory
// comes from /usr/bin/time wrapped around the command, as a process started directly
// from this one would report this process's own memory as its peak.
TRun Spawn(QStringList command, const QStringList &extraEnv = {})
{
    static const QString timeTool = QStringLiteral("/usr/bin/time");
    const QString peakFile = QDir::tempPath() + QStringLiteral("/qx-update-bench-peak.txt");
    const bool withTime = QFileInfo(timeTool).isExecutable();
    if (withTime)
        command = QStringList {timeTool, QStringLiteral("-f"), QStringLiteral("%M"),
                               QStringLiteral("-o"), peakFile}
            + command;

    std::vector<QByteArray> argBytes;
    for (const QString &a : command)
        argBytes.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envBytes;
    for (char **e = environ; *e; ++e)
        envBytes.emplace_back(*e);
    for (const QString &e : extraEnv)
        envBytes.push_back(QFile::encodeName(e));
    std::vector<char *> envp;
    for (QByteArray &e : envBytes)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    TRun run;
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.Seconds = double(timer.nsecsElapsed()) / 1e9;
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (withTime) {
        QFile peak(peakFile);
        if (peak.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> lines = peak.readAll().trimmed().split('\n');
            run.MaxRssKiB = lines.last().trimmed().toLong();
        }
        peak.remove();
    }
    return run;
}

bool Shell(const QString &command)
{
    return std::system(command.toLocal8Bit().constData()) == 0;
}

QString Quote(const QString &path)
{
    QString q = path;
    q.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + q + u'\'';
}

void WriteFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// The folders of a sandbox and the environment that points the wizard at them.
struct TSandboxLayout
{
    QString Root;
    QString Program() const { return Root + QStringLiteral("/program"); }
    QString Common() const { return Root + QStringLiteral("/usr/share/Vorno/VornoVelta 6/Client"); }
    QString Docs() const { return Root + QStringLiteral("/home/Documents/Ворно-Велта"); }
    QString ClientTree() const { return Program() + QStringLiteral("/QuorixData/Client"); }
    QString DocumentTree() const { return Program() + QStringLiteral("/QuorixData/Ворно-Велта"); }
    QStringList Environment() const
    {
        return {QStringLiteral("HOME=") + Root + QStringLiteral("/home"),
                QStringLiteral("XDG_CONFIG_HOME=") + Root + QStringLiteral("/home/.config"),
                QStringLiteral("XDG_DATA_HOME=") + Root + QStringLiteral("/home/.local/share"),
                QStringLiteral("XDG_CACHE_HOME=") + Root + QStringLiteral("/home/.cache"),
                QStringLiteral("XDG_CONFIG_DIRS=") + Root + QStringLiteral("/etc/xdg"),
                QStringLiteral("XDG_DATA_DIRS=") + Root + QStringLiteral("/usr/share"),
                QStringLiteral("XDG_RUNTIME_DIR=") + Root + QStringLiteral("/run"),
                QStringLiteral("TMPDIR=") + Root + QStringLiteral("/tmp"),
                QStringLiteral("QT_QPA_PLATFORM=offscreen")};
    }
};

void MakeSandbox(const TSandboxLayout &box, const QString &makeClientTool)
{
    for (const char *dir : {"home/.config", "home/.local/share", "home/.cache", "home/Desktop",
                            "home/Documents", "etc/xdg", "usr/share", "run", "tmp", "program"})
        QDir().mkpath(box.Root + u'/' + QLatin1String(dir));
    QFile::setPermissions(box.Root + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    WriteFile(box.Root + QStringLiteral("/home/.config/user-dirs.dirs"),
              QStringLiteral("XDG_DESKTOP_DIR=\"%1/home/Desktop\"\nXDG_DOCUMENTS_DIR=\"%1/home/"
                             "Documents\"\n")
                  .arg(box.Root)
                  .toUtf8());
    // The tool finds the client's folders through the sandbox's environment.
    if (Spawn({makeClientTool, box.Root}, box.Environment()).ExitCode != 0) {
        std::fprintf(stderr, "make_demo_sandbox failed\n");
        std::exit(1);
    }
    // Only the installed client is wanted: the demo's package, settings and client files
    // would add to the job the standard tools are not given.
    for (const QString &folder : {box.Program(), box.Common(), box.Docs()})
        QDir(folder).removeRecursively();
    QDir().mkpath(box.Program());
}

// The peak resident memory of this process so far (VmHWM), in KiB.
long PeakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// One copy phase in the sandbox: the form as the program shows it, Next pressed once.
int RunCopyPhase(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[2]);
    TEasySetupSeams seams;
    seams.ProgramFolder = root + QStringLiteral("/program");
    TfrmEasySetup form(seams);
    form.show();
    QCoreApplication::processEvents();
    const long before = PeakKiB();
    QElapsedTimer timer;
    timer.start();
    form.Image3Click(form.Image3);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const long after = PeakKiB();
    if (qEnvironmentVariableIsSet("QX_BENCH_VERBOSE"))
        std::fprintf(stderr,
                     "copy phase %.3f s; peak before it %ld KiB, after %ld KiB; log %d lines\n",
                     seconds, before, after, form.memStatus->LineCount());
    // The last lines of the log tell whether the whole package went through.
    const QStringList lines = form.memStatus->toPlainText().split(u'\n');
    const bool complete =
        lines.size() >= 4 && lines.at(lines.size() - 4) == u"Все файлы обновлены.";
    return complete ? 0 : 3;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

long MaxOf(const std::vector<long> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

struct TResult
{
    std::vector<double> Ours, Theirs;
    std::vector<long> OursRss, TheirsRss;
};

// One copy phase of the wizard in the sandbox, after the disks have caught up.
void RecordWizardRun(const QString &self, const TSandboxLayout &box, TResult &r)
{
    Shell(QStringLiteral("sync"));
    const TRun ours = Spawn({self, QStringLiteral("run"), box.Root}, box.Environment());
    if (ours.ExitCode != 0)
        std::fprintf(stderr, "wizard run failed (%d)\n", ours.ExitCode);
    r.Ours.push_back(ours.Seconds);
    r.OursRss.push_back(ours.MaxRssKiB);
}

// Runs both jobs runs times, taking turns at going first, which evens out the effect
// of the machine's background writes on either.
template<typename A, typename B> void Alternate(int runs, const A &first, const B &second)
{
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            first();
            second();
        } else {
            second();
            first();
        }
    }
}

double Min(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

void Report(const char *name, const char *tool, const TResult &r, double goal)
{
    const double ours = Median(r.Ours);
    const double theirs = Median(r.Theirs);
    std::printf(
        "%-30s wizard %6.3f s (min %6.3f)  %-5s %6.3f s (min %6.3f)  ratio of medians %4.2f, "
        "of minima %4.2f (goal <= %.1f)\n",
        name, ours, Min(r.Ours), tool, theirs, Min(r.Theirs), theirs > 0 ? ours / theirs : 0.0,
        Min(r.Theirs) > 0 ? Min(r.Ours) / Min(r.Theirs) : 0.0, goal);
    std::printf("%-30s peak RSS wizard %6.1f MiB, %s %6.1f MiB\n", "", MaxOf(r.OursRss) / 1024.0,
                tool, MaxOf(r.TheirsRss) / 1024.0);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && QByteArray(argv[1]) == "run")
        return RunCopyPhase(argc, argv);

    QCoreApplication app(argc, argv);
    int runs = 7;
    bool keep = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--runs" && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == u"--keep")
            keep = true;
    }
    const QString self = QCoreApplication::applicationFilePath();
    const QString tool = QFileInfo(QCoreApplication::applicationDirPath()
                                   + QStringLiteral("/../tests/make_demo_sandbox"))
                             .absoluteFilePath();
    if (!QFileInfo(tool).isExecutable()) {
        std::fprintf(stderr, "%s is missing: build the target make_demo_sandbox first\n",
                     qPrintable(tool));
        return 1;
    }

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/qx-update-bench-XXXXXX"));
    work.setAutoRemove(!keep);
    std::printf("data under %s, %d runs each, medians shown\n", qPrintable(work.path()), runs);

    // --- an empty package: the wizard's own start-up and memory --------------------------
    TSandboxLayout empty {work.path() + QStringLiteral("/empty")};
    MakeSandbox(empty, tool);
    std::vector<double> emptyTimes;
    std::vector<long> emptyRss;
    for (int i = 0; i < runs; ++i) {
        const TRun r = Spawn({self, QStringLiteral("run"), empty.Root}, empty.Environment());
        emptyTimes.push_back(r.Seconds);
        emptyRss.push_back(r.MaxRssKiB);
    }
    std::printf("%-30s wizard %6.3f s  peak RSS %6.1f MiB\n", "empty package (start-up)",
                Median(emptyTimes), MaxOf(emptyRss) / 1024.0);

    // --- one 1 GiB file against cp -------------------------------------------------------
    {
        TSandboxLayout box {work.path() + QStringLiteral("/large")};
        MakeSandbox(box, tool);
        const QString source = box.ClientTree() + QStringLiteral("/big.bin");
        QDir().mkpath(box.ClientTree());
        Shell(QStringLiteral("head -c 1073741824 /dev/urandom > %1").arg(Quote(source)));
        const QString cpTarget = work.path() + QStringLiteral("/cp-target");
        QDir().mkpath(cpTarget);
        TResult r;
        const auto runTheirs = [&] {
            QFile::remove(cpTarget + QStringLiteral("/big.bin"));
            Shell(QStringLiteral("sync"));
            const TRun cp =
                Spawn({QStringLiteral("cp"), source, cpTarget + QStringLiteral("/big.bin")});
            r.Theirs.push_back(cp.Seconds);
            r.TheirsRss.push_back(cp.MaxRssKiB);
        };
        const auto runOurs = [&] {
            QDir(box.Common()).removeRecursively();
            RecordWizardRun(self, box, r);
        };
        Alternate(runs, runTheirs, runOurs);
        if (!Shell(QStringLiteral("cmp -s %1 %2")
                       .arg(Quote(source), Quote(box.Common() + QStringLiteral("/big.bin")))))
            std::fprintf(stderr, "the wizard's copy differs from the source\n");
        Report("1 GiB file", "cp", r, 1.1);

        // The same package signed, with its key trusted: the run hashes the package before
        // it changes anything and each temporary file before its rename. The tools do the
        // same job as a vendor's check would: hash, copy, and wait for the disk.
        const QString program = box.Program();
        Shell(
            QStringLiteral("cd %1 && openssl genpkey -algorithm ed25519 -out ../bench.key && "
                           "mkdir -p ../etc/xdg/Vorno/update-keys && openssl pkey -in ../bench.key "
                           "-pubout -out ../etc/xdg/Vorno/update-keys/bench.pub && "
                           "find . -type f ! -name 'update-manifest.*' -printf '%P\\0' | "
                           "LC_ALL=C sort -z | xargs -0 sha256sum >update-manifest.txt && "
                           "openssl pkeyutl -sign -rawin -inkey ../bench.key -in "
                           "update-manifest.txt | base64 -w0 >update-manifest.sig")
                .arg(Quote(program)));
        TResult s;
        const auto runTools = [&] {
            QFile::remove(cpTarget + QStringLiteral("/big.bin"));
            Shell(QStringLiteral("sync"));
            const TRun tools =
                Spawn({QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral(
                           "openssl dgst -sha256 \"$0\" >/dev/null && cp \"$0\" \"$1\" && sync"),
                       source, cpTarget + QStringLiteral("/big.bin")});
            s.Theirs.push_back(tools.Seconds);
            s.TheirsRss.push_back(tools.MaxRssKiB);
        };
        const auto runSigned = [&] {
            QDir(box.Common()).removeRecursively();
            RecordWizardRun(self, box, s);
        };
        Alternate(runs, runTools, runSigned);
        if (!Shell(QStringLiteral("cmp -s %1 %2")
                       .arg(Quote(source), Quote(box.Common() + QStringLiteral("/big.bin")))))
            std::fprintf(stderr, "the signed run's copy differs from the source (refused?)\n");
        Report("1 GiB file, signed", "dgst+cp+sync", s, 1.0);
        QDir(box.Root).removeRecursively();
        QDir(cpTarget).removeRecursively();
    }

    // --- 10 000 small files in 200 folders over a target holding half --------------------
    {
        TSandboxLayout box {work.path() + QStringLiteral("/small")};
        MakeSandbox(box, tool);
        const QString templ = work.path() + QStringLiteral("/small-target-template");
        for (int folder = 0; folder < 200; ++folder) {
            const bool clientTree = folder < 100;
            const QString rel = QStringLiteral("Папка %1/").arg(folder, 3, 10, QChar(u'0'));
            const QString tree = clientTree ? box.ClientTree() : box.DocumentTree();
            const QString target =
                templ + (clientTree ? QStringLiteral("/common/") : QStringLiteral("/docs/"));
            for (int file = 0; file < 50; ++file) {
                const QString name =
                    rel + QStringLiteral("Файл %1.xml").arg(file, 2, 10, QChar(u'0'));
                WriteFile(tree + u'/' + name,
                          QByteArray("<Item n=\"") + QByteArray::number(folder * 50 + file) + "\">"
                              + QByteArray(200 + file * 7, 'x') + "</Item>\n");
                if (file % 2 == 0)
                    WriteFile(target + name, QByteArray("<old/>\n"));
            }
        }
        const QString rsyncTarget = work.path() + QStringLiteral("/rsync-target");
        TResult r;
        const auto runTheirs = [&] {
            // rsync: the same two trees over the same old files, the old ones backed up.
            QDir(rsyncTarget).removeRecursively();
            Shell(QStringLiteral("cp -a %1 %2").arg(Quote(templ), Quote(rsyncTarget)));
            Shell(QStringLiteral("sync"));
            const QString backup = QStringLiteral("ZudozevAzidud/run");
            const TRun rs = Spawn(
                {QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("rsync -a --backup --backup-dir=%1 %2/ %3/ && "
                                "rsync -a --backup --backup-dir=%4 %5/ %6/")
                     .arg(Quote(rsyncTarget + QStringLiteral("/common/") + backup),
                          Quote(box.ClientTree()), Quote(rsyncTarget + QStringLiteral("/common")),
                          Quote(rsyncTarget + QStringLiteral("/docs/") + backup),
                          Quote(box.DocumentTree()),
                          Quote(rsyncTarget + QStringLiteral("/docs")))});
            r.Theirs.push_back(rs.Seconds);
            r.TheirsRss.push_back(rs.MaxRssKiB);
        };
        const auto runOurs = [&] {
            QDir(box.Common()).removeRecursively();
            QDir(box.Docs()).removeRecursively();
            Shell(QStringLiteral("mkdir -p %1 && cp -a %2/common/. %3/ && mkdir -p %4 && cp -a "
                                 "%5/docs/. %6/")
                      .arg(Quote(box.Common()), Quote(templ), Quote(box.Common()),
                           Quote(box.Docs()), Quote(templ), Quote(box.Docs())));
            RecordWizardRun(self, box, r);
        };
        Alternate(runs, runTheirs, runOurs);
        // Both did the same job: the targets hold the package, the backups the old files.
        for (const auto &[tree, target] :
             {std::pair {box.ClientTree(), QStringLiteral("common")},
              std::pair {box.DocumentTree(), QStringLiteral("docs")}}) {
            const QString ours = target == u"common" ? box.Common() : box.Docs();
            if (!Shell(
                    QStringLiteral("diff -rq --exclude=ZudozevAzidud %1 %2 >/dev/null && diff -rq "
                                   "--exclude=ZudozevAzidud %1 %3 >/dev/null")
                        .arg(Quote(tree), Quote(ours), Quote(rsyncTarget + u'/' + target))))
                std::fprintf(stderr, "the %s tree differs from the package\n", qPrintable(target));
        }
        Report("10 000 files, half backed up", "rsync", r, 1.5);
        std::printf("%-30s peak RSS %+.1f MiB over the empty package\n", "",
                    (MaxOf(r.OursRss) - MaxOf(emptyRss)) / 1024.0);
    }
    return 0;
}
