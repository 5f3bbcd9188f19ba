// The container reader on generated version-5 containers (sorted names):
//   - FastGetItemData of a name near the start and of the last name, with the bytes the
//     process read for it (rchar of /proc/self/io), against a plain sequential read of
//     the whole file followed by taking the same record out of it;
//   - opening a reader (header, directory, table);
//   - GetIndexFromName over all names, per lookup, for 2 000 and 200 000 records.
//
//   bench_container_bench [runs]
//
// Prints minima and medians of the runs (default 9), in processor time; each of the
// first two is measured in turns with its sequential read.

#include "Common.VVSimpleDBase64.h"
#include "SimpleDBaseWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct TStat
{
    double Min;
    double Median;
};

// Processor time (user and system) of this process for one run of body, in
// microseconds: the machine is shared, and the file stays in the page cache, so waiting
// is not what is measured.
double Time(const std::function<void()> &body)
{
    timespec start {}, end {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    body();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    return double(end.tv_sec - start.tv_sec) * 1e6 + double(end.tv_nsec - start.tv_nsec) / 1e3;
}

TStat Summary(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return {times.front(), times[times.size() / 2]};
}

TStat Measure(int runs, const std::function<void()> &body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(Time(body));
    return Summary(times);
}

// Two bodies measured in turns, each going first every other run, so that what the
// machine does meanwhile falls on both alike.
std::pair<TStat, TStat> MeasureAlternating(int runs, const std::function<void()> &first,
                                           const std::function<void()> &second)
{
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            a.push_back(Time(first));
            b.push_back(Time(second));
        } else {
            b.push_back(Time(second));
            a.push_back(Time(first));
        }
    }
    return {Summary(a), Summary(b)};
}

// Bytes this process has read through system calls so far.
qint64 BytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

QString Name(int i)
{
    return QStringLiteral("Record%1").arg(i, 6, 10, QLatin1Char('0'));
}

QString MakeContainer(const QString &dir, int count)
{
    QList<TSimpleDBaseRecord> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i)
        records.append({Name(i), "w", QByteArray(48, char('a' + i % 26))});
    const QString path = dir + QStringLiteral("/c%1.vvd5").arg(count);
    if (!WriteSimpleDBase(path, records, {5, true, 12})) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    return path;
}

// The peer: the whole file read front to back, then the record taken from memory.
QByteArray ScanAndTake(const QString &path, qint64 offset, qint64 size)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    QByteArray all;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), size_t(chunk.size()));
        if (n <= 0)
            break;
        all.append(chunk.constData(), n);
    }
    ::close(fd);
    return all.mid(offset, size);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    QTemporaryDir dir;
    const QString small = MakeContainer(dir.path(), 2000);
    const QString large = MakeContainer(dir.path(), 200000);
    const qint64 largeSize = QFile(large).size();
    std::printf("container of 200000 records: %lld bytes; runs: %d\n", largeSize, runs);

    TVVSimpleDBaseReader64 db(large);
    for (int which : {5, 199999}) {
        const QString name = Name(which);
        const qint64 offset = db.GetItemDataOffset(which);
        const qint64 size = db.GetItemDataSize(which);
        qint64 fetched = 0;
        qint64 scanned = 0;
        const auto [fast, scan] = MeasureAlternating(
            runs,
            [&] {
                const qint64 before = BytesRead();
                TBytesStream out;
                TVVSimpleDBaseReader64::FastGetItemData(large, name, out);
                fetched = BytesRead() - before;
            },
            [&] {
                const qint64 before = BytesRead();
                ScanAndTake(large, offset, size);
                scanned = BytesRead() - before;
            });
        std::printf("FastGetItemData %s (index %d): min %.1f us, median %.1f us, %lld bytes read"
                    " | sequential scan: min %.1f us, median %.1f us, %lld bytes read"
                    " | ratio of medians %.3f\n",
                    qPrintable(name), which, fast.Min, fast.Median, fetched, scan.Min, scan.Median,
                    scanned, fast.Median / scan.Median);
    }

    const auto [open, scanAll] = MeasureAlternating(
        runs, [&] { TVVSimpleDBaseReader64 reader(large); }, [&] { ScanAndTake(large, 0, 0); });
    std::printf("opening a reader of 200000 records: min %.1f us, median %.1f us"
                " | sequential scan of the file: median %.1f us | ratio %.2f\n",
                open.Min, open.Median, scanAll.Median, open.Median / scanAll.Median);

    for (const QString &path : {small, large}) {
        TVVSimpleDBaseReader64 reader(path);
        const int count = int(reader.RecordCount());
        QStringList names;
        for (int i = 0; i < count; ++i)
            names.append(reader.GetItemName(i));
        const TStat lookups = Measure(runs, [&] {
            for (const QString &n : names)
                if (reader.GetIndexFromName(n, false) < 0)
                    std::abort();
        });
        std::printf("GetIndexFromName over all %d names: median %.1f us, %.3f us per lookup"
                    " (min %.3f)\n",
                    count, lookups.Median, lookups.Median / count, lookups.Min / count);
    }
    return 0;
}
