#pragma once

// What a package says it holds, and who says so.
//
// A package may carry at its root "update-manifest.txt": one line per file, in the
// format of sha256sum ("<64 lower-case hex digits>  <path>", the path relative to the
// package's root with "/" separators, UTF-8, lines sorted by the bytes of their paths),
// and "update-manifest.sig": the Ed25519 signature of the manifest's bytes in base64, on
// one line. The keys an administrator trusts are the "*.pub" files (PEM) in
// "Vorno/update-keys/" of the $XDG_CONFIG_DIRS folders. The package is checked before a
// run changes anything (TPackageTrust::Check), and each file once more as it is
// installed (the hash of what was written, before it takes its place).

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

extern const QString ManifestFileName;
extern const QString ManifestSignatureFileName;

// SHA-256 computed piece by piece.
class TSha256
{
public:
    TSha256();
    ~TSha256();
    TSha256(const TSha256 &) = delete;
    TSha256 &operator=(const TSha256 &) = delete;
    void Add(const void *Data, qsizetype Size);
    // The 32 bytes of the hash; the object starts over afterwards.
    QByteArray Result();

private:
    void *FContext;
};

// The SHA-256 of the file at Path (never through a link: a link is an error); empty, with
// errno set, when it cannot be read.
QByteArray Sha256OfFile(const QString &Path);

// A parsed manifest: package-relative path -> 32-byte hash, and the paths in file order.
struct TManifest
{
    QHash<QString, QByteArray> Hashes;
    QStringList Paths;
};

// Reads a manifest strictly. False with Error (a Russian reason naming the line) for
// anything but the format above: a bad hash, one space, a path that is empty, absolute,
// holds "." or ".." parts, a backslash, a control character or invalid UTF-8, lines out
// of order or repeated, an empty manifest, a missing final line break.
bool ParseManifest(const QByteArray &Bytes, TManifest &Manifest, QString &Error);

// Whether Signature (the text of a signature file: base64, one line) is an Ed25519
// signature of Message by the public key in PublicKeyPem.
bool VerifyManifestSignature(const QByteArray &PublicKeyPem, const QByteArray &Message,
                             const QByteArray &Signature);

// The trusted public key files: "*.pub" in "Vorno/update-keys/" of every $XDG_CONFIG_DIRS
// folder (unset: /etc/xdg), in that order, each folder's files sorted by name.
QStringList TrustedKeyFiles();

// The check of a package before a run changes anything.
class TPackageTrust
{
public:
    enum class TVerdict {
        // No manifest and no trusted key: installed as it is.
        Unsigned,
        // Complete and whole, signed by a trusted key.
        Trusted,
        // Complete and whole by its manifest, but no trusted key vouches for it (there is
        // none on this computer).
        Untrusted,
        // Must not be installed: Reason says why.
        Refused,
    };

    // Checks the package in ProgramFolder (ending with "/"). The files that must be in
    // the manifest are settings.ini, everything under the package folder, and
    // ProgramFile when it lies in ProgramFolder; every manifest line must name a regular
    // file of the package with that hash. KeyFiles: the trusted public keys.
    static TPackageTrust Check(const QString &ProgramFolder, const QString &ProgramFile,
                               const QStringList &KeyFiles);

    TVerdict Verdict = TVerdict::Unsigned;
    // A Russian message for a refused package: the reason, and the first offending file
    // when there is one.
    QString Reason;
    // What the run's log should say about the package's origin.
    QStringList LogLines;
    // The manifest's hashes (when there is a manifest), by path relative to ProgramFolder.
    QHash<QString, QByteArray> Hashes;
};
