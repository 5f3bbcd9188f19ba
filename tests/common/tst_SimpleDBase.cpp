/*
 * Exercises the 64-bit simple container reader on files that BuildSimpleDBase lays out and the
 * fixture writes into a temporary directory. Each test writes bytes to a path and opens a
 * TVVSimpleDBaseReader64 on it. It then checks lookups by name and index, record data and work
 * data, and the static FastGetItemData, which fetches one record without a reader object. Item
 * streams are checked for bounds, read-only use, concurrent reads and outliving their reader.
 * ErrorOf turns thrown errors into message text, so the header and damaged-file tests compare
 * exact messages or their prefix.
 */
#include "Common.VVSimpleDBase64.h"
#include "SimpleDBaseWriter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The prefix that every wrapped initialization error starts with; the damaged-file tests check
// only this prefix.
const QString InitError = QStringLiteral("Ошибка инициализации базы \"");

// Records are given as {name, work data, data}. They cover empty work data with data holding a
// zero byte, a Cyrillic name with one byte of work data, empty data, and a record of 1000 bytes.
QList<TSimpleDBaseRecord> FiveRecords()
{
    return {
        {"Zones", "z-work", "zones data"},
        {"Info", "", QByteArray("\xf1\x00info", 6)},
        {QStringLiteral("Цены"), QByteArray("\xd6", 1), "prices"},
        {"Content", "c", QByteArray()},
        {"FTS.1", "ftswork", QByteArray(1000, 'f')},
    };
}

class SimpleDBase : public ::testing::Test
{
protected:
    // With the default name each call replaces the same file, so a loop's cases never see an
    // earlier case's file.
    QString Write(const QByteArray &bytes, const QString &name = QStringLiteral("base.vvd5"))
    {
        const QString path = FDir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
    QString Write(const QList<TSimpleDBaseRecord> &records, const TSimpleDBaseLayout &layout)
    {
        return Write(BuildSimpleDBase(records, layout));
    }

    QTemporaryDir FDir;
};

// Returns the container's error message, a marked text naming the class for any other exception,
// or "no error". A single string comparison therefore also exposes a wrong exception type.
QString ErrorOf(const std::function<void()> &body)
{
    try {
        body();
    } catch (const EVVSimpleDBase64 &e) {
        return e.Message();
    } catch (const std::exception &e) {
        return QStringLiteral("unexpected ") + ExceptionClassName(e) + ": " + ExceptionMessage(e);
    }
    return QStringLiteral("no error");
}

} // namespace

TEST_F(SimpleDBase, ReadsEveryLayout)
{
    struct Case
    {
        const char *name;
        TSimpleDBaseLayout layout;
    };
    // Layouts are {version, sorted, header size}: the header size is stored at offset 4, and the
    // directory begins 8 bytes after the start of the header size.
    const Case cases[] = {
        {"version 4", {4, false, 12}},
        {"version 5", {5, false, 12}},
        {"version 5 sorted", {5, true, 12}},
        {"version 5 with a header of 20", {5, true, 20}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Write(FiveRecords(), c.layout);
        // The reader lives only for this case, so it is closed before the next case rewrites the
        // file.
        TVVSimpleDBaseReader64 db(path);
        EXPECT_EQ(db.RecordCount(), 5u);
        EXPECT_EQ(db.FilePath(), path);
        EXPECT_EQ(db.Header().Version, c.layout.Version);
        EXPECT_EQ(db.Header().Sorted, c.layout.Sorted);
        for (const TSimpleDBaseRecord &r : FiveRecords()) {
            // With true, a missing name raises instead of returning -1.
            const int64_t index = db.GetIndexFromName(r.Name, true);
            ASSERT_GE(index, 0) << r.Name.toStdString();
            EXPECT_EQ(db.GetItemName(index), r.Name);
            EXPECT_EQ(db.GetItemDataSize(index), uint32_t(r.Data.size()));
            EXPECT_EQ(db.GetItemWorkDataSize(index), r.WorkData.size());
            TBytesStream work;
            db.GetItemWorkData(r.Name, work);
            EXPECT_EQ(work.Bytes(), r.WorkData);

            // The target already holds one byte with the position after it, showing that the
            // record is written at the position rather than replacing the content.
            TBytesStream data(QByteArray(">"));
            data.SetPosition(1);
            db.GetItemData(r.Name, data);
            EXPECT_EQ(data.Bytes(), ">" + r.Data);
            EXPECT_EQ(data.Position(), 0); // rewound after appending

            TBytesStream fast(QByteArray(">"));
            fast.SetPosition(1);
            EXPECT_TRUE(TVVSimpleDBaseReader64::FastGetItemData(path, r.Name, fast));
            EXPECT_EQ(fast.Bytes(), ">" + r.Data);
            EXPECT_EQ(fast.Position(), 1 + r.Data.size()); // not rewound
        }
        // Names between, before and after the stored ones, and letter case.
        for (const QString &absent : {"Contents", "A", "zzz", "info", ""}) {
            // Lookup is exact and case-sensitive: "Contents" extends a stored name, "info" differs
            // only in case, and no stored name is empty.
            EXPECT_EQ(db.GetIndexFromName(absent, false), -1) << absent.toStdString();
            TBytesStream untouched(QByteArray("x"));
            // A failed fast fetch returns false and leaves the target stream as it was.
            EXPECT_FALSE(TVVSimpleDBaseReader64::FastGetItemData(path, absent, untouched));
            EXPECT_EQ(untouched.Bytes(), "x");
        }
    }
}

// A sorted container is in the order of its names' text, which for Cyrillic differs from
// the order of their stored bytes: the lookup must search by the text's order.
TEST_F(SimpleDBase, SortedLookupFollowsTheOrderOfTheText)
{
    // Six stems, each with the suffixes 0 to 4, give 30 records whose data is their own name in
    // UTF-8.
    QList<TSimpleDBaseRecord> records;
    const QStringList stems = {u"\u0401"_qs, u"\u0410"_qs, u"\u0430"_qs,
                               u"\u0451"_qs, u"Z"_qs,      u"\u2116"_qs};
    for (const QString &stem : stems)
        for (int i = 0; i < 5; ++i)
            records.append({stem + QString::number(i), "", (stem + QString::number(i)).toUtf8()});
    const QString path = Write(records, {5, true, 12});
    TVVSimpleDBaseReader64 db(path);
    for (const TSimpleDBaseRecord &r : records) {
        const int64_t index = db.GetIndexFromName(r.Name, false);
        ASSERT_GE(index, 0) << r.Name.toStdString();
        EXPECT_EQ(db.GetItemName(index), r.Name);
    }
    // The absent names are a stem with an unused suffix, a bare stem, a stored name with extra
    // characters, and a character from none of the stems.
    for (const QString &absent : {u"\u04015"_qs, u"\u0410"_qs, u"\u04510x"_qs, u"\u4e2d"_qs})
        EXPECT_EQ(db.GetIndexFromName(absent, false), -1) << absent.toStdString();
}

TEST_F(SimpleDBase, AdvancedHeaderOf20PutsTheDirectoryAt28)
{
    // With a header size of 20 the directory starts at 8 + 20 = 28. The first entry there is K =
    // 1, the one-byte length 4, then the name.
    const QByteArray bytes = BuildSimpleDBase({{"Info", "", "i"}}, {5, false, 20});
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 4), 20u);
    EXPECT_EQ(bytes.mid(28, 6), QByteArray("\x01\x04Info", 6));
    TVVSimpleDBaseReader64 db(Write(bytes));
    EXPECT_EQ(db.GetItemName(0), "Info");
}

TEST_F(SimpleDBase, EmptyNameAndLongName)
{
    const QString longName(300, QChar(0x0436));
    const QByteArray bytes = BuildSimpleDBase({{"", "w", "empty"}, {longName, "", "long"}});
    // 8 + 12 header bytes, then K = 0 for the empty name, then its work data, then K = 2.
    EXPECT_EQ(bytes.mid(20, 4), QByteArray("\x00\x01\x01w", 4));
    // 300 does not fit in one byte, so K = 2 and the length follows as 2c 01, which is 300
    // little-endian.
    EXPECT_EQ(bytes.mid(24, 3), QByteArray("\x02\x2c\x01", 3));
    const QString path = Write(bytes);
    TVVSimpleDBaseReader64 db(path);
    EXPECT_EQ(db.GetItemName(0), "");
    EXPECT_EQ(db.GetItemName(1), longName);
    TBytesStream s;
    EXPECT_TRUE(TVVSimpleDBaseReader64::FastGetItemData(path, longName, s));
    EXPECT_EQ(s.Bytes(), "long");
}

TEST_F(SimpleDBase, EmptyContainerAndMissingNames)
{
    const QString path = Write({}, {5, true, 12});
    TVVSimpleDBaseReader64 db(path);
    EXPECT_EQ(db.RecordCount(), 0u);
    EXPECT_EQ(db.GetIndexFromName("Info", false), -1);
    // Only the raising lookup reports the missing name, giving both the name and the file path.
    EXPECT_EQ(
        ErrorOf([&] { db.GetIndexFromName("Info", true); }),
        QStringLiteral("Запись с наименованием \"Info\" в базе отсутствует.\r\n\"%1\"").arg(path));
    // An index outside the records raises "Out of bounds", both when reading a name and when
    // creating an item stream.
    EXPECT_EQ(ErrorOf([&] { db.GetItemName(0); }), "Out of bounds");
    EXPECT_EQ(ErrorOf([&] { db.CreateItemStream(-1); }), "Out of bounds");
}

TEST_F(SimpleDBase, RecordOfSizeZero)
{
    const QString path = Write(FiveRecords(), {4, false, 12});
    TVVSimpleDBaseReader64 db(path);
    TBytesStream s(QByteArray("ab"));
    s.SetPosition(2);
    // The record is empty: nothing is appended and the earlier bytes stay, yet the stream is still
    // rewound to 0.
    db.GetItemData("Content", s);
    EXPECT_EQ(s.Bytes(), "ab");
    EXPECT_EQ(s.Position(), 0);
    TBytesStream fast;
    EXPECT_TRUE(TVVSimpleDBaseReader64::FastGetItemData(path, "Content", fast));
    EXPECT_EQ(fast.Size(), 0);
}

TEST_F(SimpleDBase, ItemStreams)
{
    auto db = std::make_unique<TVVSimpleDBaseReader64>(
        Write(BuildSimpleDBase({{"Ten", "", "0123456789"}, {"Next", "", "NEXT"}})));
    // The item stream sees only the record's 10 bytes: reads stop at its end, and seeking 3 back
    // from the end lands at 7.
    auto item = db->CreateItemStream("Ten");
    EXPECT_EQ(item->Size(), 10);
    char buf[100];
    EXPECT_EQ(item->Read(buf, 100), 10);
    EXPECT_EQ(QByteArray(buf, 10), "0123456789");
    EXPECT_EQ(item->Read(buf, 100), 0);
    EXPECT_EQ(item->Seek(-3, TSeekOrigin::soEnd), 7);
    EXPECT_EQ(item->Read(buf, 100), 3);
    // Before the record's start lie other bytes of the file: nothing is read there.
    item->Seek(-4, TSeekOrigin::soBeginning);
    EXPECT_EQ(item->Read(buf, 2), 0);

    for (const auto &body : std::initializer_list<std::function<void()>> {
             [&] { item->Write("x", 1); }, [&] { item->SetSize(1); }}) {
        try {
            body();
            ADD_FAILURE();
        } catch (const ESimpleDBaseItemStream64 &e) {
            EXPECT_EQ(e.Message(),
                      QStringLiteral("TSimpleDBaseItemStream64 работает в режме только чтение."));
        }
    }
    try {
        // An item stream made directly, not through a reader, is refused in its constructor.
        TSimpleDBaseItemStream64 direct;
        ADD_FAILURE();
    } catch (const ESimpleDBaseItemStream64 &e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("TSimpleDBaseItemStream64 не предназначен для "
                                 "самостоятельного использования."));
    }

    auto freedFirst = db->CreateItemStream(1);
    freedFirst.reset(); // unregisters while the reader lives
    const QString path = db->FilePath();
    // Once the reader is destroyed, a read on a remaining stream raises the container error naming
    // the file instead of reading.
    db.reset();
    item->SetPosition(0);
    try {
        item->Read(buf, 1);
        ADD_FAILURE();
    } catch (const ESimpleDBaseItemStream64 &e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Невозможно выполнить операцию при закрытом соединении с "
                                 "базой.\r\n\"%1\"")
                      .arg(path));
    }
    item.reset(); // touches nothing of the gone reader
}

TEST_F(SimpleDBase, ItemStreamsReadFromSeveralThreads)
{
    // Eight records of 4096 bytes, each filled with its own letter, so any byte taken from another
    // record is caught.
    QList<TSimpleDBaseRecord> records;
    for (int i = 0; i < 8; ++i)
        records.append({QString::number(i), "", QByteArray(4096, char('a' + i))});
    TVVSimpleDBaseReader64 db(Write(records, {5, true, 12}));
    std::vector<std::unique_ptr<TSimpleDBaseItemStream64>> streams;
    for (int i = 0; i < 8; ++i)
        streams.push_back(db.CreateItemStream(QString::number(i)));
    std::atomic<int> wrong {0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // Each thread rereads its own stream 50 times, byte by byte. All the streams come from one
        // reader, so their interleaved reads must not disturb each other's positions.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 50; ++round) {
                streams[i]->SetPosition(0);
                char c;
                while (streams[i]->Read(&c, 1) == 1)
                    if (c != char('a' + i))
                        ++wrong;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(SimpleDBase, HeaderErrors)
{
    const QString missing = FDir.filePath("missing.vvd5");
    // For a missing file the constructor raises a bare message without the initialization prefix,
    // while the fast fetch wraps that message in the prefix.
    EXPECT_EQ(ErrorOf([&] { TVVSimpleDBaseReader64 db(missing); }),
              QStringLiteral("Файл базы данных \"%1\" отсутствует.").arg(missing));

    QByteArray valid = BuildSimpleDBase(FiveRecords());
    struct Case
    {
        char byte3;
        char version;
        QString message;
    };
    // Byte 2 belongs to the signature and byte 3 is the version. A changed signature byte reports
    // damage, 6 is newer than the highest supported version 5, and 3 is below the supported
    // versions.
    const Case cases[] = {
        {'C', 5, QStringLiteral("Файл базы данных \"%1\" поврежден.")},
        {'B', 6,
         QStringLiteral("Формат базы данных имеет более новую версию, чем тот,\r\nс которым может "
                        "работать приложение.\r\nТекущая версия приложения может работать с "
                        "версиями баз от 5 и ниже,\r\nбаза данных имеет версию 6.")},
        {'B', 3, QStringLiteral("Не поддерживаемая версия базы данных (3)")},
    };
    for (const Case &c : cases) {
        QByteArray bytes = valid;
        bytes[2] = c.byte3;
        bytes[3] = c.version;
        const QString path = Write(bytes);
        // The wrapped text is the prefix, the path, a closing quote and a line break, then the
        // inner error's class name and message.
        const QString expected =
            InitError + path + "\"\r\nEVVSimpleDBase64: " + c.message.arg(path);
        EXPECT_EQ(ErrorOf([&] { TVVSimpleDBaseReader64 db(path); }), expected);
        TBytesStream s;
        EXPECT_EQ(ErrorOf([&] { TVVSimpleDBaseReader64::FastGetItemData(path, "Info", s); }),
                  expected);
    }
    TBytesStream s;
    EXPECT_EQ(ErrorOf([&] {
                  TVVSimpleDBaseReader64::FastGetItemData(missing, "Info", s);
              }).left(InitError.size()),
              InitError);
}

// Damaged counts, lengths, offsets and sizes are refused with the reader's error before
// anything is allocated for them or read from outside the file.
TEST_F(SimpleDBase, DamagedFilesAreRefused)
{
    const QByteArray valid = BuildSimpleDBase({{"Info", "w", "data"}, {"Zones", "", "z"}});
    // 20 header bytes; directory: 01 04 "Info" 01 01 "w" 01 05 "Zones" 00; table at 37.
    ASSERT_EQ(valid.mid(20, 6), QByteArray("\x01\x04Info", 6));
    // 37 is 20 header bytes, plus 6 for Info's entry, 3 for its work data, 7 for Zones and 1 for
    // its empty work data. Each table row is an 8-byte offset followed by a 4-byte size, so the
    // first size starts at 45.
    ASSERT_EQ(qFromLittleEndian<quint32>(valid.constData() + 12), 37u);
    auto patched = [&](int at, const QByteArray &bytes) {
        QByteArray b = valid;
        b.replace(at, bytes.size(), bytes);
        return b;
    };
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    // The patches hit the record count at 8, the first entry's K at 20 (set to 5, to 255, or to 4
    // with a length of 0xffffffff), Info's work data length at 26, the first record's offset at
    // 37, its size at 45, and the header size at 4.
    const Case cases[] = {
        {"4 G records", patched(8, "\xff\xff\xff\xff")},
        {"K of 5", patched(20, "\x05")},
        {"K of 255", patched(20, "\xff")},
        {"name of 4 GiB", patched(20, QByteArray("\x04\xff\xff\xff\xff", 5))},
        {"work data past the end", patched(26, "\x01\x7f")},
        {"record offset past the end",
         patched(37, QByteArray("\x00\x00\x00\x10\x00\x00\x00\x00", 8))},
        {"negative record offset", patched(37, QByteArray(8, '\xff'))},
        {"record size past the end", patched(45, "\xff\xff\xff\x7f")},
        {"advanced header of 4 GiB", patched(4, "\xff\xff\xff\x7f")},
        {"advanced header below 12", patched(4, QByteArray("\x08\x00\x00\x00", 4))},
        {"empty file", QByteArray()},
        {"signature only", QByteArray("SDB")},
    };
    for (const Case &c : cases) {
        const QString path = Write(c.bytes);
        EXPECT_TRUE(ErrorOf([&] { TVVSimpleDBaseReader64 db(path); }).startsWith(InitError))
            << c.name << ": " << ErrorOf([&] { TVVSimpleDBaseReader64 db(path); }).toStdString();
    }
    // The single fetch checks what it reads on its way to the record.
    for (const Case &c : {cases[0], cases[1], cases[3], cases[5], cases[6], cases[7]}) {
        const QString path = Write(c.bytes);
        TBytesStream s;
        EXPECT_TRUE(ErrorOf([&] {
                        TVVSimpleDBaseReader64::FastGetItemData(path, "Info", s);
                    }).startsWith(InitError))
            << c.name;
        // The fetch must fail before writing any of the record into the target.
        EXPECT_EQ(s.Size(), 0) << c.name;
    }
    // Every cut of a valid file either opens or fails with the reader's own error.
    for (int length = 0; length < valid.size(); ++length) {
        const QString path = Write(valid.left(length));
        const QString error = ErrorOf([&] { TVVSimpleDBaseReader64 db(path); });
        // The constructor must raise the wrapped error for every cut; the fast fetch may also
        // succeed, when all it reads lies before the cut.
        EXPECT_TRUE(error.startsWith(InitError)) << length << ": " << error.toStdString();
        TBytesStream s;
        const QString fastError =
            ErrorOf([&] { TVVSimpleDBaseReader64::FastGetItemData(path, "Zones", s); });
        EXPECT_TRUE(fastError.startsWith(InitError) || fastError == "no error") << length;
    }
}
