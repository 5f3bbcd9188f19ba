// The package's manifest read strictly, and a package file that changes after the check
// (a share written to while the run goes on): the file is not installed.

#include "EngineRun.h"
#include "PackageManifest.h"
#include "SignedPackage.h"

namespace {

// 64 lowercase hex digits, the length of a SHA-256 hex digest. The "two sorted lines" case uses it
// twice and is accepted, so repeated hashes are allowed.
const QByteArray Hash(64, 'a');

} // namespace

// Each case's result must match whether an error is expected. Every accepted text has exactly two
// lines. "B" (0x42) sorts before "a" (0x61), so byte order is the rule. The short hash keeps the
// line length by adding a space, so only the hash check fails.
TEST(PackageManifest, ReadsOnlyTheStrictFormat)
{
    struct TCase
    {
        const char *Name;
        QByteArray Text;
        QString Error; // empty: accepted
    };
    const QList<TCase> cases = {
        {"two sorted lines", Hash + "  a/b\n" + Hash + "  a/c d\n", QString()},
        {"sorted by bytes, not by letters", Hash + "  B\n" + Hash + "  a\n", QString()},
        {"empty", "", u"список пуст"_qs},
        {"no final line break", Hash + "  a", u"последняя строка не закончена"_qs},
        {"upper-case hash", Hash.toUpper() + "  a\n", u"строка 1: хеш должен"_qs},
        {"short hash", Hash.left(63) + "   a\n", u"строка 1: хеш должен"_qs},
        {"one space", Hash + " a\n", u"строка 1: нужен хеш, два пробела и путь"_qs},
        {"binary mark", Hash + " *a\n", u"строка 1: нужен хеш, два пробела и путь"_qs},
        {"no path", Hash + "  \n", u"строка 1: нужен хеш, два пробела и путь"_qs},
        {"absolute", Hash + "  /etc/passwd\n", u"строка 1: абсолютный путь"_qs},
        {"parent", Hash + "  a/../../b\n", u"строка 1: недопустимый путь"_qs},
        {"dot", Hash + "  ./a\n", u"строка 1: недопустимый путь"_qs},
        {"empty part", Hash + "  a//b\n", u"строка 1: недопустимый путь"_qs},
        {"backslash", Hash + "  a\\b\n", u"строка 1: путь содержит управляющий символ"_qs},
        {"carriage return", Hash + "  a\r\n", u"строка 1: путь содержит управляющий символ"_qs},
        {"not UTF-8", Hash + "  a\xff\n", u"строка 1: путь не в кодировке UTF-8"_qs},
        {"duplicate", Hash + "  a\n" + Hash + "  a\n", u"строка 2: путь \"a\" указан повторно"_qs},
        {"unsorted", Hash + "  b\n" + Hash + "  a\n", u"строка 2: строки не упорядочены"_qs},
    };
    for (const TCase &test : cases) {
        SCOPED_TRACE(test.Name);
        TManifest manifest;
        QString error;
        const bool ok = ParseManifest(test.Text, manifest, error);
        EXPECT_EQ(ok, test.Error.isEmpty()) << error.toStdString();
        if (!test.Error.isEmpty())
            EXPECT_TRUE(error.startsWith(test.Error)) << error.toStdString();
        else
            EXPECT_EQ(manifest.Paths.size(), 2);
    }
}

// Adds nothing of its own, so these tests get TEngineRun's setup under their own suite name.
class PackageTrust : public TEngineRun
{
};

TEST_F(PackageTrust, AFileChangedAfterTheCheckIsNotInstalled)
{
    box.WriteFile(clientSrc + u"a.txt"_qs, "new a");
    box.WriteFile(clientSrc + u"b.txt"_qs, "new b");
    box.WriteFile(common + u"b.txt"_qs, "old b");
    WriteManifest(program);
    auto engine = MakeEngine();
    // The check finds no fault, yet the verdict is Untrusted. The copy still goes ahead, and the
    // per-file checks during it are what is tested.
    ASSERT_EQ(engine->CheckPackage(), QString());
    ASSERT_EQ(engine->Trust().Verdict, TPackageTrust::TVerdict::Untrusted);

    // Between the check and the copy, someone writes to the package.
    engine->StepHook = [&](TReplaceStep step, const QString &target) {
        if (step == TReplaceStep::Recorded && target.endsWith(u"b.txt"_qs))
            box.WriteFile(clientSrc + u"b.txt"_qs, "evil b");
    };
    RunCopy(*engine);

    // Only b.txt fails. a.txt is installed, b.txt keeps its old content, the log and the single
    // message name it, and the hidden temporary files are gone.
    EXPECT_EQ(engine->FailedFiles(), 1);
    EXPECT_EQ(Read(common + u"a.txt"_qs), "new a");
    EXPECT_EQ(Read(common + u"b.txt"_qs), "old b");
    EXPECT_TRUE(reporter.Log.contains(u"Ошибка обновления файла: \"b.txt\""_qs))
        << reporter.Log.join(u'\n').toStdString();
    ASSERT_EQ(reporter.Messages.size(), 1);
    EXPECT_TRUE(reporter.Messages.first().contains(u"QuorixData/Client/b.txt"_qs))
        << reporter.Messages.first().toStdString();
    // No temporary file stays beside the target.
    EXPECT_EQ(QDir(common).entryList({u".qx-*"_qs}, QDir::Files | QDir::Hidden), QStringList());
}
