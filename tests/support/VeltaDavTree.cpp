/*
 * Fills a test web server with a fixed document tree, gives some documents a kind through a WebDAV
 * PROPPATCH, and then sets every visited entry to one timestamp. The files are written before the
 * server starts, and the properties are set once it serves requests. VeltaTreeFiles is the one
 * list that both the setup here and the tests read. EncodedPath turns a plain tree path into the
 * request path that SetVeltaDocType sends.
 */
#include "VeltaDavTree.h"

#include "HttpServers.h"

#include <QDirIterator>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include <utime.h>

const QList<TVeltaTreeFile> &VeltaTreeFiles()
{
    // A function-local static, built once on first use. A null DocType means no property is set;
    // the other kinds are plain text and are sent as they stand.
    static const QList<TVeltaTreeFile> files = {
        {QStringLiteral("Папка/Смета 1.xml"), "<smeta n=\"1\"/>", QStringLiteral("0")},
        {QStringLiteral("Проект.xml"), "<project/>", QStringLiteral("9")},
        {QStringLiteral("b.pdf"), "%PDF-1.4 external", QString()},
        {QStringLiteral("k12.xml"), "<k12/>", QStringLiteral("12")},
        {QStringLiteral("km1.xml"), "<km1/>", QStringLiteral("-1")},
        {QStringLiteral("kabc.xml"), "<kabc/>", QStringLiteral("abc")},
        {QStringLiteral("100% готово.txt"), "done", QString()},
        {QStringLiteral("a@b.txt"), "at sign", QString()},
        {QStringLiteral("private/sub/deep.xml"), "<deep/>", QStringLiteral("3")},
        {QStringLiteral("private/open.txt"), "private text", QString()},
    };
    return files;
}

QDateTime VeltaTreeStamp()
{
    return QDateTime(QDate(2015, 1, 12), QTime(10, 20, 30), Qt::UTC);
}

QString EncodedPath(const QString &path)
{
    QStringList segments = path.split(u'/');
    for (QString &segment : segments)
        segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return segments.join(u'/');
}

int SetVeltaDocType(TWebServer &server, const QString &path, const QString &docType,
                    const QString &namespaceUri)
{
    // docType and namespaceUri are inserted as they are, so they must be text that may stand in
    // XML without escaping.
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                            "<D:propertyupdate xmlns:D=\"DAV:\" xmlns:V=\""
        + namespaceUri.toUtf8() + "\"><D:set><D:prop><V:VeltaDocType>" + docType.toUtf8()
        + "</V:VeltaDocType></D:prop></D:set></D:propertyupdate>";
    // Only paths below "private/" are sent with the protected folder's user and password.
    const bool isPrivate = path.startsWith(u"private/");
    return server.Request("PROPPATCH", EncodedPath(path), body,
                          {QStringLiteral("Content-Type: application/xml")},
                          isPrivate ? QStringLiteral("user") : QString(),
                          isPrivate ? QStringLiteral("secret") : QString());
}

bool StartWithVeltaTree(TWebServer &server, const QString &namespaceUri)
{
    for (const TVeltaTreeFile &file : VeltaTreeFiles())
        server.WriteFile(file.Path, file.Content);
    if (!server.Start()) {
        ADD_FAILURE() << server.ErrorLog().toStdString();
        return false;
    }
    for (const TVeltaTreeFile &file : VeltaTreeFiles()) {
        // Only a null DocType is skipped; an empty but non-null one would still be sent.
        if (file.DocType.isNull())
            continue;
        const int status = SetVeltaDocType(server, file.Path, file.DocType, namespaceUri);
        // WebDAV answers a successful PROPPATCH with 207 Multi-Status; any other status stops the
        // setup with a failure naming the path.
        if (status != 207) {
            ADD_FAILURE() << "PROPPATCH " << file.Path.toStdString() << ": " << status;
            return false;
        }
    }
    // Last, as the properties are kept in files beside the documents.
    const qint64 stamp = VeltaTreeStamp().toSecsSinceEpoch();
    // utimbuf sets the access time and the modification time to the same stamp.
    const utimbuf times {stamp, stamp};
    // AllEntries includes folders, so they get the stamp too; without QDir::Hidden, dot-named
    // entries are not visited and keep their times.
    QDirIterator it(server.DocumentRoot(), QDir::AllEntries | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        ::utime(QFile::encodeName(it.next()).constData(), &times);
    return true;
}
