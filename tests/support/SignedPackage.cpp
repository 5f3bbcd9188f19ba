/*
 * Builds signed update packages for tests with the openssl command-line tool and Qt's SHA-256, so
 * the program's verification is checked against standard tools rather than its own code. The files
 * of the program folder are listed by PackageFileList and hashed by ManifestText into the manifest
 * that WriteManifest writes. SignManifest reads that manifest back from disk, so it must run after
 * WriteManifest. TrustKey finds the public key by the file naming MakeEd25519Key uses. Errors show
 * up as gtest failures in the running test; only MakeEd25519Key also signals them through its
 * result, an empty path.
 */
#include "SignedPackage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// These two names are left out of the package file list, so the manifest never hashes itself or
// its own signature.
const QString ManifestName = QStringLiteral("update-manifest.txt");
const QString SignatureName = QStringLiteral("update-manifest.sig");

// A timeout after 30 seconds, a crash or a non-zero exit code records a non-fatal test failure
// with openssl's standard error and yields false. If openssl cannot be started at all,
// waitForFinished also returns false, so that case is reported the same way.
bool RunOpenSsl(const QStringList &arguments)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << arguments.join(u' ').toStdString() << ": "
                      << openssl.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

void WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // ASSERT_* in a void helper returns only from this helper, not from the test, so the caller
    // goes on after a failed open or short write.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace

QString MakeEd25519Key(const QString &Folder, const QString &Name)
{
    const QString key = Folder + u'/' + Name + QStringLiteral(".key");
    const QString pub = Folder + u'/' + Name + QStringLiteral(".pub");
    // The public key is derived from the private key just written; thanks to the short circuit the
    // second command runs only when genpkey succeeded.
    if (!RunOpenSsl({QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                     QStringLiteral("ed25519"), QStringLiteral("-out"), key})
        || !RunOpenSsl({QStringLiteral("pkey"), QStringLiteral("-in"), key,
                        QStringLiteral("-pubout"), QStringLiteral("-out"), pub}))
        return QString();
    return key;
}

QStringList PackageFileList(const QString &ProgramFolder)
{
    const QDir root(ProgramFolder);
    QStringList files;
    // Hidden and System make dot files and other non-ordinary files count as package files too, so
    // the manifest covers everything a package folder holds.
    QDirIterator it(ProgramFolder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = root.relativeFilePath(it.next());
        // The comparison is on the whole relative path, so only the top-level manifest and
        // signature are excluded; files of the same names in subfolders stay in the list.
        if (relative != ManifestName && relative != SignatureName)
            files << relative;
    }
    // Ordering by UTF-8 bytes can differ from QString's UTF-16 order: U+FF5E encodes as EF BD 9E
    // and sorts before U+1F600 (F0 9F 98 80) here, while its UTF-16 unit FF5E sorts after the
    // surrogate D83D.
    std::sort(files.begin(), files.end(),
              [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
    return files;
}

QByteArray ManifestText(const QString &ProgramFolder, const QStringList &Files)
{
    QByteArray text;
    for (const QString &relative : Files) {
        QFile file(QDir(ProgramFolder).filePath(relative));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // A file that cannot be opened or read still gets a line, with the digest of whatever was
        // added (none if open failed), so the manifest keeps one line per listed file while the
        // test is marked failed.
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
            ADD_FAILURE() << "cannot hash " << relative.toStdString();
        // Each line is 64 lowercase hex digits, two spaces, the UTF-8 path and a newline, which is
        // sha256sum's text-mode output.
        text += hash.result().toHex() + "  " + relative.toUtf8() + '\n';
    }
    return text;
}

void WriteManifest(const QString &ProgramFolder)
{
    // Because the manifest's own name is excluded from the list, an older manifest in the folder
    // is never hashed into the new one.
    WriteManifest(ProgramFolder, ManifestText(ProgramFolder, PackageFileList(ProgramFolder)));
}

void WriteManifest(const QString &ProgramFolder, const QByteArray &Text)
{
    WriteBytes(QDir(ProgramFolder).filePath(ManifestName), Text);
}

void SignManifest(const QString &ProgramFolder, const QString &KeyFile)
{
    // The raw signature goes to a scratch file in the package folder and is removed once read; if
    // the read fails, it stays there.
    const QString raw = QDir(ProgramFolder).filePath(SignatureName + QStringLiteral(".raw"));
    // Ed25519 signs the message itself, not a digest, which is why pkeyutl needs -rawin here.
    if (!RunOpenSsl({QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-inkey"),
                     KeyFile, QStringLiteral("-rawin"), QStringLiteral("-in"),
                     QDir(ProgramFolder).filePath(ManifestName), QStringLiteral("-out"), raw}))
        return;
    QFile file(raw);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray signature = file.readAll();
    file.close();
    file.remove();
    // The signature file holds the raw signature in base64 followed by one newline.
    WriteBytes(QDir(ProgramFolder).filePath(SignatureName), signature.toBase64() + '\n');
}

void TrustKey(const QString &ConfigDir, const QString &KeyFile)
{
    const QString folder = ConfigDir + QStringLiteral("/Vorno/update-keys");
    ASSERT_TRUE(QDir().mkpath(folder));
    QString pub = KeyFile;
    // Only a trailing ".key" is replaced; a key path ending otherwise is used unchanged.
    pub.replace(QRegularExpression(QStringLiteral("\\.key$")), QStringLiteral(".pub"));
    const QString target = folder + u'/' + QFileInfo(pub).fileName();
    // QFile::copy does not overwrite an existing target, so a copy left by an earlier call is
    // removed first.
    QFile::remove(target);
    ASSERT_TRUE(QFile::copy(pub, target));
}
