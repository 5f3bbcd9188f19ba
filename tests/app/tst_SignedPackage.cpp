// Signed packages from outside: keys, manifests and signatures made by the openssl command
// as a vendor would, the trusted key where an administrator puts it, and the program run
// unattended and dry in the demo's sandbox. A package that fails its check ends with exit
// code 7 and changes nothing, whichever way it fails.

#include "DemoSandbox.h"
#include "EasySetupProcess.h"
#include "Sandbox.h"
#include "SignedPackage.h"
#include "TreeSnapshot.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr int PackageRefused = 7;

// An ASSERT here ends only this helper. The failure is still recorded against the running test.
void Write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace

// SetUp builds the demo world, installs the program into the package folder, and makes two Ed25519
// keys under "keys". A key counts as trusted only in tests that call TrustKey.
class SignedPackage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(box.IsValid());
        demo = MakeDemoSandbox(box.Root());
        // The installed program lies inside the package folder, so it is one of the package's own
        // files. The replaced-program case depends on this.
        program = InstallEasySetup(demo.ProgramFolder);
        keys = box.MakeDir(QStringLiteral("keys"));
        vendorKey = MakeEd25519Key(keys, QStringLiteral("vendor"));
        strangerKey = MakeEd25519Key(keys, QStringLiteral("stranger"));
        ASSERT_FALSE(vendorKey.isEmpty());
        ASSERT_FALSE(strangerKey.isEmpty());
    }

    // Everything the program could change; the keys are the test's own.
    TTreeSnapshot Snapshot() const
    {
        return TakeTreeSnapshot(box.Root(), {QStringLiteral("run"), QStringLiteral("keys")});
    }

    // The manifest is written first because the signature covers its bytes. Anything changed after
    // this call no longer matches the manifest or its signature.
    void SignAsVendor()
    {
        WriteManifest(demo.ProgramFolder);
        SignManifest(demo.ProgramFolder, vendorKey);
    }

    // The relative path is appended with no separator, so ProgramFolder is expected to end with
    // one.
    QString PackagePath(const QString &relative) const { return demo.ProgramFolder + relative; }

    TSandbox box;
    TDemoSandbox demo;
    QString program, keys, vendorKey, strangerKey;
};

TEST_F(SignedPackage, TrustedSignatureInstalls)
{
    TrustKey(box.ConfigDir(), vendorKey);
    SignAsVendor();
    const TProcessResult r = RunEasySetup(program, {QStringLiteral("--unattended")});
    ASSERT_TRUE(r.Exited) << r.Describe().toStdString();
    EXPECT_EQ(r.ExitCode, 0) << r.Describe().toStdString();
    // With the vendor key trusted, the first output line names the trusted key file.
    EXPECT_EQ(r.OutLines().value(0), u"Пакет подписан доверенным ключом \"vendor.pub\"."_qs);
    EXPECT_TRUE(QFile::exists(demo.CommonFolder + u"ExpTemplates/ExpDefault.xml"_qs));
}

TEST_F(SignedPackage, WithoutTrustedKeysTheManifestIsCheckedAndTheLogSaysSo)
{
    // An intact package signed by anyone, and one without any manifest: both install, and
    // the log tells how far the package was checked.
    SignManifest(demo.ProgramFolder, (WriteManifest(demo.ProgramFolder), strangerKey));
    const TProcessResult signedRun = RunEasySetup(program, {QStringLiteral("--dry-run")});
    ASSERT_TRUE(signedRun.Exited) << signedRun.Describe().toStdString();
    EXPECT_EQ(signedRun.ExitCode, 0) << signedRun.Describe().toStdString();
    EXPECT_EQ(signedRun.OutLines().value(0),
              u"Подписавший пакет не входит в число доверенных (доверенных ключей нет): "
              u"проверена только целостность пакета."_qs);

    // With both manifest files removed and no trusted keys, the package installs unchecked.
    QFile::remove(PackagePath(u"update-manifest.txt"_qs));
    QFile::remove(PackagePath(u"update-manifest.sig"_qs));
    const TProcessResult plain = RunEasySetup(program, {QStringLiteral("--unattended")});
    ASSERT_TRUE(plain.Exited) << plain.Describe().toStdString();
    EXPECT_EQ(plain.ExitCode, 0) << plain.Describe().toStdString();
    EXPECT_EQ(plain.OutLines().value(0),
              u"В пакете нет списка файлов (update-manifest.txt): пакет устанавливается без "
              u"проверки."_qs);
}

TEST_F(SignedPackage, RefusedPackagesChangeNothing)
{
    const QString c = u"QuorixData/Client/"_qs;
    const QString sheet = c + u"ExpTemplates/ExpDefault.xml"_qs;
    // A manifest line in its layout: 64 'a' characters that match no file's hash, two spaces, then
    // the path.
    const auto hashLine = [](const QByteArray &path) {
        return QByteArray(64, 'a') + "  " + path + '\n';
    };
    // A manifest of the whole package with line before its own lines, signed by the vendor.
    const auto signedWithFirstLine = [&](const QByteArray &line) {
        WriteManifest(demo.ProgramFolder,
                      line + ManifestText(demo.ProgramFolder, PackageFileList(demo.ProgramFolder)));
        SignManifest(demo.ProgramFolder, vendorKey);
    };
    struct TCase
    {
        const char *Name;
        bool Trusted;
        std::function<void()> Make;
        QString Reason;
        QString File;
    };
    // Only the "untrusted signer" case runs without a trusted key: the file hashes are still
    // checked, so a changed file is refused. Once a key is trusted, a package with no manifest is
    // refused, unlike the unchecked install in the previous test.
    const QList<TCase> cases = {
        {"no manifest with a trusted key", true, [] {},
         u"в пакете нет подписанного списка файлов"_qs, u"update-manifest.txt"_qs},
        {"signed by another key", true,
         [&] {
             WriteManifest(demo.ProgramFolder);
             SignManifest(demo.ProgramFolder, strangerKey);
         },
         u"подпись списка файлов не сделана ни одним из доверенных ключей"_qs,
         u"update-manifest.sig"_qs},
        {"manifest changed after it was signed", true,
         [&] {
             SignAsVendor();
             QFile manifest(PackagePath(u"update-manifest.txt"_qs));
             ASSERT_TRUE(manifest.open(QIODevice::Append));
             // Appending after signing breaks the signature, so the refusal names
             // update-manifest.sig.
             manifest.write(hashLine("zzz"));
         },
         u"подпись списка файлов не сделана ни одним из доверенных ключей"_qs,
         u"update-manifest.sig"_qs},
        {"signature missing", true, [&] { WriteManifest(demo.ProgramFolder); },
         u"у списка файлов пакета нет подписи"_qs, u"update-manifest.sig"_qs},
        {"untrusted signer, a file changed", false,
         [&] {
             SignManifest(demo.ProgramFolder, (WriteManifest(demo.ProgramFolder), strangerKey));
             Write(PackagePath(sheet), "<changed/>");
         },
         u"содержимое файла не совпадает с его хешем"_qs, sheet},
        {"a file added", true,
         [&] {
             SignAsVendor();
             Write(PackagePath(c + u"ExpTemplates/extra.xml"_qs), "<extra/>");
         },
         u"файла нет в списке файлов пакета"_qs, c + u"ExpTemplates/extra.xml"_qs},
        {"a file removed", true,
         [&] {
             SignAsVendor();
             QFile::remove(PackagePath(sheet));
         },
         u"файл из списка файлов отсутствует в пакете"_qs, sheet},
        {"a file changed", true,
         [&] {
             SignAsVendor();
             Write(PackagePath(sheet), "<changed/>");
         },
         u"содержимое файла не совпадает с его хешем"_qs, sheet},
        {"the program file replaced", true,
         [&] {
             SignAsVendor();
             QFile::remove(program);
             // A fresh copy of the built binary with extra bytes appended no longer matches the
             // hash taken when signing. The refusal names it by its package path, "EasySetup".
             ASSERT_TRUE(QFile::copy(QStringLiteral(QX_EASYSETUP_BINARY), program));
             QFile file(program);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("tail");
         },
         u"содержимое файла не совпадает с его хешем"_qs, u"EasySetup"_qs},
        {"a line with \"..\"", true, [&] { signedWithFirstLine(hashLine("../outside")); },
         u"список файлов поврежден: строка 1: недопустимый путь \"../outside\""_qs,
         u"update-manifest.txt"_qs},
        {"an absolute path", true, [&] { signedWithFirstLine(hashLine("/etc/passwd")); },
         u"список файлов поврежден: строка 1: абсолютный путь \"/etc/passwd\""_qs,
         u"update-manifest.txt"_qs},
        {"a duplicate line", true,
         [&] {
             QStringList files = PackageFileList(demo.ProgramFolder);
             files.insert(1, files.at(0));
             WriteManifest(demo.ProgramFolder, ManifestText(demo.ProgramFolder, files));
             SignManifest(demo.ProgramFolder, vendorKey);
         },
         u"список файлов поврежден: строка 2: путь \"EasySetup\" указан повторно"_qs,
         u"update-manifest.txt"_qs},
    };

    for (const TCase &test : cases) {
        SCOPED_TRACE(test.Name);
        TSandbox caseBox;
        ASSERT_TRUE(caseBox.IsValid());
        // Each case its own world: the fixture's sandbox is replaced for it.
        demo = MakeDemoSandbox(caseBox.Root());
        program = InstallEasySetup(demo.ProgramFolder);
        if (test.Trusted)
            TrustKey(caseBox.ConfigDir(), vendorKey);
        test.Make();
        // The snapshot is taken after the case has altered the package but before the program
        // runs.
        const TTreeSnapshot before = TakeTreeSnapshot(caseBox.Root(), {QStringLiteral("run")});
        // The dry run checks the same way (once is enough to see it).
        QStringList modes = {QStringLiteral("--unattended")};
        // Only the first case also runs --dry-run, placed before --unattended on the same state.
        if (&test == &cases.first())
            modes.prepend(QStringLiteral("--dry-run"));
        for (const QString &mode : modes) {
            SCOPED_TRACE(mode.toStdString());
            const TProcessResult r = RunEasySetup(program, {mode});
            ASSERT_TRUE(r.Exited) << r.Describe().toStdString();
            EXPECT_EQ(r.ExitCode, PackageRefused) << r.Describe().toStdString();
            // stderr must start with the refusal prefix and the case's reason, and must name the
            // file. stdout must be empty.
            EXPECT_TRUE(r.Err.startsWith(u"Пакет обновления отклонен: "_qs + test.Reason))
                << r.Describe().toStdString();
            EXPECT_TRUE(r.Err.contains(u"Файл: \"%1\""_qs.arg(test.File)))
                << r.Describe().toStdString();
            EXPECT_EQ(r.Out, QString());
        }
        // An empty difference text means the run changed nothing under the sandbox outside "run".
        EXPECT_EQ(
            TreeDifferenceText(before, TakeTreeSnapshot(caseBox.Root(), {QStringLiteral("run")})),
            std::string());
    }
}

TEST_F(SignedPackage, VerifyTellsWhatIsNotInstalledAsPackagedAndChangesNothing)
{
    // Without a manifest the files are compared byte for byte; with one, by its hashes.
    for (const bool withManifest : {false, true}) {
        SCOPED_TRACE(withManifest ? "manifest" : "bytes");
        TSandbox caseBox;
        ASSERT_TRUE(caseBox.IsValid());
        demo = MakeDemoSandbox(caseBox.Root());
        program = InstallEasySetup(demo.ProgramFolder);
        if (withManifest) {
            TrustKey(caseBox.ConfigDir(), vendorKey);
            SignAsVendor();
        }
        const QString verify = QStringLiteral("--verify");
        const TProcessResult before = RunEasySetup(program, {verify});
        // Before installing, the package's files are not yet in place, so verify reports
        // differences with exit code 8.
        EXPECT_EQ(before.ExitCode, 8) << before.Describe().toStdString();
        ASSERT_EQ(RunEasySetup(program, {QStringLiteral("--unattended")}).ExitCode, 0);

        const TProcessResult untouched = RunEasySetup(program, {verify});
        EXPECT_EQ(untouched.ExitCode, 0) << untouched.Describe().toStdString();
        EXPECT_EQ(untouched.OutLines(),
                  QStringList {u"Проверено файлов пакета: 6; отсутствуют: 0; отличаются: 0."_qs});

        const QString changed = demo.CommonFolder + u"DocTemplates/KS-2.xml"_qs;
        const QString removed = demo.DocumentsFolder + u"Справка.txt"_qs;
        Write(changed, "<edited/>");
        ASSERT_TRUE(QFile::remove(removed));
        // The snapshot comes after the edits and before verify, so the final comparison shows that
        // verify itself writes nothing.
        const TTreeSnapshot snapshot = TakeTreeSnapshot(caseBox.Root(), {QStringLiteral("run")});
        const TProcessResult r = RunEasySetup(program, {verify});
        EXPECT_EQ(r.ExitCode, 8) << r.Describe().toStdString();
        QStringList lines = r.OutLines();
        ASSERT_FALSE(lines.isEmpty()) << r.Describe().toStdString();
        // The summary line comes last. The per-file lines are sorted because their order is not
        // fixed.
        EXPECT_EQ(lines.takeLast(),
                  u"Проверено файлов пакета: 6; отсутствуют: 1; отличаются: 1."_qs);
        lines.sort();
        EXPECT_EQ(lines, QStringList({u"differs\t"_qs + changed, u"missing\t"_qs + removed}));

        // The JSON form carries the same counts and exit code as the text form, plus one entry per
        // mismatched file.
        const TProcessResult json = RunEasySetup(program, {verify, QStringLiteral("--json")});
        EXPECT_EQ(json.ExitCode, 8) << json.Describe().toStdString();
        const QJsonObject result = QJsonDocument::fromJson(json.Out.toUtf8()).object();
        EXPECT_EQ(result.value(u"checked"_qs).toInt(), 6);
        EXPECT_EQ(result.value(u"missing"_qs).toInt(), 1);
        EXPECT_EQ(result.value(u"differs"_qs).toInt(), 1);
        EXPECT_EQ(result.value(u"exitCode"_qs).toInt(), 8);
        QStringList found;
        for (const QJsonValue &file : result.value(u"files"_qs).toArray())
            found << file[u"state"_qs].toString() + u' ' + file[u"path"_qs].toString();
        found.sort();
        EXPECT_EQ(found, QStringList({u"differs "_qs + changed, u"missing "_qs + removed}));
        EXPECT_EQ(
            TreeDifferenceText(snapshot, TakeTreeSnapshot(caseBox.Root(), {QStringLiteral("run")})),
            std::string());
    }
}
