// Desktop entries written as shortcuts: content, executable bit, replacement without
// following links, and the file-name check.
#include "ShellLink.h"

#include "Common.Exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whole file content, or an empty array when the file can't be opened, so a missing link fails the
// later checks instead of throwing here.
QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList Lines(const QByteArray &text)
{
    // Blank lines are dropped, so lines.value(0) is the first non-empty line.
    return QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

TEST(ShellLinkTest, EntryPointsAtTheTargetWithItsName)
{
    QTemporaryDir dir;
    // Cyrillic letters and blanks in the folder and in the link name check path encoding
    // throughout.
    const QString folder = dir.filePath(QStringLiteral("Ворно-Велта/Мои Велты"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString link = dir.filePath(QStringLiteral("Мои документы.desktop"));

    PlatformSaveShellLink(link, folder, QStringLiteral("Мои документы"));

    const QStringList lines = Lines(ReadFile(link));
    EXPECT_EQ(lines.value(0), QStringLiteral("[Desktop Entry]"));
    EXPECT_TRUE(lines.contains(QStringLiteral("Type=Link")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Name=Мои документы")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Icon=folder")));
    EXPECT_TRUE(lines.contains(QStringLiteral("URL=file://")
                               + QString::fromLatin1(QUrl::toPercentEncoding(folder, "/"))));
    // Reading the link back gives the folder path, so saving and reading round-trip.
    EXPECT_EQ(PlatformReadShellLinkTarget(link), folder);

    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(link).constData(), &st), 0);
    // The entry file gets mode 0755.
    EXPECT_EQ(st.st_mode & 0777, mode_t(0755));
    // Only the link itself is left in the folder (no temporary file).
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(ShellLinkTest, ValuesAreEscapedAndFilesGetTheirTypeIcon)
{
    const QString target = QStringLiteral("/opt/docs/Смета 1.xml");
    // PlatformShellLinkText gives the entry text without writing a file; the name holds a leading
    // blank, a backslash, a tab and a newline, one for each escape.
    const QStringList lines = Lines(PlatformShellLinkText(target, QStringLiteral(" a\\b\tc\nd")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Name=\\sa\\\\b\\tc\\nd")));
    EXPECT_TRUE(lines.contains(
        QStringLiteral("URL=file:///opt/docs/%D0%A1%D0%BC%D0%B5%D1%82%D0%B0%201.xml")));
    const QString icon = lines.filter(QStringLiteral("Icon=")).value(0);
    EXPECT_FALSE(icon.isEmpty());
    // A file target gets some icon other than the folder one.
    EXPECT_NE(icon, QStringLiteral("Icon=folder"));
}

TEST(ShellLinkTest, ReplacesAnExistingFileAndNeverFollowsALink)
{
    QTemporaryDir dir;
    const QString desktop = dir.filePath(QStringLiteral("Desktop"));
    ASSERT_TRUE(QDir().mkpath(desktop));
    const QString outside = dir.filePath(QStringLiteral("outside.txt"));
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("precious");
    f.close();

    const QString link = desktop + QStringLiteral("/x.desktop");
    // Before the first save the link path is a symlink to a file outside the desktop folder.
    ASSERT_EQ(
        ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(link).constData()), 0);
    PlatformSaveShellLink(link, QStringLiteral("/opt/a"), QStringLiteral("x"));
    // Saving replaced the symlink itself; the file it pointed to keeps its content.
    EXPECT_EQ(ReadFile(outside), QByteArray("precious"));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(PlatformReadShellLinkTarget(link), QStringLiteral("/opt/a"));

    // A second save over the now regular file replaces it with the new target.
    PlatformSaveShellLink(link, QStringLiteral("/opt/b"), QStringLiteral("x"));
    EXPECT_EQ(PlatformReadShellLinkTarget(link), QStringLiteral("/opt/b"));
}

TEST(ShellLinkTest, UnwritableLocationRaises)
{
    QTemporaryDir dir;
    try {
        // The parent folders don't exist and aren't created, so saving raises EOSError carrying
        // ENOENT.
        PlatformSaveShellLink(dir.filePath(QStringLiteral("no/such/x.desktop")),
                              QStringLiteral("/opt/a"), QStringLiteral("x"));
        FAIL() << "no error";
    } catch (const EOSError &e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
    }
}

TEST(ShellLinkTest, PlainFileNames)
{
    struct Case
    {
        QString name;
        bool plain;
    };
    const Case cases[] = {
        {QStringLiteral("Мои Велты"), true},
        {QStringLiteral("report.xml"), true},
        {QStringLiteral("..."), true},
        {QStringLiteral("a\\b"), true},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("../evil"), false},
        {QStringLiteral("/etc/passwd"), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"), false},
    };
    // An empty name, '.', '..', and any name with '/' or a NUL are not plain; '...' and a
    // backslash are.
    for (const Case &c : cases)
        EXPECT_EQ(PlatformIsPlainFileName(c.name), c.plain) << c.name.toStdString();
}

TEST(ShellLinkTest, ReadingSomethingElseGivesNoTarget)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("other.desktop"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A file URL appears only outside the [Desktop Entry] group and a non-file URL inside it, so
    // neither counts as a target.
    f.write("[Other]\nURL=file:///x\n[Desktop Entry]\nURL=http://example.invalid/\n");
    f.close();
    EXPECT_EQ(PlatformReadShellLinkTarget(path), QString());
    // A missing file gives an empty target, not an error.
    EXPECT_EQ(PlatformReadShellLinkTarget(dir.filePath(QStringLiteral("missing"))), QString());
}
