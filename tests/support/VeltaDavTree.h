#pragma once

// A small document tree on a real Apache mod_dav server for the document storage and
// vv-browse tests: folders, documents whose kind is set as a dead property with
// PROPPATCH, external files, names with Cyrillic letters, blanks, "%" and "@", and the
// server's password-protected folder ("private", user "user", password "secret").

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

class TWebServer;

struct TVeltaTreeFile
{
    QString Path; // below the document root, "/"-separated, not encoded
    QByteArray Content;
    QString DocType; // the "VeltaDocType" text; null for none
};

// Every file of the tree (folders are the ones their paths name).
const QList<TVeltaTreeFile> &VeltaTreeFiles();

// The modification time of every file and folder of the tree.
QDateTime VeltaTreeStamp();

// A path below the document root with each segment percent-encoded.
QString EncodedPath(const QString &path);

// Writes the tree, starts the server and gives each document its kind in namespaceUri;
// false (with a test failure saying why) when any step fails.
bool StartWithVeltaTree(TWebServer &server, const QString &namespaceUri);

// Sets the "VeltaDocType" property of one resource; the HTTP status of the PROPPATCH.
int SetVeltaDocType(TWebServer &server, const QString &path, const QString &docType,
                    const QString &namespaceUri);
