// The network client measured against standard tools doing the same job in the same run:
//
//   download  a 1 GiB file from a local Apache into a file         against curl -o
//   propfind  a PROPFIND answer of 10 000 entries read into a      against xmllint --xpath
//             TPropFind                                              selecting the same hrefs
//
// Every measured run is a separate process started and waited for here; its wall-clock
// time and its peak resident memory (as /usr/bin/time reports it) are recorded. The two
// sides take turns at going first; medians and minima are shown.
//
//   bench_net_bench [--runs N] [--size-mib M]    prepare the data under $TMPDIR (or /tmp),
//                                               run N times (5 by default), print the
//                                               table, remove the data
//   bench_net_bench download URL FILE            one download (used by the above)
//   bench_net_bench propfind FILE                one answer read (used by the above)
//
// Apache is started by the tests' server fixture (built with the tests).

#include "Common.Net.WebDAV.h"
#include "HttpServers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct TRun
{
    double Seconds = 0;
    long MaxRssKiB = 0;
    bool Ok = false;
};

// Runs the command under /usr/bin/time (the peak memory of the command itself, not of
// this process) and measures its wall-clock time.
TRun Measure(const QStringList &command, QByteArray *output = nullptr)
{
    const QString peakFile = QDir::tempPath() + QStringLiteral("/qx-net-bench-peak.txt");
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("/usr/bin/time"),
                  QStringList {u"-f"_qs, u"%M"_qs, u"-o"_qs, peakFile} + command);
    process.waitForFinished(-1);
    TRun run;
    run.Seconds = timer.nsecsElapsed() / 1e9;
    run.Ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (output)
        *output = process.readAllStandardOutput();
    if (!run.Ok)
        std::fprintf(stderr, "failed: %s\n%s\n", qPrintable(command.join(u' ')),
                     process.readAllStandardError().constData());
    QFile peak(peakFile);
    if (peak.open(QIODevice::ReadOnly))
        run.MaxRssKiB = peak.readAll().trimmed().split('\n').last().toLong();
    QFile::remove(peakFile);
    return run;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct TSeries
{
    std::vector<double> Seconds;
    std::vector<double> Rss;
    void Add(const TRun &r)
    {
        Seconds.push_back(r.Seconds);
        Rss.push_back(double(r.MaxRssKiB));
    }
};

void Report(const char *what, const char *peer, const TSeries &ours, const TSeries &theirs)
{
    const double oMin = *std::min_element(ours.Seconds.begin(), ours.Seconds.end());
    const double tMin = *std::min_element(theirs.Seconds.begin(), theirs.Seconds.end());
    const double oMed = Median(ours.Seconds);
    const double tMed = Median(theirs.Seconds);
    std::printf("%-9s ours  min %8.3f s  median %8.3f s  peak %8.0f KiB (max)\n", what, oMin, oMed,
                *std::max_element(ours.Rss.begin(), ours.Rss.end()));
    std::printf("%-9s %-5s min %8.3f s  median %8.3f s  peak %8.0f KiB (max)\n", "", peer, tMin,
                tMed, *std::max_element(theirs.Rss.begin(), theirs.Rss.end()));
    std::printf("%-9s ratio ours/%s: min %.2f, median %.2f\n", "", peer, oMin / tMin, oMed / tMed);
}

// An answer as Apache writes it, with entries of every kind.
QByteArray MakeAnswer(int entries)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<D:multistatus xmlns:D=\"DAV:\" xmlns:ns0=\"DAV:\">\n";
    for (int i = 0; i < entries; ++i) {
        const bool folder = i % 10 == 0;
        const QByteArray n = QByteArray::number(i);
        xml += "<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"http://apache.org/dav/props/\">\n"
               "<D:href>/dav/%D0%A1%D0%BC%D0%B5%D1%82%D0%B0%20"
            + n + (folder ? "/" : ".xml")
            + "</D:href>\n<D:propstat>\n<D:prop>\n"
              "<lp1:resourcetype>"
            + (folder ? "<D:collection/>" : "")
            + "</lp1:resourcetype>\n"
              "<lp1:creationdate>2021-03-04T05:06:07Z</lp1:creationdate>\n"
              "<lp1:getcontentlength>"
            + QByteArray::number(i * 37) + "</lp1:getcontentlength>\n"
            + "<lp1:getlastmodified>Thu, 04 Mar 2021 05:06:07 GMT</lp1:getlastmodified>\n"
              "<lp1:getetag>\"1a-5bcbe8d"
            + n
            + "\"</lp1:getetag>\n<lp2:executable>F</lp2:executable>\n"
              "<D:supportedlock>\n<D:lockentry>\n<D:lockscope><D:exclusive/></D:lockscope>\n"
              "<D:locktype><D:write/></D:locktype>\n</D:lockentry>\n</D:supportedlock>\n"
              "<D:lockdiscovery/>\n</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n"
              "</D:propstat>\n</D:response>\n";
    }
    return xml + "</D:multistatus>\n";
}

int RunDownload(const QString &url, const QString &file)
{
    try {
        TWinInetWebClient client;
        client.DownloadData(url, file);
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(ExceptionMessage(e)));
        return 1;
    }
}

int RunPropFind(const QString &file)
{
    try {
        TFileStream stream(file, fmOpenRead);
        TPropFind list(LoadUntrustedXMLFromStream(stream));
        // The hrefs, as xmllint prints them, so that both sides do the same work.
        QByteArray out;
        for (const auto &entry : list.Entries())
            out += entry->Url().toUtf8() + '\n';
        std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
        return list.EntryCount() > 0 ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(ExceptionMessage(e)));
        return 1;
    }
}

int RunAll(int runs, qint64 sizeMiB)
{
    const QString self = QCoreApplication::applicationFilePath();
    TApacheServer apache;
    // The big file is written straight into the document root, in 1 MiB blocks.
    {
        QDir().mkpath(apache.DocumentRoot());
        QFile big(apache.DocumentRoot() + QStringLiteral("/big.bin"));
        if (!big.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char((i * 2654435761u) >> 24);
        for (qint64 i = 0; i < sizeMiB; ++i) {
            block[0] = char(i);
            big.write(block);
        }
    }
    if (!apache.Start()) {
        std::fprintf(stderr, "Apache did not start:\n%s\n", qPrintable(apache.ErrorLog()));
        return 1;
    }
    QTemporaryDir work;
    const QString url = apache.BaseUrl() + QStringLiteral("big.bin");
    const QString ourFile = work.filePath(u"ours.bin"_qs);
    const QString curlFile = work.filePath(u"curl.bin"_qs);
    const QString answer = work.filePath(u"answer.xml"_qs);
    {
        QFile f(answer);
        f.open(QIODevice::WriteOnly);
        f.write(MakeAnswer(10000));
    }
    std::printf("download: %lld MiB from %s; propfind: 10 000 entries, %lld bytes; %d runs\n",
                sizeMiB, qPrintable(url), QFileInfo(answer).size(), runs);

    TSeries ourDownload, curlDownload, ourParse, xmllintParse;
    const QStringList ours {self, u"download"_qs, url, ourFile};
    const QStringList curl {u"curl"_qs, u"-s"_qs, u"--noproxy"_qs, u"*"_qs, u"-o"_qs,
                            curlFile,   url};
    QByteArray ourHrefs, theirHrefs;
    const QStringList ourRead {self, u"propfind"_qs, answer};
    const QStringList xmllint {u"xmllint"_qs, u"--xpath"_qs,
                               u"//*[local-name()='response' and namespace-uri()='DAV:']"
                               u"/*[local-name()='href' and namespace-uri()='DAV:']/text()"_qs,
                               answer};
    for (int i = 0; i < runs; ++i) {
        const bool oursFirst = i % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            const bool runOurs = (side == 0) == oursFirst;
            if (runOurs) {
                ourDownload.Add(Measure(ours));
                QFile::remove(ourFile);
                ourParse.Add(Measure(ourRead, &ourHrefs));
            } else {
                curlDownload.Add(Measure(curl));
                QFile::remove(curlFile);
                xmllintParse.Add(Measure(xmllint, &theirHrefs));
            }
        }
    }
    // Same work: xmllint prints the hrefs one after another, we one a line.
    if (QByteArray(ourHrefs).replace('\n', "") != QByteArray(theirHrefs).replace('\n', ""))
        std::printf("warning: the two sides selected different hrefs\n");
    Report("download", "curl", ourDownload, curlDownload);
    Report("propfind", "xmllint", ourParse, xmllintParse);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == u"download" && args.size() == 3)
        return RunDownload(args.at(1), args.at(2));
    if (args.value(0) == u"propfind" && args.size() == 2)
        return RunPropFind(args.at(1));
    int runs = 5;
    qint64 sizeMiB = 1024;
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args.at(i) == u"--runs")
            runs = std::max(1, args.at(i + 1).toInt());
        else if (args.at(i) == u"--size-mib")
            sizeMiB = std::max<qint64>(1, args.at(i + 1).toLongLong());
    }
    return RunAll(runs, sizeMiB);
}
