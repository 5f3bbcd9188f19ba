// The package maker's check: a folder that the engine would install whole passes; every
// fault the engine would log as a file not installed, or silently pass over in
// settings.ini, is told with its path, before an archive is made.

#include "PackageCheck.h"
#include "Sandbox.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A small good package: both trees, a folder with its linkname.txt, and a settings.ini
// (UTF-16 with a byte-order mark, as vendors write it) whose links and connections
// name what is there, in another letter case and with "\" as the engine reads them.
void WriteGoodPackage(TSandbox &box, const QString &root)
{
    // Two files in the vendor tree go in one subfolder, so the settings below have both a folder
    // and a file to point at.
    box.WriteFile(root + u"/QuorixData/Client/DocTemplates/KS-2.xml"_qs, "<ks2/>");
    box.WriteFile(root + u"/QuorixData/Ворно-Велта/Сметы/Пример.txt"_qs, "smeta");
    box.WriteFile(root + u"/QuorixData/Ворно-Велта/Сметы/linkname.txt"_qs, "Примеры смет");
    box.WriteFile(root + u"/QuorixData/Ворно-Велта/Справка.txt"_qs, "help");
    // Only the two-byte mark is written here. The text is appended after it as raw UTF-16 code
    // units.
    QByteArray settings("\xFF\xFE", 2);
    const QString text = u"[links]\r\nshowdialog=1\r\n1=сметы\\\r\n2=Справка.txt\r\n"
                         u"[connections]\r\nshowdialog=0\r\n1=Сметы\r\n2=docs.vorno.example\r\n"
                         u"[CommonSettings.XML]\r\nExternalFileExts=pdf;xls\r\n"_qs;
    // size() counts UTF-16 code units, so the byte length is twice that. For example, a 10-unit
    // string gives 20 bytes.
    settings += QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    box.WriteFile(root + u"/settings.ini"_qs, settings);
}

// Creates the pipe with owner read and write only. Returns true only when mkfifo reports success,
// so a case's setup failure shows up as its own error.
bool MakeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// The target comes first and the link second, as in symlink(2). The target need not exist.
bool Link(const QString &target, const QString &link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData())
        == 0;
}

// Replaces the good package's settings.ini with the given bytes. The cases pass plain UTF-8 with
// no mark and "\n" line ends, so the check must read that form as well as UTF-16.
void SetSettings(TSandbox &box, const QString &root, const QByteArray &text)
{
    box.WriteFile(root + u"/settings.ini"_qs, text);
}

} // namespace

// Files outside the two trees, and hidden names inside them, give no reason. Passing the root with
// a trailing slash gives the same empty list.
TEST(PackageCheck, AGoodPackagePasses)
{
    TSandbox box;
    ASSERT_TRUE(box.IsValid());
    const QString root = box.Path(u"package"_qs);
    WriteGoodPackage(box, root);
    // Names the engine never installs may still lie in the folder.
    box.WriteFile(root + u"/QuorixData/Client/.hidden"_qs, "x");
    box.WriteFile(root + u"/readme.txt"_qs, "x");
    EXPECT_EQ(CheckPackageFolder(root), QStringList());
    EXPECT_EQ(CheckPackageFolder(root + u'/'), QStringList());
}

// Each case builds a fresh good package, spoils one thing and expects exactly one reason. The
// reason only has to begin with the expected text, since some reasons end with a system error
// message that is not checked.
TEST(PackageCheck, EachFaultIsToldWithItsPath)
{
    struct TCase
    {
        const char *Name;
        // Returns false when the setup itself fails. The case then stops at its assertion instead
        // of blaming the check.
        std::function<bool(TSandbox &, const QString &)> Spoil;
        QString Reason;
    };
    const TCase cases[] = {
        {"link to a file",
         [](TSandbox &, const QString &r) {
             // A link is reported whatever it points at, by its path relative to the package root.
             return Link(u"/etc/passwd"_qs, r + u"/QuorixData/Client/passwd"_qs);
         },
         u"«QuorixData/Client/passwd»: символическая ссылка"_qs},
        {"link to a folder outside the trees",
         [](TSandbox &, const QString &r) { return Link(u"/etc"_qs, r + u"/etc"_qs); },
         u"«etc»: символическая ссылка"_qs},
        {"named pipe",
         [](TSandbox &, const QString &r) {
             return MakeFifo(r + u"/QuorixData/Ворно-Велта/Сметы/pipe"_qs);
         },
         u"«QuorixData/Ворно-Велта/Сметы/pipe»: особый файл (канал, устройство или сокет)"_qs},
        {"name that is not UTF-8",
         [](TSandbox &, const QString &r) {
             // A name from a Windows archive: "Смета" in Windows-1251.
             const QByteArray name =
                 QFile::encodeName(r + u"/QuorixData/Client/"_qs) + "\xD1\xEC\xE5\xF2\xE0.txt";
             // O_EXCL makes creation fail if the name already exists. Both the open and the close
             // must succeed for the setup to count.
             const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
             return fd >= 0 && ::close(fd) == 0;
         },
         u"«QuorixData/Client/\\xD1\\xEC\\xE5\\xF2\\xE0.txt»: имя не в кодировке UTF-8"_qs},
        {"no settings.ini",
         [](TSandbox &, const QString &r) { return QFile::remove(r + u"/settings.ini"_qs); },
         u"нет файла settings.ini"_qs},
        {"settings.ini too large to be one",
         [](TSandbox &box, const QString &r) {
             // 2 MiB of ';' (2 × 1024 × 1024 = 2097152 bytes). Only the fixed start of the reason
             // is compared.
             SetSettings(box, r, QByteArray(2 * 1024 * 1024, ';'));
             return true;
         },
         u"settings.ini не читается: "_qs},
        {"a shortcut naming nothing",
         [](TSandbox &box, const QString &r) {
             // Entry 1 still resolves, so only entry 2 is told, with its key and value as written
             // and the vendor folder that was searched.
             SetSettings(box, r, "[links]\n1=Сметы\n2=Нет такой\\Справка.txt\n");
             return true;
         },
         u"settings.ini, [links] 2=Нет такой\\Справка.txt: в QuorixData/Ворно-Велта/ нет "
         u"такого файла или папки"_qs},
        {"a connection naming a file",
         [](TSandbox &box, const QString &r) {
             // Справка.txt exists but is a file. Connections must name folders, so the reason is
             // "no such folder", not "no such file or folder".
             SetSettings(box, r, "[connections]\n1=Справка.txt\n");
             return true;
         },
         u"settings.ini, [connections] 1=Справка.txt: в QuorixData/Ворно-Велта/ нет такой "
         u"папки"_qs},
        {"nothing to install",
         [](TSandbox &, const QString &r) {
             // Removes every file that could be installed, then renames settings.ini to upper case
             // and empties it. The only expected reason is "nothing to install", so an empty
             // upper-case SETTINGS.INI is not told as missing or unreadable. The chain stops at
             // the first failing step.
             return QDir(r + u"/QuorixData/Client"_qs).removeRecursively()
                 && QDir(r + u"/QuorixData/Ворно-Велта/Сметы"_qs).removeRecursively()
                 && QFile::remove(r + u"/QuorixData/Ворно-Велта/Справка.txt"_qs)
                 && QFile::rename(r + u"/settings.ini"_qs, r + u"/SETTINGS.INI"_qs)
                 && QFile(r + u"/SETTINGS.INI"_qs).resize(0);
         },
         u"в QuorixData/Client/ и QuorixData/Ворно-Велта/ нет ни одного файла для установки"_qs},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TSandbox box;
        ASSERT_TRUE(box.IsValid());
        const QString root = box.Path(u"package"_qs);
        WriteGoodPackage(box, root);
        ASSERT_TRUE(c.Spoil(box, root));
        const QStringList reasons = CheckPackageFolder(root);
        // On failure, prints every reason so that extra ones can be seen.
        ASSERT_EQ(reasons.size(), 1) << reasons.join(u'\n').toStdString();
        EXPECT_TRUE(reasons.first().startsWith(c.Reason))
            << reasons.first().toStdString() << "\nexpected: " << c.Reason.toStdString();
    }
}

// A plain file and a missing path each give one reason, which quotes the path exactly as it was
// passed, not made relative.
TEST(PackageCheck, AFolderThatIsNotOneIsRefused)
{
    TSandbox box;
    ASSERT_TRUE(box.IsValid());
    const QString file = box.WriteFile(u"file"_qs, "x");
    for (const QString &path : {file, box.Path(u"missing"_qs)}) {
        const QStringList reasons = CheckPackageFolder(path);
        ASSERT_EQ(reasons.size(), 1);
        EXPECT_EQ(reasons.first(), u"«%1»: не папка"_qs.arg(path));
    }
}

TEST(PackageCheck, UnreadableFilesAndFoldersAreTold)
{
    // Root ignores the permission bits, so the check would find nothing to report.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root: needs an unprivileged user";
    TSandbox box;
    ASSERT_TRUE(box.IsValid());
    const QString root = box.Path(u"package"_qs);
    WriteGoodPackage(box, root);
    const QString file = root + u"/QuorixData/Client/DocTemplates/KS-2.xml"_qs;
    const QString folder = box.MakeDir(root + u"/QuorixData/Client/Closed"_qs);
    // Write-only for the owner: the file cannot be read and the folder cannot be listed.
    ASSERT_TRUE(QFile::setPermissions(file, QFile::WriteOwner));
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::WriteOwner));
    QStringList reasons = CheckPackageFolder(root);
    // Restored at once so the sandbox can list and delete the folder afterwards. The file needs no
    // restore, because its folder stays readable.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Sorted so that the order of reports does not matter. "Closed/" sorts before "DocTemplates",
    // and folders are told with a trailing slash.
    reasons.sort();
    ASSERT_EQ(reasons.size(), 2) << reasons.join(u'\n').toStdString();
    EXPECT_TRUE(
        reasons.at(0).startsWith(u"«QuorixData/Client/Closed/»: папку не удалось прочитать: "_qs))
        << reasons.at(0).toStdString();
    EXPECT_TRUE(reasons.at(1).startsWith(
        u"«QuorixData/Client/DocTemplates/KS-2.xml»: файл не удалось прочитать: "_qs))
        << reasons.at(1).toStdString();
}
