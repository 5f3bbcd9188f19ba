// Loading and saving the connection pool's Connections.xml at three sizes (20 000,
// 60 000 and 180 000 entries, one in ten of a class this program does not know and
// kept as it is), to show that both grow in proportion to the number of entries.
//
//   bench_connections_bench [runs]
//
// Prints, for each size, the median (and minimum) CPU time of the runs (default 3) for
// the XML parser alone, a load and a save, the time per entry, and the ratio to the smallest size.
// An optional second argument limits the sizes measured (1 to 3).

#include "Common.XMLUtils.h"
#include "Vv_Storage.ConnectionPool.h"
#include "Vv_Storage.FileSystemConnection.h"
#include "Vv_Storage.Registration.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

struct TFigure
{
    double median;
    double minimum;
};

// CPU time of the process: on a machine shared with other work the wall clock mostly
// measures the others.
double CpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

TFigure Measure(int runs, const std::function<void()> &body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double start = CpuMs();
        body();
        times.push_back(CpuMs() - start);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.front()};
}

// A file as the client writes it: folder connections, and every tenth entry of a
// WebDAV-like class this program does not register.
bool WriteConnections(const QString &path, int entries)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<Options>\n"
                     "  <UserFavorites Count=\"1\"><Item Path=\"/srv/a\"/></UserFavorites>\n"
                     "  <Connections>\n";
    for (int i = 1; i <= entries; ++i) {
        const QByteArray n = QByteArray::number(i);
        if (i % 10 == 0)
            xml += "    <Connection_" + n + " Address=\"https://dav.example/" + n
                + "/\" Login=\"user\" ClassID=\"Other.WebDAV\"/>\n";
        else
            xml += "    <Connection_" + n + " Address=\"/srv/data/folder " + n + "\" InstanceUID=\""
                + n.rightJustified(32, '0') + "\" Caption=\"Folder " + n
                + "\" Usages=\"Velta\" UseRecycleBin=\"False\" ClassID=\"VV.Files\"/>\n";
    }
    xml += "  </Connections>\n  <NBTemplateLocation/>\n  <RegionInfo ShortCode=\"77\"/>\n"
           "</Options>\n";
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(xml) == xml.size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    RegisterConnectionClasses();

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const QString path = dir.filePath(QStringLiteral("Connections.xml"));

    std::printf("Connections.xml load and save, %d runs, median (min) CPU time in ms\n", runs);
    std::printf("%8s %12s %12s %12s %10s %10s %12s %12s %12s\n", "entries", "parse", "load", "save",
                "load/ent", "save/ent", "parse ratio", "load ratio", "save ratio");
    double baseParse = 0;
    double baseLoad = 0;
    double baseSave = 0;
    int baseEntries = 0;
    const int sizes = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 3) : 3;
    const int all[] = {20000, 60000, 180000};
    for (int s = 0; s < sizes; ++s) {
        const int entries = all[s];
        if (!WriteConnections(path, entries)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        // The XML parser alone: its share of a load, and of a save (which reads the
        // file it replaces).
        const TFigure parse = Measure(runs, [&] {
            TXMLDocument document;
            LoadXMLFile(document, path);
        });
        const TFigure load = Measure(runs, [&] {
            TConnectionsPool pool(path);
            pool.LoadFromOptionsStorage(false);
        });
        TConnectionsPool pool(path);
        pool.LoadFromOptionsStorage(false);
        const TFigure save = Measure(runs, [&] { pool.SaveToOptionsStorage(); });
        if (pool.Count() != entries - entries / 10) {
            std::fprintf(stderr, "loaded %d connections of %d\n", pool.Count(), entries);
            return 1;
        }
        if (!baseEntries) {
            baseEntries = entries;
            baseParse = parse.median;
            baseLoad = load.median;
            baseSave = save.median;
        }
        const double scale = static_cast<double>(entries) / baseEntries;
        std::printf("%8d %5.0f (%4.0f) %5.0f (%4.0f) %5.0f (%4.0f) %8.1fus %8.1fus %7.2f (x%.0f) "
                    "%7.2f (x%.0f) %7.2f (x%.0f)\n",
                    entries, parse.median, parse.minimum, load.median, load.minimum, save.median,
                    save.minimum, load.median * 1000 / entries, save.median * 1000 / entries,
                    parse.median / baseParse, scale, load.median / baseLoad, scale,
                    save.median / baseSave, scale);
    }
    return 0;
}
