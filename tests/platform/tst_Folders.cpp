/*
 * Checks how the platform layer maps folder numbers to paths, and how it overrides the program
 * folder and command line. Each test builds a TSandbox, which points HOME, the XDG variables and
 * the temporary folder into a private tree. Tests change variables only through SetEnv, and every
 * case then goes through PlatformTryGetSpecialFolder. The sandbox must exist before the first
 * query so that neither Qt nor the code under test sees the real home. The override types nest
 * like a stack, and each restores the previous value when it leaves scope.
 */
#include "CommandLine.h"
#include "Sandbox.h"
#include "Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

// Each supported number must resolve to the sandbox folder Qt reports, with no trailing slash, and
// the desktop and personal folders must agree with the plain helpers.
TEST(PlatformFolders, SandboxRedirectsEveryFolder)
{
    TSandbox sandbox;
    ASSERT_TRUE(sandbox.IsValid());

    // Qt itself must see the sandbox, or everything built on it would touch the real home.
    EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
              sandbox.DocumentsDir());
    EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
              sandbox.DesktopDir());
    EXPECT_EQ(QDir::homePath(), sandbox.Home());

    // Both desktop numbers expect the same folder, while the per-user and all-users data numbers
    // follow the data home and the data dirs.
    const struct
    {
        int csidl;
        QString expected;
    } cases[] = {
        {CSIDL_PERSONAL, sandbox.DocumentsDir()},  {CSIDL_DESKTOPDIRECTORY, sandbox.DesktopDir()},
        {CSIDL_DESKTOP, sandbox.DesktopDir()},     {CSIDL_APPDATA, sandbox.DataHome()},
        {CSIDL_COMMON_APPDATA, sandbox.DataDir()},
    };
    for (const auto &c : cases) {
        // The path is seeded with a non-empty value so the test can tell whether the function
        // really wrote an answer.
        QString path = QStringLiteral("untouched");
        EXPECT_TRUE(PlatformTryGetSpecialFolder(c.csidl, path)) << c.csidl;
        EXPECT_EQ(path, c.expected) << c.csidl;
        EXPECT_FALSE(path.endsWith(u'/')) << c.csidl;
    }
    EXPECT_EQ(PlatformDesktopFolder(), sandbox.DesktopDir());
    EXPECT_EQ(PlatformTempFolder(), sandbox.TempDir());
}

TEST(PlatformFolders, UnknownNumberIsRefusedAndPathKept)
{
    TSandbox sandbox;
    // These values, including negative ones and ones with high flag bits set, are not in the
    // supported set, so they must return false and leave the caller's string as it was.
    for (int csidl : {1, 2, 28, 38, -1, 0x8005}) {
        QString path = QStringLiteral("kept");
        EXPECT_FALSE(PlatformTryGetSpecialFolder(csidl, path)) << csidl;
        EXPECT_EQ(path, u"kept"_qs);
    }
}

TEST(PlatformFolders, FoldersAreNotCreated)
{
    TSandbox sandbox;
    // Removing the folders and pointing XDG_DATA_DIRS at a path that does not exist proves that a
    // query only computes the path and never creates it on disk.
    ASSERT_TRUE(QDir(sandbox.DocumentsDir()).removeRecursively());
    ASSERT_TRUE(QDir(sandbox.DataHome()).removeRecursively());
    sandbox.SetEnv("XDG_DATA_DIRS", sandbox.Path(u"nowhere/share"_qs));
    for (int csidl : {CSIDL_PERSONAL, CSIDL_APPDATA, CSIDL_COMMON_APPDATA}) {
        QString path;
        EXPECT_TRUE(PlatformTryGetSpecialFolder(csidl, path));
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    }
}

TEST(PlatformFolders, DefaultsFollowTheXdgBaseDirectoryRules)
{
    TSandbox sandbox;
    // Relative entries do not count; the first absolute one does.
    sandbox.SetEnv("XDG_DATA_DIRS",
                   u"relative/share:"_qs + sandbox.Path(u"a/"_qs) + u":/usr/share"_qs);
    QString path;
    ASSERT_TRUE(PlatformTryGetSpecialFolder(CSIDL_COMMON_APPDATA, path));
    EXPECT_EQ(path, sandbox.Path(u"a"_qs));

    // With XDG_DATA_DIRS cleared, the default list applies, and its first entry is
    // /usr/local/share.
    sandbox.SetEnv("XDG_DATA_DIRS", QString());
    ASSERT_TRUE(PlatformTryGetSpecialFolder(CSIDL_COMMON_APPDATA, path));
    EXPECT_EQ(path, u"/usr/local/share"_qs);

    // With XDG_DATA_HOME cleared, the per-user data folder falls back to HOME plus /.local/share.
    sandbox.SetEnv("XDG_DATA_HOME", QString());
    ASSERT_TRUE(PlatformTryGetSpecialFolder(CSIDL_APPDATA, path));
    EXPECT_EQ(path, sandbox.Home() + u"/.local/share"_qs);
}

TEST(PlatformFolders, AllUsersDataIsTheFirstEntryThatHoldsTheFolderAskedFor)
{
    TSandbox sandbox;
    // As GNOME sessions set it: the user's and the machine's Flatpak exports first.
    const QString userFlatpak = sandbox.Path(u"home/.local/share/flatpak/exports/share"_qs);
    const QString flatpak = sandbox.Path(u"var/lib/flatpak/exports/share"_qs);
    const QString local = sandbox.Path(u"usr/local/share"_qs);
    const QString system = sandbox.Path(u"usr/share"_qs);
    for (const QString &dir : {userFlatpak, flatpak, local, system})
        ASSERT_TRUE(QDir().mkpath(dir));
    // The list mixes a relative entry, which must be skipped, with an entry ending in a slash,
    // which must be normalised, so matching works on cleaned paths.
    sandbox.SetEnv(
        "XDG_DATA_DIRS",
        QStringList {userFlatpak, u"relative/share"_qs, flatpak + u'/', local, system}.join(u':'));
    // The trailing slash in the wanted folder must not stop it from matching a folder created
    // without one.
    const QString wanted = u"Vorno/VornoVelta 6/Client/"_qs;

    const struct
    {
        const char *what;
        QStringList holders; // entries that hold the folder
        QString plainFileIn; // an entry where the name is a file, not a folder
        QString expected;
    } cases[] = {
        {"held by the system's folder only", {system}, {}, system},
        {"held by two: the first of them", {local, system}, {}, local},
        {"held by none: the first entry", {}, {}, userFlatpak},
        {"a file of that name does not count", {system}, flatpak, system},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from entries without the Vorno tree, so holders from an earlier case
        // cannot leak into the next one.
        for (const QString &dir : {userFlatpak, flatpak, local, system})
            ASSERT_TRUE(QDir(dir + u"/Vorno"_qs).removeRecursively());
        for (const QString &dir : c.holders)
            ASSERT_TRUE(QDir().mkpath(dir + u'/' + wanted));
        if (!c.plainFileIn.isEmpty()) {
            // Creating the parent and then a plain file named Client tests that only a directory
            // counts as holding the wanted folder.
            ASSERT_TRUE(QDir().mkpath(c.plainFileIn + u"/Vorno/VornoVelta 6"_qs));
            QFile file(c.plainFileIn + u"/Vorno/VornoVelta 6/Client"_qs);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        QString path;
        ASSERT_TRUE(PlatformTryGetSpecialFolder(CSIDL_COMMON_APPDATA, path, wanted));
        EXPECT_EQ(path, c.expected);
        // Without a folder asked for, the answer stays the first entry.
        ASSERT_TRUE(PlatformTryGetSpecialFolder(CSIDL_COMMON_APPDATA, path));
        EXPECT_EQ(path, userFlatpak);
    }
}

TEST(PlatformFolders, SandboxRestoresTheEnvironment)
{
    // The environment and temporary path are captured before the sandbox exists, and
    // XDG_RUNTIME_DIR is recorded as both set-ness and value, so the test can tell an unset
    // variable from an empty one.
    const QByteArray home = qgetenv("HOME");
    const bool runtimeSet = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QString temp = QDir::tempPath();
    QString root;
    {
        TSandbox sandbox;
        root = sandbox.Root();
        sandbox.SetEnv("XDG_RUNTIME_DIR", sandbox.Path(u"other"_qs));
        EXPECT_NE(qgetenv("HOME"), home);
    }
    EXPECT_EQ(qgetenv("HOME"), home);
    EXPECT_EQ(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"), runtimeSet);
    EXPECT_EQ(qgetenv("XDG_RUNTIME_DIR"), runtime);
    EXPECT_EQ(QDir::tempPath(), temp);
    // Leaving scope must also delete the sandbox's root tree, not just restore the variables.
    EXPECT_FALSE(QFileInfo::exists(root));
}

TEST(PlatformFolders, ProgramFolderEndsWithSeparator)
{
    const QString folder = PlatformProgramFolder();
    // The folder equals Qt's application directory plus one slash, and the running executable's
    // file name must exist inside it.
    EXPECT_EQ(folder, QCoreApplication::applicationDirPath() + u'/');
    EXPECT_TRUE(
        QFileInfo::exists(folder + QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
}

TEST(PlatformFolders, ProgramFolderOverrideNestsAndRestores)
{
    const QString real = PlatformProgramFolder();
    {
        // An override without a trailing slash gets one appended, while the inner override already
        // ends in one and must not be doubled.
        TProgramFolderOverride outer(u"/opt/program"_qs);
        EXPECT_EQ(PlatformProgramFolder(), u"/opt/program/"_qs);
        {
            TProgramFolderOverride inner(u"/srv/other/"_qs);
            EXPECT_EQ(PlatformProgramFolder(), u"/srv/other/"_qs);
        }
        EXPECT_EQ(PlatformProgramFolder(), u"/opt/program/"_qs);
    }
    EXPECT_EQ(PlatformProgramFolder(), real);
}

TEST(CommandLine, OverrideNestsAndRestores)
{
    // Without an override, the command line is exactly Qt's argument list, and each override
    // replaces it whole until it leaves scope.
    const QStringList real = PlatformCommandLine();
    EXPECT_EQ(real, QCoreApplication::arguments());
    {
        TCommandLineOverride outer({u"prog"_qs, u"-portable"_qs});
        EXPECT_EQ(PlatformCommandLine(), (QStringList {u"prog"_qs, u"-portable"_qs}));
        {
            TCommandLineOverride inner({u"prog"_qs});
            EXPECT_EQ(PlatformCommandLine(), QStringList {u"prog"_qs});
        }
        EXPECT_EQ(PlatformCommandLine(), (QStringList {u"prog"_qs, u"-portable"_qs}));
    }
    EXPECT_EQ(PlatformCommandLine(), real);
}
