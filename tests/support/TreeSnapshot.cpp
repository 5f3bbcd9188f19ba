/*
 * Captures a folder tree as a sorted map from relative path to a one-line description, and reports
 * the differences between two such maps. TakeTreeSnapshot walks every entry, hidden ones included,
 * and passes each to Describe. Describe uses lstat, so links are described by their target and
 * never followed. TreeDifferences matches entries by key and produces removed and changed lines,
 * then added lines, each group in path order because QMap is ordered.
 */
#include "TreeSnapshot.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>

#include <sys/stat.h>

namespace {

QString Describe(const QString &path, TSnapshotDetail detail)
{
    struct stat st;
    // lstat describes a link itself; an entry that disappears between listing and stat is recorded
    // as "vanished" instead of failing.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("vanished");
    // Permission bits in octal without a leading zero: 0644 becomes "mode 644".
    QString times = QStringLiteral("mode %1").arg(st.st_mode & 07777, 0, 8);
    if (detail == TSnapshotDetail::Times)
        times += QStringLiteral(" mtime %1.%2")
                     .arg(qint64(st.st_mtim.tv_sec))
                     .arg(qint64(st.st_mtim.tv_nsec), 9, 10, QChar(u'0'));
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("folder, ") + times;
    // A link's description holds only its target, so a change to the link's own mode or time is
    // not seen.
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("link to ") + QFile::symLinkTarget(path);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("special, ") + times;
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QStringLiteral("unreadable file, ") + times;
    return QStringLiteral("file of %1 bytes, sha1 %2, %3")
        .arg(QString::number(qint64(st.st_size)), QString::fromLatin1(hash.result().toHex()),
             times);
}

} // namespace

TTreeSnapshot TakeTreeSnapshot(const QString &root, const QStringList &skip, TSnapshotDetail detail)
{
    TTreeSnapshot snapshot;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // This assumes root has no trailing separator: root "a/b" and entry "a/b/x" give "x".
        const QString relative = path.mid(root.size() + 1);
        bool skipped = false;
        for (const QString &s : skip)
            skipped = skipped || relative == s || relative.startsWith(s + u'/');
        if (!skipped)
            snapshot.insert(relative, Describe(path, detail));
    }
    return snapshot;
}

QStringList TreeDifferences(const TTreeSnapshot &before, const TTreeSnapshot &after)
{
    QStringList differences;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        // An entry present in both snapshots with a different description gives one "changed" line
        // showing both descriptions.
        if (!after.contains(it.key()))
            differences << QStringLiteral("removed %1 (%2)").arg(it.key(), it.value());
        else if (after.value(it.key()) != it.value())
            differences << QStringLiteral("changed %1: %2 -> %3")
                               .arg(it.key(), it.value(), after.value(it.key()));
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            differences << QStringLiteral("added %1 (%2)").arg(it.key(), it.value());
    }
    return differences;
}

std::string TreeDifferenceText(const TTreeSnapshot &before, const TTreeSnapshot &after)
{
    return TreeDifferences(before, after).join(u'\n').toStdString();
}
