// Loading and saving an options file of 10 000 keys with 10 values each through the
// options storage, against xmllint parsing and re-serialising the same file in one run.
//
//   bench_options_bench [runs]
//
// Prints the median of the runs (default 9) for each measurement.

#include "Common.OptionsStorage.XML.h"
#include "Vv_OptionsStorage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int Groups = 100;
// 100 groups of 100 keys give the 10 000 keys; each key holds ValuesPerKey values, written in
// pairs below.
constexpr int KeysPerGroup = 100; // 10 000 keys
constexpr int ValuesPerKey = 10;

// Runs body the given number of times and converts each time from nanoseconds to milliseconds. It
// then sorts the times and takes the element at size/2: for 9 runs that is index 4, the true
// middle; for an even count it is the upper of the two middle values. runs must be at least 1, or
// the vector is empty; main ensures this.
double MedianMs(int runs, const std::function<void()> &body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        body();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void Generate(const QString &path)
{
    IOptionsWriterPtr writer = TOptionsStorageFactory::CreateWriter(path, true);
    for (int g = 0; g < Groups; ++g) {
        IOptionsWriterPtr group = writer->OpenSubkey(QStringLiteral("Group_%1").arg(g));
        for (int k = 0; k < KeysPerGroup; ++k) {
            IOptionsWriterPtr key = group->OpenSubkey(QStringLiteral("Key_%1").arg(k));
            // v steps by 2, so each pass writes one even-numbered string and one odd-numbered
            // integer. With ValuesPerKey 10 that gives Text0..Text8 and Number1..Number9, ten
            // values per key.
            for (int v = 0; v < ValuesPerKey; v += 2) {
                // The text mixes Cyrillic letters, an ampersand and double quotes, so saving has
                // to encode and escape them.
                key->WriteString(QStringLiteral("Text%1").arg(v),
                                 QStringLiteral("Значение %1/%2 & \"%3\"").arg(g).arg(k).arg(v),
                                 QString());
                // The number encodes its position: group 2, key 3, v 4 gives 2000 + 30 + 4 + 1 =
                // 2035.
                key->WriteInteger(QStringLiteral("Number%1").arg(v + 1), g * 1000 + k * 10 + v + 1,
                                  0);
            }
        }
    }
    // The whole tree is saved once, after every value has been written.
    writer->Save();
}

// Walks whatever groups and keys the file holds and reads the value names Generate wrote. It
// returns the sum of text lengths plus integers, and main prints that sum as a checksum, so
// changed read results show up as a different number.
long ReadAll(const QString &path)
{
    long sum = 0;
    IOptionsReaderPtr root = TOptionsStorageFactory::CreateReader(path);
    for (const QString &groupName : root->GetSubkeyNames()) {
        IOptionsReaderPtr group = root->OpenSubkey(groupName);
        for (const QString &keyName : group->GetSubkeyNames()) {
            IOptionsReaderPtr key = group->OpenSubkey(keyName);
            for (int v = 0; v < ValuesPerKey; v += 2) {
                sum += key->ReadString(QStringLiteral("Text%1").arg(v), QString()).size();
                sum += key->ReadInteger(QStringLiteral("Number%1").arg(v + 1), 0);
            }
        }
    }
    return sum;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A first argument that does not parse gives 0 from toInt and is raised to 1; with no argument
    // there are 9 runs.
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 9;

    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("Options.xml"));
    const QString copy = dir.filePath(QStringLiteral("Copy.xml"));

    QElapsedTimer timer;
    timer.start();
    Generate(input);
    const double generateMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    // Load+save works on this copy, so rewriting it leaves the generated input untouched for the
    // read measurements.
    QFile::copy(input, copy);

    std::printf("options file: %d keys x %d values, %lld bytes (windows-1251)\n",
                Groups * KeysPerGroup, ValuesPerKey,
                static_cast<long long>(QFileInfo(input).size()));
    std::printf(
        "generate through the writer (100 groups x 100 keys, OpenSubkey per key): %.1f ms\n",
        generateMs);

    const double loadSave = MedianMs(runs, [&] {
        IOptionsWriterPtr writer = TOptionsStorageFactory::CreateWriter(copy, false);
        writer->Save();
    });
    std::printf("storage load + save (CreateWriter + Save), median of %d: %.1f ms\n", runs,
                loadSave);

    // The returned reader is dropped at once, so each run times only the load and its release.
    const double load = MedianMs(runs, [&] { TOptionsStorageFactory::CreateReader(input); });
    std::printf("storage load only (CreateReader), median of %d: %.1f ms\n", runs, load);

    long checksum = 0;
    // Only the last run's sum survives in checksum.
    const double readAll = MedianMs(runs, [&] { checksum = ReadAll(input); });
    std::printf(
        "storage load + read every value (100 000 reads), median of %d: %.1f ms (checksum %ld)\n",
        runs, readAll, checksum);

    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    // Without xmllint, the storage figures stand alone and the program still exits 0.
    if (xmllint.isEmpty()) {
        std::printf("xmllint not found: no comparison\n");
        return 0;
    }
    const QString out = dir.filePath(QStringLiteral("xmllint-out.xml"));
    bool ok = true;
    const double lint = MedianMs(runs, [&] {
        QProcess p;
        p.start(xmllint, {QStringLiteral("--output"), out, input});
        // waitForFinished(-1) waits with no timeout. Once any run fails or exits nonzero, ok stays
        // false and the program reports failure with exit code 1.
        ok = ok && p.waitForFinished(-1) && p.exitCode() == 0;
    });
    if (!ok) {
        std::printf("xmllint failed\n");
        return 1;
    }
    std::printf("xmllint --output (parse + re-serialise, one process run), median of %d: %.1f ms\n",
                runs, lint);
    // For example, 300 ms of load+save against 200 ms for xmllint prints 1.50.
    std::printf("ratio storage load+save / xmllint: %.2f (goal: at most 2)\n", loadSave / lint);
    return 0;
}
