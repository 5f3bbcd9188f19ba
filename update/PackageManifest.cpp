/*
 * Checks an update package against its manifest before anything is installed. TPackageTrust::Check
 * first reads update-manifest.txt with ReadSmallFile. When there are trusted keys from
 * TrustedKeyFiles, it verifies the signature against them, and only then parses the manifest with
 * ParseManifest. Next it gathers settings.ini, everything under the package folder and the program
 * file, demands that each is listed, and hashes every listed file with Sha256OfFile. The first
 * failure refuses the package with a Russian reason and clears the hashes; on success the hashes
 * stay, by path, for the install step. TSha256 wraps an OpenSSL digest context.
 */
#include "PackageManifest.h"

#include "Common.SysUtils.h"
#include "FileOperations.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStringDecoder>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cerrno>
#include <memory>

const QString ManifestFileName = QStringLiteral("update-manifest.txt");
const QString ManifestSignatureFileName = QStringLiteral("update-manifest.sig");

namespace {

// Bounds for what is read from a package and from the key folders: far above any real
// package (a line per file), far below what would exhaust memory.
constexpr qint64 MaxManifestSize = 64 * 1024 * 1024;
// A 64-byte Ed25519 signature in base64 takes 88 characters plus a line break, so 4096 bytes
// leaves ample room.
constexpr qint64 MaxSignatureSize = 4096;
constexpr qint64 MaxKeySize = 64 * 1024;
// This caps the number of key files across all folders together, bounding the work of one
// signature check.
constexpr int MaxKeys = 1000;
// Bytes read at once when hashing a file.
constexpr qint64 HashBlock = 1024 * 1024;

// The path is relative to each $XDG_CONFIG_DIRS entry.
const QString KeysFolder = QStringLiteral("Vorno/update-keys/");
// The package folder and settings.ini are matched at the package root regardless of letter case.
const QString PackageFolderName = QStringLiteral("QuorixData");
const QString SettingsName = QStringLiteral("settings.ini");

// Every refusal reason is wrapped in this sentence by the refuse helper in TPackageTrust::Check.
const QString RefusedText = QStringLiteral("Пакет обновления отклонен: %1.");
const QString OffendingFileText = QStringLiteral("\nФайл: \"%1\"");
const QString NoManifestReason = QStringLiteral(
    "в пакете нет подписанного списка файлов (update-manifest.txt), а на этом компьютере "
    "заданы доверенные ключи");
const QString NoSignatureReason =
    QStringLiteral("у списка файлов пакета нет подписи (update-manifest.sig)");
const QString BadSignatureReason =
    QStringLiteral("подпись списка файлов не сделана ни одним из доверенных ключей или повреждена");
const QString UnreadableReason = QStringLiteral("не удалось прочитать файл пакета (%1)");
const QString TooLargeReason = QStringLiteral("файл пакета слишком велик");
const QString BrokenManifestReason = QStringLiteral("список файлов поврежден: %1");
const QString NotListedReason = QStringLiteral("файла нет в списке файлов пакета");
const QString MissingReason = QStringLiteral("файл из списка файлов отсутствует в пакете");
const QString NotFileReason = QStringLiteral("в пакете на месте файла из списка не обычный файл");
const QString DiffersReason =
    QStringLiteral("содержимое файла не совпадает с его хешем в списке файлов");
const QString BadNameReason = QStringLiteral("имя файла пакета не в кодировке UTF-8");

const QString TrustedLine = QStringLiteral("Пакет подписан доверенным ключом \"%1\".");
const QString UntrustedLine = QStringLiteral(
    "Подписавший пакет не входит в число доверенных (доверенных ключей нет): проверена только "
    "целостность пакета.");
const QString NoManifestLine = QStringLiteral(
    "В пакете нет списка файлов (update-manifest.txt): пакет устанавливается без проверки.");

// Line numbers count from 1, the first line of the manifest.
QString LineError(int line, const QString &what)
{
    return QStringLiteral("строка %1: %2").arg(QString::number(line), what);
}

// Only lower-case digits pass, as sha256sum writes them; a hash holding "A" is rejected.
bool IsLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Reads the whole file at Path when it is a regular file of at most Max bytes.
// Error: 0, EFBIG when larger, or the system's.
bool ReadSmallFile(const QString &Path, qint64 Max, QByteArray &Bytes, int &Error)
{
    // The size is taken before reading, so the bound is checked without reading anything.
    // Positional reads then fill the buffer until the size is reached or the file ends.
    Error = 0;
    TPlatformFile file;
    quint64 size = 0;
    // errno comes from whichever of the open or the size call failed.
    if (!file.OpenRead(Path) || !file.Size(size)) {
        Error = errno;
        return false;
    }
    // For example, a 5000-byte signature file against a Max of 4096 gives EFBIG, and none of it is
    // read.
    if (size > quint64(Max)) {
        Error = EFBIG;
        return false;
    }
    Bytes.resize(qsizetype(size));
    quint64 done = 0;
    while (done < size) {
        const qint64 n = file.ReadAt(Bytes.data() + done, size - done, done);
        if (n < 0) {
            Error = errno;
            return false;
        }
        // A file that shrank meanwhile ends the loop early, and the truncate below keeps only the
        // bytes actually read.
        if (n == 0)
            break;
        done += quint64(n);
    }
    Bytes.truncate(qsizetype(done));
    // A file that grew meanwhile is read no further than the bound.
    return true;
}

// The package's files that a manifest must list: relative path -> kind (a non-file kind
// is an error when listed).
struct TPackageFile
{
    // The path is relative to ProgramFolder and uses "/" between its parts.
    QString Path;
    TPathKind Kind = TPathKind::File;
    // This is false for a name that is not valid UTF-8. Check refuses the package on such an entry
    // before looking at the manifest for it.
    bool ValidName = true;
};

// Relative ends with "/". A folder that cannot be listed is recorded as one entry of kind Other
// under its own path, without the slash. It then refuses the package either as unlisted or, when
// listed, as not a regular file.
void ListPackageFolder(const QString &Root, const QString &Relative, QList<TPackageFile> &Files)
{
    TFolderListing listing;
    if (!PlatformListFolder(Root + Relative, listing)) {
        Files.append({Relative.chopped(1), TPathKind::Other, true});
        return;
    }
    for (const TFolderListing::TItem &item : listing.Items) {
        const QString path = Relative + item.Name;
        if (!item.ValidName) {
            Files.append({path, TPathKind::Other, false});
            continue;
        }
        // Only real folders are descended into. Links and special files are recorded with their
        // own kind and never followed.
        const TPathKind kind = PlatformPathKind(Root + path);
        if (kind == TPathKind::Folder)
            ListPackageFolder(Root, path + u'/', Files);
        else
            Files.append({path, kind, true});
    }
}

// Whether every folder on the way from Root down to Path's file is a folder, not a
// link: a listed file is never reached through one.
bool FoldersOnTheWay(const QString &Root, const QString &Path)
{
    // Each i is the position of a "/". For example, for "a/b/c.txt" the loop checks Root+"a" and
    // Root+"a/b"; each must be a folder and not a link.
    for (qsizetype i = Path.indexOf(u'/'); i >= 0; i = Path.indexOf(u'/', i + 1)) {
        if (PlatformPathKind(Root + Path.left(i)) != TPathKind::Folder)
            return false;
    }
    return true;
}

// Orders paths as sha256sum's users sort them (LC_ALL=C): by their UTF-8 bytes.
bool ByteLess(const QString &a, const QString &b)
{
    // QString comparison goes by UTF-16 units, which puts characters above U+FFFF before
    // U+E000–U+FFFF. In UTF-8 they come after, so converting to bytes gives the order
    // ParseManifest enforces.
    return a.toUtf8() < b.toUtf8();
}

} // namespace

// One context lives as long as the object; every Add feeds it until Result reads it out.
TSha256::TSha256() : FContext(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX *>(FContext), EVP_sha256(), nullptr);
}

TSha256::~TSha256()
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(FContext));
}

void TSha256::Add(const void *Data, qsizetype Size)
{
    EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(FContext), Data, size_t(Size));
}

QByteArray TSha256::Result()
{
    // SHA-256 is always 32 bytes, so the buffer is sized up front and the reported size is not
    // needed.
    QByteArray result(32, '\0');
    unsigned int size = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(FContext),
                       reinterpret_cast<unsigned char *>(result.data()), &size);
    // Re-initialising the context lets the same object hash the next input from scratch.
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX *>(FContext), EVP_sha256(), nullptr);
    return result;
}

// The file is read in HashBlock pieces at increasing offsets until a read returns 0. Any failed
// open or read gives an empty array, which can never equal a 32-byte hash.
QByteArray Sha256OfFile(const QString &Path)
{
    TPlatformFile file;
    if (!file.OpenRead(Path))
        return QByteArray();
    TSha256 hash;
    // The buffer is not filled beforehand, since only the first n bytes of each read are hashed.
    QByteArray buffer(HashBlock, Qt::Uninitialized);
    quint64 offset = 0;
    for (;;) {
        const qint64 n = file.ReadAt(buffer.data(), quint64(buffer.size()), offset);
        if (n < 0)
            return QByteArray();
        if (n == 0)
            break;
        hash.Add(buffer.constData(), n);
        offset += quint64(n);
    }
    return hash.Result();
}

bool ParseManifest(const QByteArray &Bytes, TManifest &Manifest, QString &Error)
{
    // The output is reset first, so on failure it holds only the lines accepted before the bad
    // one.
    Manifest = TManifest();
    if (Bytes.isEmpty()) {
        Error = QStringLiteral("список пуст");
        return false;
    }
    // Requiring the final line break means every line ends with '\n', so indexOf in the loop
    // always finds one.
    if (!Bytes.endsWith('\n')) {
        Error = QStringLiteral("последняя строка не закончена");
        return false;
    }
    QByteArray previous;
    int lineNumber = 0;
    qsizetype start = 0;
    while (start < Bytes.size()) {
        ++lineNumber;
        const qsizetype end = Bytes.indexOf('\n', start);
        const QByteArray line = Bytes.mid(start, end - start);
        start = end + 1;
        // 67 is 64 hex digits plus two spaces plus at least one path byte. A line with a single
        // space after the hash fails here, at position 65.
        if (line.size() < 67 || line.at(64) != ' ' || line.at(65) != ' ') {
            Error = LineError(lineNumber, QStringLiteral("нужен хеш, два пробела и путь"));
            return false;
        }
        const QByteArray hex = line.left(64);
        if (!std::all_of(hex.begin(), hex.end(), IsLowerHex)) {
            Error = LineError(lineNumber,
                              QStringLiteral("хеш должен состоять из 64 строчных "
                                             "шестнадцатеричных цифр"));
            return false;
        }
        const QByteArray pathBytes = line.mid(66);
        // A fresh stateless decoder for each line keeps one line's error state from affecting the
        // next.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString path = decoder(pathBytes);
        if (decoder.hasError()) {
            Error = LineError(lineNumber, QStringLiteral("путь не в кодировке UTF-8"));
            return false;
        }
        for (const QChar c : path) {
            // Control characters, DEL and backslash are rejected; "/" is the only separator a path
            // may use.
            if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == u'\\') {
                Error = LineError(lineNumber,
                                  QStringLiteral("путь содержит управляющий символ или \"\\\""));
                return false;
            }
        }
        if (path.startsWith(u'/')) {
            Error = LineError(
                lineNumber,
                QStringLiteral("абсолютный путь \"%1\"").arg(EscapeControlChars(path, 255)));
            return false;
        }
        // For example, "a//b" splits into "a", "" and "b", and the empty part rejects it; a
        // trailing "/" yields an empty last part too.
        for (const QString &part : path.split(u'/')) {
            if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) {
                Error = LineError(lineNumber,
                                  QStringLiteral("недопустимый путь \"%1\" (пустая часть, "
                                                 "\".\" или \"..\")")
                                      .arg(EscapeControlChars(path, 255)));
                return false;
            }
        }
        // Raw bytes are compared, not decoded text. Because the lines must be sorted, a repeated
        // path can only sit right after its twin, so comparing with the previous line is enough.
        if (lineNumber > 1 && pathBytes == previous) {
            Error = LineError(
                lineNumber,
                QStringLiteral("путь \"%1\" указан повторно").arg(EscapeControlChars(path, 255)));
            return false;
        }
        if (lineNumber > 1 && pathBytes < previous) {
            Error = LineError(lineNumber, QStringLiteral("строки не упорядочены по путям"));
            return false;
        }
        previous = pathBytes;
        // Hashes maps each decoded path to its 32 bytes, and Paths keeps the manifest's order for
        // the hashing pass in Check.
        Manifest.Hashes.insert(path, QByteArray::fromHex(hex));
        Manifest.Paths.append(path);
    }
    return true;
}

bool VerifyManifestSignature(const QByteArray &PublicKeyPem, const QByteArray &Message,
                             const QByteArray &Signature)
{
    // Only one trailing "\n" and then one "\r" are removed, which covers both line-ending styles.
    // Any other whitespace makes the strict base64 decoding fail.
    QByteArray text = Signature;
    if (text.endsWith('\n'))
        text.chop(1);
    if (text.endsWith('\r'))
        text.chop(1);
    const auto decoded = QByteArray::fromBase64Encoding(
        text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // An Ed25519 signature is exactly 64 bytes; anything else cannot verify.
    if (!decoded || decoded.decoded.size() != 64)
        return false;
    // The unique_ptr owners free the OpenSSL objects on every return path.
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(PublicKeyPem.constData(), int(PublicKeyPem.size())), BIO_free);
    if (!bio)
        return false;
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    // A valid PEM key of any other type is rejected rather than tried.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        return false;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          EVP_MD_CTX_free);
    // Ed25519 signs the message itself with no separate digest, so no digest is given here and the
    // one-shot EVP_DigestVerify is used.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(
               context.get(), reinterpret_cast<const unsigned char *>(decoded.decoded.constData()),
               size_t(decoded.decoded.size()),
               reinterpret_cast<const unsigned char *>(Message.constData()), size_t(Message.size()))
        == 1;
}

// $XDG_CONFIG_DIRS is a colon-separated list; empty entries are skipped, and an unset or empty
// variable means /etc/xdg. QDir::Hidden makes dot-named ".pub" files count too. A folder that does
// not exist simply contributes nothing.
QStringList TrustedKeyFiles()
{
    QString dirs =
        QProcessEnvironment::systemEnvironment().value(QStringLiteral("XDG_CONFIG_DIRS"));
    if (dirs.isEmpty())
        dirs = QStringLiteral("/etc/xdg");
    QStringList result;
    for (const QString &dir : dirs.split(u':', Qt::SkipEmptyParts)) {
        // Relative entries are not part of the variable's rules: they would depend on
        // where the program was started.
        if (!dir.startsWith(u'/'))
            continue;
        const QString folder = IncludeTrailingPathDelimiter(dir) + KeysFolder;
        QStringList names = QDir(folder).entryList({QStringLiteral("*.pub")},
                                                   QDir::Files | QDir::Hidden, QDir::Name);
        for (const QString &name : names) {
            // The cap spans all folders together; for example, 1000 keys in the first folder leave
            // no room for any from later folders.
            if (result.size() >= MaxKeys)
                return result;
            result << folder + name;
        }
    }
    return result;
}

TPackageTrust TPackageTrust::Check(const QString &ProgramFolder, const QString &ProgramFile,
                                   const QStringList &KeyFiles)
{
    TPackageTrust trust;
    // The helper sets the verdict, builds the message (adding the offending file when given) and
    // clears any hashes gathered so far, so a refused result never carries hashes.
    const auto refuse = [&](const QString &reason, const QString &file = QString()) {
        trust.Verdict = TVerdict::Refused;
        trust.Reason = RefusedText.arg(reason);
        if (!file.isEmpty())
            trust.Reason += OffendingFileText.arg(EscapeControlChars(file, 255));
        trust.Hashes.clear();
        return trust;
    };

    const QString manifestPath = ProgramFolder + ManifestFileName;
    const TPathKind manifestKind = PlatformPathKind(manifestPath);
    // No manifest at all is allowed only when this computer has no trusted keys; the verdict is
    // then Unsigned and nothing else is checked.
    if (manifestKind == TPathKind::None) {
        if (!KeyFiles.isEmpty())
            return refuse(NoManifestReason, ManifestFileName);
        trust.Verdict = TVerdict::Unsigned;
        trust.LogLines << NoManifestLine;
        return trust;
    }

    QByteArray manifestBytes;
    int error = 0;
    // EFBIG from ReadSmallFile becomes the "too large" reason; any other error is reported with
    // the system's message.
    if (!ReadSmallFile(manifestPath, MaxManifestSize, manifestBytes, error))
        return refuse(error == EFBIG ? TooLargeReason
                                     : UnreadableReason.arg(SysErrorMessage(error)),
                      ManifestFileName);

    // The signature first: an untrusted manifest's content is not worth reading further.
    QString signer;
    // Without trusted keys the signature file is never read, even when present, and the verdict
    // can only end as Untrusted.
    if (!KeyFiles.isEmpty()) {
        QByteArray signature;
        const QString signaturePath = ProgramFolder + ManifestSignatureFileName;
        if (PlatformPathKind(signaturePath) == TPathKind::None)
            return refuse(NoSignatureReason, ManifestSignatureFileName);
        // A signature file over the bound cannot hold a valid signature, so it is reported as a
        // bad signature rather than as too large.
        if (!ReadSmallFile(signaturePath, MaxSignatureSize, signature, error))
            return refuse(error == EFBIG ? BadSignatureReason
                                         : UnreadableReason.arg(SysErrorMessage(error)),
                          ManifestSignatureFileName);
        // Keys are tried in TrustedKeyFiles order, and the first that verifies names the signer by
        // its file name. Unreadable keys, and keys that are not Ed25519, are passed over without a
        // word.
        for (const QString &keyFile : KeyFiles) {
            QByteArray key;
            if (ReadSmallFile(keyFile, MaxKeySize, key, error)
                && VerifyManifestSignature(key, manifestBytes, signature)) {
                signer = QFileInfo(keyFile).fileName();
                break;
            }
        }
        if (signer.isEmpty())
            return refuse(BadSignatureReason, ManifestSignatureFileName);
    }

    TManifest manifest;
    QString parseError;
    // The manifest is parsed only after its signature has passed, when keys exist.
    if (!ParseManifest(manifestBytes, manifest, parseError))
        return refuse(BrokenManifestReason.arg(parseError), ManifestFileName);

    // What the package holds, in the manifest's order, so that the first file named is
    // the first a reader of the manifest meets.
    QList<TPackageFile> files;
    TFolderListing root;
    // At the root only settings.ini and the package folder are gathered, in any letter case, plus
    // the program file below. The manifest, its signature and any other root entry need not be
    // listed; root names that are not valid UTF-8 are skipped.
    if (!PlatformListFolder(ProgramFolder, root))
        return refuse(UnreadableReason.arg(SysErrorMessage(errno)), ProgramFolder);
    for (const TFolderListing::TItem &item : root.Items) {
        if (!item.ValidName)
            continue;
        if (item.Name.compare(PackageFolderName, Qt::CaseInsensitive) == 0) {
            const TPathKind kind = PlatformPathKind(ProgramFolder + item.Name);
            // A package folder that is not a real folder (a link, for instance) is gathered as a
            // single entry of its kind and is not descended into.
            if (kind == TPathKind::Folder)
                ListPackageFolder(ProgramFolder, item.Name + u'/', files);
            else
                files.append({item.Name, kind, true});
        } else if (item.Name.compare(SettingsName, Qt::CaseInsensitive) == 0) {
            files.append({item.Name, PlatformPathKind(ProgramFolder + item.Name), true});
        }
    }
    const QFileInfo program(ProgramFile);
    // The program file counts only when its folder, with a trailing delimiter, equals
    // ProgramFolder exactly as written. ProgramFolder must therefore be in the same absolute form.
    if (!ProgramFile.isEmpty()
        && IncludeTrailingPathDelimiter(program.absolutePath()) == ProgramFolder)
        files.append({program.fileName(), PlatformPathKind(ProgramFile), true});
    // Sorting by bytes makes the first unlisted file reported the one a reader of the manifest
    // would meet first.
    std::sort(files.begin(), files.end(), [](const TPackageFile &a, const TPackageFile &b) {
        return ByteLess(a.Path, b.Path);
    });

    // The first direction: each gathered entry must have a manifest line. The first failure
    // refuses the package.
    for (const TPackageFile &file : files) {
        if (!file.ValidName)
            return refuse(BadNameReason, file.Path);
        if (!manifest.Hashes.contains(file.Path))
            return refuse(NotListedReason, file.Path);
    }
    // The second direction: each manifest line must name a regular file, reached only through real
    // folders, whose content matches its hash.
    for (const QString &path : manifest.Paths) {
        const QString full = ProgramFolder + path;
        const TPathKind kind = PlatformPathKind(full);
        if (kind == TPathKind::None)
            return refuse(MissingReason, path);
        if (kind != TPathKind::File || !FoldersOnTheWay(ProgramFolder, path))
            return refuse(NotFileReason, path);
        const QByteArray hash = Sha256OfFile(full);
        // errno here is the one Sha256OfFile left from its failing open or read.
        if (hash.isEmpty())
            return refuse(UnreadableReason.arg(SysErrorMessage(errno)), path);
        if (hash != manifest.Hashes.value(path))
            return refuse(DiffersReason, path);
        // Only hashes that matched the manifest are kept, keyed by the manifest's path.
        trust.Hashes.insert(path, hash);
    }

    // The signer is empty here only when there were no keys, since with keys an empty signer was
    // already refused.
    if (signer.isEmpty()) {
        trust.Verdict = TVerdict::Untrusted;
        trust.LogLines << UntrustedLine;
    } else {
        trust.Verdict = TVerdict::Trusted;
        trust.LogLines << TrustedLine.arg(EscapeControlChars(signer, 255));
    }
    return trust;
}
