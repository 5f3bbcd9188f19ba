// The Debian package as CPack makes it from this build: its files in their places,
// owned by root, its dependencies computed from the programs' libraries, and nothing
// lintian calls an error or a warning.

#include "Packaging.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(DebianPackage, BuildsWithItsFilesAndDependenciesAndPassesLintian)
{
    // If any one of these tools is missing, the whole test is skipped.
    for (const QString &tool : {u"dpkg-deb"_qs, u"dpkg-shlibdeps"_qs, u"lintian"_qs})
        if (!HaveProgram(tool))
            GTEST_SKIP() << tool.toStdString()
                         << " is not installed (scripts/install-deps --tests)";

    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    // CPack writes into the temporary folder, which is removed along with out when the test ends.
    const TProcessResult made = RunCommand(
        {u"cpack"_qs, u"--config"_qs, BinaryPath(u"CPackConfig.cmake"_qs), u"-B"_qs, out.path()});
    ASSERT_EQ(made.ExitCode, 0) << made.Describe().toStdString();
    const QStringList debs = QDir(out.path()).entryList({u"*.deb"_qs}, QDir::Files);
    // Exactly one .deb must come out, so a second package made from the same config fails here.
    ASSERT_EQ(debs.size(), 1) << debs.join(u' ').toStdString();
    const QString deb = out.path() + u'/' + debs.first();
    EXPECT_TRUE(debs.first().startsWith(u"quorix-update_"_qs));

    const TProcessResult contents = RunCommand({u"dpkg-deb"_qs, u"--contents"_qs, deb});
    ASSERT_EQ(contents.ExitCode, 0) << contents.Describe().toStdString();
    QStringList paths;
    for (const QString &line : contents.OutLines()) {
        // Each dpkg-deb --contents line reads mode, owner/group, size, date, time and then the
        // name. Splitting on runs of spaces puts owner/group at field 1 and the name from field 5
        // on, rejoined with single spaces.
        const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
        ASSERT_GE(fields.size(), 6) << line.toStdString();
        EXPECT_EQ(fields.at(1), u"root/root"_qs) << line.toStdString();
        paths << fields.mid(5).join(u' ');
    }
    // Paths keep dpkg-deb's leading "./", so the expected entries carry it too.
    for (const QString &expected :
         {u"./usr/bin/vv-browse"_qs, u"./usr/bin/vv-inspect"_qs,
          u"./usr/bin/vv-make-update-package"_qs, u"./usr/lib/quorix-update/EasySetup"_qs,
          u"./usr/lib/quorix-update/vv-package-check"_qs, u"./usr/share/man/man1/EasySetup.1.gz"_qs,
          u"./usr/share/man/man1/vv-browse.1.gz"_qs, u"./usr/share/man/man1/vv-inspect.1.gz"_qs,
          u"./usr/share/man/man1/vv-make-update-package.1.gz"_qs,
          u"./usr/share/bash-completion/completions/vv-browse"_qs,
          u"./usr/share/icons/hicolor/48x48/apps/quorix-easysetup.png"_qs,
          u"./usr/share/doc/quorix-update/copyright"_qs})
        EXPECT_TRUE(paths.contains(expected)) << expected.toStdString();

    // dpkg-shlibdeps named the libraries' packages, with versions.
    const TProcessResult depends = RunCommand({u"dpkg-deb"_qs, u"-f"_qs, deb, u"Depends"_qs});
    ASSERT_EQ(depends.ExitCode, 0) << depends.Describe().toStdString();
    // The trailing "(>=" checks that a version bound was written, not only the package name;
    // xz-utils is checked by name alone.
    for (const QString &package :
         {u"libc6 (>="_qs, u"libqt6core6 (>="_qs, u"libqt6gui6 (>="_qs, u"libqt6widgets6 (>="_qs,
          u"libcurl4 (>="_qs, u"libxml2 (>="_qs, u"xz-utils"_qs})
        EXPECT_TRUE(depends.Out.contains(package))
            << package.toStdString() << " in " << depends.Out.toStdString();

    // No error and no warning (informational tags are listed in the test's output).
    const TProcessResult lint =
        RunCommand({u"lintian"_qs, u"--fail-on"_qs, u"error,warning"_qs, u"--tag-display-limit"_qs,
                    u"0"_qs, u"--info"_qs, u"--display-info"_qs, deb});
    // --fail-on makes lintian exit nonzero on any error or warning tag, and the E:/W: scan below
    // names the offending lines in the failure message.
    EXPECT_EQ(lint.ExitCode, 0) << lint.Describe().toStdString();
    for (const QString &line : lint.OutLines())
        EXPECT_FALSE(line.startsWith(u"E: "_qs) || line.startsWith(u"W: "_qs))
            << line.toStdString();
    // The full lintian output, informational tags included, goes to stdout so it shows in the test
    // log.
    std::printf("%s", lint.Out.toUtf8().constData());
}
