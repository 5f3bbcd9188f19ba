// The vendor's package maker: a good folder becomes an archive holding it, the update
// program and the desktop entry that starts it, the same bytes every time; a bad folder
// is refused with its reasons and no archive; the archive, unpacked anywhere, updates the
// client without a window and from its desktop entry.

#include "DemoSandbox.h"
#include "Packaging.h"
#include "Sandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString EntryName = QStringLiteral("Обновить Ворно-Велта 6.desktop");

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool Link(const QString &target, const QString &link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData())
        == 0;
}

// What an archive of folder should name under top: every entry of the folder, the
// program and the entry, each folder with a trailing "/", sorted by their bytes as
// tar --sort=name does.
QStringList ExpectedNames(const QString &folder, const QString &top)
{
    QStringList names {top + u'/', top + u"/EasySetup"_qs, top + u'/' + EntryName};
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        names << top + u'/' + QDir(folder).relativeFilePath(path)
                + (it.fileInfo().isDir() ? u"/"_qs : QString());
    }
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        // Folders sort by their own name, before what they hold.
        return (a.endsWith(u'/') ? a.chopped(1) : a).toUtf8()
            < (b.endsWith(u'/') ? b.chopped(1) : b).toUtf8();
    });
    return names;
}

} // namespace

class PackageMaker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(box.IsValid());
        demo = MakeDemoSandbox(box.Root());
        source = demo.ProgramFolder.chopped(1);
    }

    TSandbox box;
    TDemoSandbox demo;
    QString source;
};

TEST_F(PackageMaker, WritesTheFolderTheProgramAndItsEntryTheSameEveryTime)
{
    // A mode the archive must not keep (others may not write), a hidden file and an
    // extra file beside settings.ini go into the archive as they are.
    const QString writable = source + u"/QuorixData/Client/DocTemplates/KS-2.xml"_qs;
    ASSERT_TRUE(QFile::setPermissions(writable, QFile::Permissions(0x6666)));
    box.WriteFile(source + u"/Прочти меня.txt"_qs, "readme");

    const QString first = box.Path(u"out/Обновление 6.1.tar.xz"_qs);
    const TProcessResult made = MakeUpdatePackage(source, first);
    ASSERT_EQ(made.ExitCode, 0) << made.Describe().toStdString();

    const QString top = u"Обновление 6.1"_qs;
    EXPECT_EQ(ArchiveNames(first), ExpectedNames(source, top));

    // Owner root, one time for every entry, group and others without write permission,
    // the program and the entry executable.
    const QRegularExpression line(
        uR"(^([-dlpcbs][rwxst-]{9}) (\S+) +\d+ (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) (.*)$)"_qs);
    QSet<QString> times;
    for (const QString &entry : ArchiveListing(first)) {
        const auto m = line.match(entry);
        ASSERT_TRUE(m.hasMatch()) << entry.toStdString();
        EXPECT_EQ(m.captured(2), u"0/0"_qs) << entry.toStdString();
        times << m.captured(3);
        const QString name = m.captured(4);
        const QString mode = m.captured(1);
        if (name.endsWith(u'/') || name.endsWith(u"/EasySetup"_qs) || name.endsWith(EntryName))
            EXPECT_EQ(mode.mid(1), u"rwxr-xr-x"_qs) << entry.toStdString();
        else
            EXPECT_EQ(mode, u"-rw-r--r--"_qs) << entry.toStdString();
    }
    EXPECT_EQ(times.size(), 1) << QStringList(times.values()).join(u", "_qs).toStdString();

    // Again, later, from a shell with another umask, after the folder's files were
    // touched without a change of content or time: the same bytes.
    ASSERT_EQ(::chmod(QFile::encodeName(writable).constData(), 0666), 0);
    const QString second = box.Path(u"again/Обновление 6.1.tar.xz"_qs);
    ::sleep(1);
    const TProcessResult again =
        RunCommand({u"bash"_qs, u"-c"_qs, u"umask 077 && exec bash \"$0\" \"$@\""_qs,
                    SourcePath(u"scripts/make-update-package"_qs), source, second},
                   [] {
                       QProcessEnvironment e = HeadlessEnvironment();
                       e.insert(u"QX_TOOLS_DIR"_qs, QStringLiteral(QX_TOOLS_DIR));
                       return e;
                   }());
    ASSERT_EQ(again.ExitCode, 0) << again.Describe().toStdString();
    EXPECT_EQ(ReadAll(first), ReadAll(second));
    EXPECT_FALSE(ReadAll(first).isEmpty());
    // Nothing but the archive is left beside it.
    EXPECT_EQ(QDir(box.Path(u"again"_qs))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList {u"Обновление 6.1.tar.xz"_qs});

    // The vendor's own time for every entry.
    const QString stamped = box.Path(u"stamped/u.tar.xz"_qs);
    const TProcessResult withEpoch =
        MakeUpdatePackage(source, stamped, {{u"SOURCE_DATE_EPOCH"_qs, u"1700000000"_qs}});
    ASSERT_EQ(withEpoch.ExitCode, 0) << withEpoch.Describe().toStdString();
    for (const QString &entry : ArchiveListing(stamped))
        EXPECT_TRUE(entry.contains(u" 2023-11-14 22:13:20 "_qs)) << entry.toStdString();
}

TEST_F(PackageMaker, RefusesABadFolderWithItsReasonsAndWritesNothing)
{
    struct TCase
    {
        const char *Name;
        std::function<bool(const QString &)> Spoil;
        QString Reason;
    };
    const TCase cases[] = {
        {"a link",
         [](const QString &s) { return Link(u"/etc"_qs, s + u"/QuorixData/Client/etc"_qs); },
         u"«QuorixData/Client/etc»: символическая ссылка"_qs},
        {"a named pipe",
         [](const QString &s) {
             return ::mkfifo(QFile::encodeName(s + u"/QuorixData/fifo"_qs).constData(), 0600) == 0;
         },
         u"«QuorixData/fifo»: особый файл (канал, устройство или сокет)"_qs},
        {"a name that is not UTF-8",
         [](const QString &s) {
             const QByteArray name = QFile::encodeName(s) + "/\xCF\xF0\xE8\xEC\xE5\xF0";
             const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
             return fd >= 0 && ::close(fd) == 0;
         },
         u"имя не в кодировке UTF-8"_qs},
        {"no settings.ini", [](const QString &s) { return QFile::remove(s + u"/settings.ini"_qs); },
         u"нет файла settings.ini"_qs},
        {"settings.ini naming a folder the package lacks",
         [](const QString &s) {
             return QDir(s + u"/QuorixData/Ворно-Велта/Шаблоны"_qs).removeRecursively();
         },
         u"settings.ini, [links] 2=Шаблоны\\: в QuorixData/Ворно-Велта/ нет такого файла или папки"_qs},
        {"no folder at all", [](const QString &s) { return QDir(s).removeRecursively(); },
         u"не папка"_qs},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TSandbox other;
        ASSERT_TRUE(other.IsValid());
        const TDemoSandbox world = MakeDemoSandbox(other.Root());
        const QString folder = world.ProgramFolder.chopped(1);
        ASSERT_TRUE(c.Spoil(folder));
        const QString out = other.Path(u"out/package.tar.xz"_qs);
        const TProcessResult r = MakeUpdatePackage(folder, out);
        EXPECT_EQ(r.ExitCode, 2) << r.Describe().toStdString();
        EXPECT_TRUE(r.Err.contains(c.Reason)) << r.Describe().toStdString();
        EXPECT_FALSE(QFileInfo::exists(other.Path(u"out"_qs))) << "something was written";
    }

    // Bad usage writes nothing either; a folder in the archive's place stays empty.
    const QString folderInTheWay = box.MakeDir(u"folder.tar.xz"_qs);
    for (const QStringList &arguments :
         {QStringList {source, box.Path(u"package.zip"_qs)}, QStringList {source},
          QStringList {u"--bogus"_qs, source, box.Path(u"p.tar.xz"_qs)},
          QStringList {source, folderInTheWay}}) {
        QStringList command {u"bash"_qs, SourcePath(u"scripts/make-update-package"_qs)};
        const TProcessResult r = RunCommand(command + arguments);
        EXPECT_EQ(r.ExitCode, 1) << arguments.join(u' ').toStdString()
                                 << r.Describe().toStdString();
        EXPECT_FALSE(r.Err.isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(box.Path(u"package.zip"_qs)));
    EXPECT_EQ(
        QDir(folderInTheWay).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList());
    EXPECT_FALSE(QFileInfo::exists(box.Path(u"p.tar.xz"_qs)));
}

TEST_F(PackageMaker, TheUnpackedArchiveUpdatesWithoutAWindow)
{
    const QString archive = box.Path(u"out/update.tar.xz"_qs);
    const TProcessResult made = MakeUpdatePackage(source, archive);
    ASSERT_EQ(made.ExitCode, 0) << made.Describe().toStdString();
    // The vendor's folder goes, so the archive alone must carry the update.
    ASSERT_TRUE(QDir(source).removeRecursively());

    const QString unpackedTo = box.MakeDir(u"Загрузки/пакет"_qs);
    const TProcessResult unpacked =
        RunCommand({u"tar"_qs, u"-xJf"_qs, archive, u"-C"_qs, unpackedTo});
    ASSERT_EQ(unpacked.ExitCode, 0) << unpacked.Describe().toStdString();
    const QString program = unpackedTo + u"/update/EasySetup"_qs;

    const TProcessResult dryRun = RunEasySetup(program, {u"--dry-run"_qs});
    EXPECT_EQ(dryRun.ExitCode, 0) << dryRun.Describe().toStdString();
    const QString target = demo.CommonFolder + u"DocTemplates/KS-2.xml"_qs;
    const QByteArray packaged =
        ReadAll(unpackedTo + u"/update/QuorixData/Client/DocTemplates/KS-2.xml"_qs);
    ASSERT_FALSE(packaged.isEmpty());
    EXPECT_NE(ReadAll(target), packaged);

    const TProcessResult run =
        RunEasySetup(program, {u"--unattended"_qs, u"--log"_qs, box.Path(u"update.log"_qs)});
    EXPECT_EQ(run.ExitCode, 0) << run.Describe().toStdString();
    EXPECT_EQ(ReadAll(target), packaged);
    EXPECT_EQ(ReadAll(demo.DocumentsFolder + u"Справка.txt"_qs),
              ReadAll(unpackedTo + u"/update/QuorixData/Ворно-Велта/Справка.txt"_qs));
    EXPECT_TRUE(QFileInfo(box.DesktopDir() + u"/Справка.txt.desktop"_qs).isFile());
}

// The vendor's keys made by the maker; the signed archive checked with the standard
// tools (sha256sum, openssl) and installed where the key is trusted, refused where
// another is.
TEST_F(PackageMaker, SignsWithAKeyOfItsOwnAndTheSignedArchiveInstallsWhereItIsTrusted)
{
    const QString keys = box.MakeDir(u"keys"_qs);
    const QString maker = SourcePath(u"scripts/make-update-package"_qs);
    for (const char *name : {"vendor", "other"}) {
        const TProcessResult made = RunCommand(
            {u"bash"_qs, maker, u"--generate-key"_qs, keys + u'/' + QLatin1String(name)});
        ASSERT_EQ(made.ExitCode, 0) << made.Describe().toStdString();
    }
    const QString key = keys + u"/vendor.key"_qs;
    const QString pub = keys + u"/vendor.pub"_qs;
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(key).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(RunCommand({u"openssl"_qs, u"pkey"_qs, u"-pubin"_qs, u"-in"_qs, pub, u"-noout"_qs})
                  .ExitCode,
              0);
    // A key is never made again over an existing one.
    const QByteArray keyBytes = ReadAll(key);
    const TProcessResult again =
        RunCommand({u"bash"_qs, maker, u"--generate-key"_qs, keys + u"/vendor"_qs});
    EXPECT_EQ(again.ExitCode, 1) << again.Describe().toStdString();
    EXPECT_EQ(ReadAll(key), keyBytes);

    // A stale list in the vendor's folder is not taken along.
    box.WriteFile(source + u"/update-manifest.txt"_qs, "stale");
    const QString archive = box.Path(u"out/update.tar.xz"_qs);
    const QString second = box.Path(u"out2/update.tar.xz"_qs);
    for (const QString &out : {archive, second}) {
        const TProcessResult made = MakeUpdatePackage(source, out, {}, {u"--sign"_qs, key});
        ASSERT_EQ(made.ExitCode, 0) << made.Describe().toStdString();
    }
    EXPECT_EQ(ReadAll(archive), ReadAll(second)) << "a signed archive is reproducible too";
    const TProcessResult unsignedRun = MakeUpdatePackage(source, box.Path(u"u/u.tar.xz"_qs));
    ASSERT_EQ(unsignedRun.ExitCode, 0) << unsignedRun.Describe().toStdString();
    EXPECT_FALSE(ArchiveNames(box.Path(u"u/u.tar.xz"_qs)).contains(u"u/update-manifest.txt"_qs));

    const QString unpackedTo = box.MakeDir(u"unpacked"_qs);
    ASSERT_EQ(RunCommand({u"tar"_qs, u"-xJf"_qs, archive, u"-C"_qs, unpackedTo}).ExitCode, 0);
    const QString folder = unpackedTo + u"/update"_qs;
    const TProcessResult sums =
        RunCommand({u"bash"_qs, u"-c"_qs,
                    u"cd \"$0\" && sha256sum --strict -c update-manifest.txt"_qs, folder});
    EXPECT_EQ(sums.ExitCode, 0) << sums.Describe().toStdString();
    for (const QString &file : {u"EasySetup"_qs, u"settings.ini"_qs, EntryName,
                                u"QuorixData/Client/DocTemplates/KS-2.xml"_qs})
        EXPECT_TRUE(sums.Out.contains(file + u": OK"_qs)) << file.toStdString();
    const TProcessResult verified = RunCommand(
        {u"bash"_qs, u"-c"_qs,
         u"base64 -d \"$0/update-manifest.sig\" >\"$0.sig\" && openssl pkeyutl -verify -pubin "
         u"-inkey \"$1\" -rawin -in \"$0/update-manifest.txt\" -sigfile \"$0.sig\""_qs,
         folder, pub});
    EXPECT_EQ(verified.ExitCode, 0) << verified.Describe().toStdString();

    // Trusted elsewhere: refused, nothing changed. Trusted: installed.
    const QString trusted = box.ConfigDir() + u"/Vorno/update-keys/"_qs;
    ASSERT_TRUE(QDir().mkpath(trusted));
    ASSERT_TRUE(QFile::copy(keys + u"/other.pub"_qs, trusted + u"other.pub"_qs));
    const TProcessResult refused = RunEasySetup(folder + u"/EasySetup"_qs, {u"--unattended"_qs});
    EXPECT_EQ(refused.ExitCode, 7) << refused.Describe().toStdString();
    ASSERT_TRUE(QFile::copy(pub, trusted + u"vendor.pub"_qs));
    const TProcessResult run = RunEasySetup(folder + u"/EasySetup"_qs, {u"--unattended"_qs});
    EXPECT_EQ(run.ExitCode, 0) << run.Describe().toStdString();
    EXPECT_EQ(run.OutLines().value(0), u"Пакет подписан доверенным ключом \"vendor.pub\"."_qs);
    EXPECT_EQ(ReadAll(demo.CommonFolder + u"DocTemplates/KS-2.xml"_qs),
              ReadAll(folder + u"/QuorixData/Client/DocTemplates/KS-2.xml"_qs));
}

// A desktop started from a file manager reads the entry with GLib, as GNOME's and
// Xfce's file managers do on a double click; here GLib's own reader starts it, with the
// program replaced by a script that tells where it was started from.
TEST_F(PackageMaker, TheDesktopEntryStartsTheProgramBesideIt)
{
    const QString python = u"/usr/bin/python3"_qs;
    const QString launch = uR"(
import sys, gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
sys.exit(0 if info is not None and info.launch([], None) else 1)
)"_qs;
    if (RunCommand({python, u"-c"_qs, u"import gi"_qs}).ExitCode != 0)
        GTEST_SKIP() << "GLib's Python binding (python3-gi) is not installed";

    const QString archive = box.Path(u"out/Пакет обновления.tar.xz"_qs);
    const TProcessResult made = MakeUpdatePackage(source, archive);
    ASSERT_EQ(made.ExitCode, 0) << made.Describe().toStdString();
    const QString unpackedTo = box.MakeDir(u"Рабочий стол/папка с пробелами"_qs);
    ASSERT_EQ(RunCommand({u"tar"_qs, u"-xJf"_qs, archive, u"-C"_qs, unpackedTo}).ExitCode, 0);
    const QString folder = unpackedTo + u"/Пакет обновления"_qs;

    const QString entry = QString::fromUtf8(ReadAll(folder + u'/' + EntryName));
    EXPECT_TRUE(entry.startsWith(u"[Desktop Entry]\n"_qs));
    EXPECT_TRUE(entry.contains(u"\nType=Application\n"_qs));
    EXPECT_TRUE(entry.contains(u"\nName=Обновить Ворно-Велта 6\n"_qs));

    const QString marker = box.Path(u"started"_qs);
    ASSERT_TRUE(QFile::remove(folder + u"/EasySetup"_qs));
    box.WriteFile(
        folder + u"/EasySetup"_qs,
        QStringLiteral("#!/bin/sh\nprintf '%s|%s' \"$0\" \"$#\" > '%1'\n").arg(marker).toUtf8());
    ASSERT_EQ(::chmod(QFile::encodeName(folder + u"/EasySetup"_qs).constData(), 0755), 0);

    const TProcessResult launched =
        RunCommand({python, u"-c"_qs, launch, folder + u'/' + EntryName});
    ASSERT_EQ(launched.ExitCode, 0) << launched.Describe().toStdString();
    for (int i = 0; i < 100 && !QFileInfo::exists(marker); ++i)
        ::usleep(100000);
    EXPECT_EQ(QString::fromUtf8(ReadAll(marker)), folder + u"/EasySetup|0"_qs);
}
