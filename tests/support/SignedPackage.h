#pragma once

// Signed update packages for tests, made the way a vendor makes them by hand: keys by
// `openssl genpkey`, the manifest in sha256sum's format, the signature by `openssl
// pkeyutl` in base64. Nothing here uses the program's own hashing or signing code, so a
// test compares the program against the standard tools.

#include <QByteArray>
#include <QString>
#include <QStringList>

// Writes a new Ed25519 key pair: Name.key (private) and Name.pub (public), both PEM, in
// Folder; returns the private key's path, empty (with a test failure) when openssl failed.
QString MakeEd25519Key(const QString &Folder, const QString &Name);

// The files of the package in ProgramFolder (every regular file below it but the
// manifest and its signature), relative, "/"-separated, sorted by their UTF-8 bytes.
QStringList PackageFileList(const QString &ProgramFolder);

// The manifest of Files (relative to ProgramFolder) in sha256sum's format.
QByteArray ManifestText(const QString &ProgramFolder, const QStringList &Files);

// Writes update-manifest.txt of every package file into ProgramFolder.
void WriteManifest(const QString &ProgramFolder);
// Writes update-manifest.txt as Text.
void WriteManifest(const QString &ProgramFolder, const QByteArray &Text);

// Signs ProgramFolder's update-manifest.txt with KeyFile into update-manifest.sig.
void SignManifest(const QString &ProgramFolder, const QString &KeyFile);

// Copies the public key of KeyFile (NAME.key beside NAME.pub) into the trusted keys of
// the first XDG_CONFIG_DIRS folder ConfigDir.
void TrustKey(const QString &ConfigDir, const QString &KeyFile);
