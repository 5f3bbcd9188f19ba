/*
 * Writes, compares and reads desktop shortcut files, which are freedesktop Link entries.
 * PlatformShellLinkText builds the entry text from a target and a display name.
 * PlatformSaveShellLink writes that text to a hidden temporary file in the destination folder,
 * syncs it and moves it into place, then asks gio to mark it trusted. PlatformShellLinkMatches
 * compares a file byte for byte against the same generated text, so both depend on that text being
 * the same for the same inputs. PlatformReadShellLinkTarget reads back the URL of the [Desktop
 * Entry] group as a local path.
 */
#include "ShellLink.h"

#include "Common.Exceptions.h"
#include "FileOperations.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Escapes a string value of a desktop entry (backslash, line breaks, tabs, and a
// leading blank, which readers would otherwise drop).
QString EscapeValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u' ' && i == 0)
            out += QStringLiteral("\\s");
        else if (c.unicode() < 0x20)
            out += u' ';
        else
            out += c;
    }
    return out;
}

QString IconNameFor(const QString &target)
{
    const QFileInfo info(target);
    if (info.isDir())
        return QStringLiteral("folder");
    // An existing file is typed by its contents and name; a target that does not exist yet is
    // typed by its extension alone. The database is created once and reused.
    static const QMimeDatabase db;
    const QMimeType type = info.exists()
        ? db.mimeTypeForFile(info)
        : db.mimeTypeForFile(target, QMimeDatabase::MatchExtension);
    const QString icon = type.iconName();
    return icon.isEmpty() ? QStringLiteral("text-x-generic") : icon;
}

// Desktops of the GNOME family launch an executable entry only once it is marked
// trusted; other desktops and systems without gio simply go without the mark.
void MarkTrusted(const QString &linkFile)
{
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty())
        return;
    QProcess process;
    // The tool's standard output goes to this process's output and its errors are discarded. A
    // failure or a timeout of gio is not reported.
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(gio,
                  {QStringLiteral("set"), linkFile, QStringLiteral("metadata::trusted"),
                   QStringLiteral("true")});
    // It waits up to 2 s for the start and 5 s for the finish; a tool that hangs is killed so
    // saving a shortcut cannot block.
    if (process.waitForStarted(2000) && !process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(1000);
    }
}

} // namespace

QString PlatformShellLinkExtension()
{
    return QStringLiteral(".desktop");
}

bool PlatformIsPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/')
        && !name.contains(QChar(u'\0'));
}

QByteArray PlatformShellLinkText(const QString &target, const QString &displayName)
{
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Version=1.0\n");
    text += QStringLiteral("Type=Link\n");
    text += QStringLiteral("Name=") + EscapeValue(displayName) + u'\n';
    // Fully encoded, the URL is plain ASCII, so converting it from Latin-1 loses nothing. A space
    // in the path becomes %20.
    text += QStringLiteral("URL=")
        + QString::fromLatin1(QUrl::fromLocalFile(target).toEncoded(QUrl::FullyEncoded)) + u'\n';
    text += QStringLiteral("Icon=") + EscapeValue(IconNameFor(target)) + u'\n';
    return text.toUtf8();
}

bool PlatformSaveShellLink(const QString &linkFile, const QString &target,
                           const QString &displayName, bool replace)
{
    const QByteArray content = PlatformShellLinkText(target, displayName);
    const QByteArray path = QFile::encodeName(linkFile);
    const int slash = path.lastIndexOf('/');
    // The temporary file sits in the destination folder so the final rename stays within one
    // filesystem. With no slash, slash + 1 is 0 and it is made in the current directory, where a
    // relative linkFile also lies.
    QByteArray tmp = path.left(slash + 1) + ".link-XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        RaiseLastOSError();
    int err = 0;
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n =
            ::write(fd, content.constData() + done, static_cast<size_t>(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 makes no progress; it is counted as EIO to avoid looping forever.
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += n;
    }
    // Mode 0755 makes the entry executable, which desktops require before they launch it.
    if (!err && ::fchmod(fd, 0755) != 0)
        err = errno;
    // On the disk before it is named: after a power loss an entry must not be empty.
    if (!err && ::fdatasync(fd) != 0)
        err = errno;
    if (!err)
        PlatformReportFileOperation(TFileOperation::SyncFile, QString(),
                                    PlatformHandleIdentity(fd));
    // A close failure is recorded only when no earlier step failed, so the first error is the one
    // reported.
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err) {
        if (replace ? !PlatformReplaceFile(QFile::decodeName(tmp), linkFile)
                    : !PlatformRenameFileNoReplace(QFile::decodeName(tmp), linkFile))
            err = errno;
    }
    // Every failure removes the temporary file. Without replace, an existing name gives false
    // instead of raising.
    if (err) {
        ::unlink(tmp.constData());
        if (!replace && err == EEXIST)
            return false;
        RaiseLastOSError(err);
    }
    MarkTrusted(linkFile);
    return true;
}

bool PlatformShellLinkMatches(const QString &linkFile, const QString &target,
                              const QString &displayName)
{
    if (PlatformPathKind(linkFile) != TPathKind::File)
        return false;
    const QByteArray expected = PlatformShellLinkText(target, displayName);
    TPlatformFile file;
    quint64 size = 0;
    // A file whose size differs cannot match, so it is rejected before any bytes are read, and the
    // read below never takes more than the expected length.
    if (!file.OpenRead(linkFile) || !file.Size(size) || size != quint64(expected.size()))
        return false;
    QByteArray content(expected.size(), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n =
            ::read(file.Handle(), content.data() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // End of file before the expected length (n == 0) also means no match.
        if (n <= 0)
            return false;
        done += n;
    }
    return content == expected;
}

QString PlatformReadShellLinkTarget(const QString &linkFile)
{
    QFile file(linkFile);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    bool inEntry = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('[')) {
            // Only URL lines inside the [Desktop Entry] group count, and the first one found
            // decides the result.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (inEntry && line.startsWith("URL=")) {
            const QUrl url = QUrl::fromEncoded(line.mid(4), QUrl::StrictMode);
            return url.isLocalFile() ? url.toLocalFile() : QString();
        }
    }
    return QString();
}
