// The installed-client information: class operations answered through class
// references, the registered and portable modes, the installed and running checks,
// the folder and file names, and the write probes. Every test runs in a sandbox with
// its own registry hive and special folders.
#include "SysInfo.Core.Velta6.h"

#include "CommandLine.h"
#include "NamedMutex.h"
#include "PeWriter.h"
#include "Registry.h"
#include "Sandbox.h"
#include "Folders.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// Readable failure output for strings.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// The full path of the client's uninstall entry in the sandbox hive; its last part equals what
// RegistryKey returns, as NamingOperationsOfTheClient checks.
const QString UninstallKey =
    QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                   "{5C1E7A30-2B4D-4F19-8E63-A7D20F4B9C11}_is1");

// A descendant that answers only a few naming operations; the others must report
// this class's name.
class TPartialInformationClass : public TCustomApplicationInformationClass
{
public:
    // The name given to the base constructor is the one the base's "not implemented" messages must
    // carry for this class.
    TPartialInformationClass()
        : TCustomApplicationInformationClass(QStringLiteral("TPartialInformation"))
    { }
    // Only this and ApplicationExeName are overridden, so every other naming operation falls
    // through to the base implementation.
    QString RegistryKey() const override { return QStringLiteral("Partial"); }
    QString ApplicationExeName() const override { return QStringLiteral("partial.exe"); }
};

// A client whose program file is looked for somewhere else than its install folder.
class TMovedClientClass : public TVelta6InformationClass
{
public:
    // Only ApplicationPath is overridden, so InstallFolder still comes from the registry; this
    // lets a test place the program file outside the registered folder.
    explicit TMovedClientClass(QString path)
        : TVelta6InformationClass(QStringLiteral("TMovedClient")), FPath(std::move(path))
    { }
    QString ApplicationPath() const override { return FPath; }

private:
    QString FPath;
};

// Builds the expected message, e.g. ("TPartialInformation", "MutexName") gives
// "TPartialInformation exception. MutexName() not implemented."
QString NotImplementedText(const QString &className, const QString &op)
{
    return className + QStringLiteral(" exception. ") + op + QStringLiteral("() not implemented.");
}

using TNaming = std::function<void(const TCustomApplicationInformationClass &)>;

struct TNotImplementedCase
{
    const char *op;
    TNaming call;
};

// One entry per naming operation; each generic lambda becomes a TNaming, so every call goes
// through a base-class reference and the dynamic type decides which override runs.
const TNotImplementedCase NotImplementedCases[] = {
    {"RegistryKey", [](auto &c) { c.RegistryKey(); }},
    {"ApplicationDisplayName", [](auto &c) { c.ApplicationDisplayName(); }},
    {"ApplicationExeName", [](auto &c) { c.ApplicationExeName(); }},
    {"DBaseFolder", [](auto &c) { c.DBaseFolder(); }},
    {"MajorVersionDigit", [](auto &c) { c.MajorVersionDigit(); }},
    {"MutexName", [](auto &c) { c.MutexName(); }},
    {"PortableRelativePath", [](auto &c) { c.PortableRelativePath(); }},
};

// Returns the message of an ECustomApplication thrown by call, or a marker text so that a missing
// exception fails the comparison with readable output; other exception types propagate to the
// test.
QString MessageOf(const TNaming &call, const TCustomApplicationInformationClass &cls)
{
    try {
        call(cls);
    } catch (const ECustomApplication &e) {
        return e.Message();
    }
    return QStringLiteral("<no exception>");
}

class Velta6Test : public ::testing::Test
{
protected:
    // A failed sandbox aborts the test here, before any operation can reach the real registry or
    // folders.
    void SetUp() override { ASSERT_TRUE(FBox.IsValid()); }

    // Registers the client as installed in folder (InstallLocation) with the given
    // values; the version value is written as .reg data.
    void Register(const QString &installLocation, const QString &versionData = QString())
    {
        // InstallLocation is written as a .reg string; versionData is already in .reg data form,
        // such as "dword:0000002a".
        QList<QPair<QString, QString>> values {
            {QStringLiteral("InstallLocation"), TSandbox::RegString(installLocation)}};
        if (!versionData.isEmpty())
            values.append({QStringLiteral("Version"), versionData});
        // Each call writes the whole hive again, so a later Register replaces earlier values;
        // RegisteredClientWithVersionSixIsInstalled relies on this to drop the Version value.
        FBox.WriteRegistryHive(TSandbox::RegText({{UninstallKey, values}}));
    }

    // The class reference is taken before the sandbox exists; the tests show that its answers are
    // computed on each call and so follow the sandbox's registry and folders.
    const TVelta6InformationClass &V6 = TVelta6Information::Class();
    TSandbox FBox;
};

} // namespace

TEST_F(Velta6Test, BaseNamingOperationsNameTheClassTheyWereCalledThrough)
{
    const TCustomApplicationInformationClass &base = TCustomApplicationInformation::Class();
    const TPartialInformationClass partial;
    for (const TNotImplementedCase &c : NotImplementedCases) {
        const QString op = QLatin1String(c.op);
        EXPECT_EQ(MessageOf(c.call, base),
                  NotImplementedText(QStringLiteral("TCustomApplicationInformation"), op));
        // Partial overrides these two, so they raise no exception there.
        if (op != u"RegistryKey" && op != u"ApplicationExeName") {
            EXPECT_EQ(MessageOf(c.call, partial),
                      NotImplementedText(QStringLiteral("TPartialInformation"), op));
        }
    }
    // The lookups built on the naming operations inherit the failure.
    EXPECT_EQ(MessageOf([](auto &c) { c.ApplicationPath(); }, base),
              NotImplementedText(QStringLiteral("TCustomApplicationInformation"),
                                 QStringLiteral("RegistryKey")));
    // IsApplicationRuning needs MutexName, which partial does not override.
    EXPECT_EQ(
        MessageOf([](auto &c) { c.IsApplicationRuning(); }, partial),
        NotImplementedText(QStringLiteral("TPartialInformation"), QStringLiteral("MutexName")));
    // The key "Partial" is not registered, so the install folder is empty and the path is just "/"
    // followed by the exe name.
    EXPECT_EQ(partial.ApplicationPath(), QStringLiteral("/partial.exe"));

    // Objects answer through the class reference of their class.
    TVelta6Information object;
    // An object's ClassType is the same singleton that Class() returns, not a copy.
    EXPECT_EQ(&object.ClassType(), &TVelta6Information::Class());
    EXPECT_EQ(object.ClassType().ClassName(), QStringLiteral("TVelta6Information"));
    // The test does not delete guarded itself; it only checks that the guard refers to this
    // object.
    auto *guarded = new TVelta6Information;
    IObjectDestroyerPtr guard = guarded->AutoDestroy();
    EXPECT_EQ(guard->GetObject(), guarded);
}

TEST_F(Velta6Test, NamingOperationsOfTheClient)
{
    EXPECT_EQ(V6.ClassName(), QStringLiteral("TVelta6Information"));
    EXPECT_EQ(V6.RegistryKey(), QStringLiteral("{5C1E7A30-2B4D-4F19-8E63-A7D20F4B9C11}_is1"));
    EXPECT_EQ(V6.ApplicationDisplayName(), QStringLiteral("Ворно Велта Клиент"));
    EXPECT_EQ(V6.ApplicationExeName(), QStringLiteral("VVelta.exe"));
    EXPECT_EQ(V6.MutexName(), QStringLiteral("VornoVelta_client"));
    EXPECT_EQ(V6.PortableRelativePath(), QStringLiteral("Vorno/Vornovelta/"));
    EXPECT_EQ(V6.MajorVersionDigit(), 6);
    EXPECT_EQ(V6.UninstallKey(),
              QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                             "{5C1E7A30-2B4D-4F19-8E63-A7D20F4B9C11}_is1"));
}

TEST_F(Velta6Test, RegisteredClientWithVersionSixIsInstalled)
{
    const QString location = FBox.Path(QStringLiteral("opt/Vorno"));
    // dword 0000002a is 42, which ApplicationVersionInt reports below.
    Register(location, QStringLiteral("dword:0000002a"));
    // The install folder is InstallLocation plus "Client/", so the program file goes there with
    // version 6.1.2.345.
    WritePeWithVersion(location + QStringLiteral("/Client/VVelta.exe"), 6, 1, 2, 345);

    EXPECT_EQ(V6.InstallFolder(), location + QStringLiteral("/Client/"));
    EXPECT_EQ(V6.ApplicationPath(), location + QStringLiteral("/Client/VVelta.exe"));
    EXPECT_TRUE(V6.IsApplicationPresent());
    EXPECT_TRUE(V6.IsApplicationInstalled());
    const TDigitalFileVersionInfo version = V6.ApplicationVersion();
    EXPECT_EQ(version.FullVerAsString(), QStringLiteral("6.1.2.345"));
    EXPECT_EQ(V6.ApplicationVersionInt(), 42u);

    // A trailing separator in the registry is not doubled.
    Register(location + u'/');
    EXPECT_EQ(V6.InstallFolder(), location + QStringLiteral("/Client/"));
    EXPECT_TRUE(V6.IsApplicationInstalled());
    EXPECT_EQ(V6.ApplicationVersionInt(), 0u);
}

TEST_F(Velta6Test, InstalledCheckFailures)
{
    const QString location = FBox.Path(QStringLiteral("opt/Vorno"));
    const QString exe = location + QStringLiteral("/Client/VVelta.exe");
    // Registered, but no program file has been written yet.
    Register(location);

    // Missing program file.
    EXPECT_FALSE(V6.IsApplicationPresent());
    EXPECT_FALSE(V6.IsApplicationInstalled());
    // The version of a missing file equals a default-constructed version info.
    EXPECT_EQ(V6.ApplicationVersion(), TDigitalFileVersionInfo());

    // Present, but of another major version, or without any version resource.
    WritePeWithVersion(exe, 5, 9, 0, 0);
    EXPECT_TRUE(V6.IsApplicationPresent());
    EXPECT_FALSE(V6.IsApplicationInstalled());
    WritePeWithoutVersion(exe);
    EXPECT_FALSE(V6.IsApplicationInstalled());

    // A folder of that name is no program file.
    QFile::remove(exe);
    // A folder at the program file's path counts neither as present nor as installed.
    FBox.MakeDir(exe);
    EXPECT_FALSE(V6.IsApplicationPresent());
    EXPECT_FALSE(V6.IsApplicationInstalled());
}

TEST_F(Velta6Test, ProgramFileMustLieInTheInstallFolderIgnoringCase)
{
    const QString location = FBox.Path(QStringLiteral("opt/Vorno"));
    Register(location);
    // WritePeWithVersion returns the path it wrote, which becomes the moved client's program path.
    const QString elsewhere =
        WritePeWithVersion(FBox.Path(QStringLiteral("elsewhere/VVelta.exe")), 6, 0, 0, 0);
    // A version 6 program outside the registered install folder does not count as installed.
    EXPECT_FALSE(TMovedClientClass(elsewhere).IsApplicationInstalled());

    // The same folder written in other letters (the comparison ignores case).
    const QString upper =
        WritePeWithVersion(FBox.Path(QStringLiteral("OPT/VORNO/CLIENT/VVelta.exe")), 6, 0, 0, 0);
    const TMovedClientClass sameFolder(upper);
    EXPECT_TRUE(sameFolder.IsApplicationPresent());
    EXPECT_TRUE(sameFolder.IsApplicationInstalled());
}

TEST_F(Velta6Test, NothingRegistered)
{
    // With nothing registered the install folder is empty: the base gives "/" and the client
    // appends "Client/" to it.
    EXPECT_EQ(TPartialInformationClass().InstallFolder(), QStringLiteral("/"));
    EXPECT_EQ(V6.InstallFolder(), QStringLiteral("/Client/"));
    EXPECT_EQ(V6.ApplicationPath(), QStringLiteral("/Client/VVelta.exe"));
    EXPECT_FALSE(V6.IsApplicationInstalled());
    EXPECT_EQ(V6.ApplicationVersionInt(), 0u);

    // An existing hive without the key behaves the same.
    FBox.WriteRegistryHive(TSandbox::RegText(
        {{QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Other"),
          {{QStringLiteral("InstallLocation"), TSandbox::RegString(QStringLiteral("/x"))}}}}));
    EXPECT_EQ(V6.InstallFolder(), QStringLiteral("/Client/"));
}

TEST_F(Velta6Test, VersionOfAnotherTypeIsTheRegistrysDataTypeError)
{
    // A Version value stored as a string is not converted: reading it raises ERegistryException.
    Register(FBox.Path(QStringLiteral("opt/Vorno")), TSandbox::RegString(QStringLiteral("6")));
    EXPECT_THROW(V6.ApplicationVersionInt(), ERegistryException);
}

TEST_F(Velta6Test, RunningWhileSomeoneHoldsTheMutex)
{
    // The mutex held below has the name MutexName returns, so only its holder makes the client
    // look running.
    EXPECT_FALSE(V6.IsApplicationRuning());
    {
        TNamedMutexHolder client(QStringLiteral("VornoVelta_client"));
        ASSERT_TRUE(client.Held());
        EXPECT_TRUE(V6.IsApplicationRuning());
        // Probing never takes the mutex over.
        EXPECT_TRUE(V6.IsApplicationRuning());
    }
    EXPECT_FALSE(V6.IsApplicationRuning());
}

TEST_F(Velta6Test, FoldersAndFilesInRegisteredMode)
{
    // The per-user folders live under the sandbox's data home, the shared ones under its data dir,
    // and the user's own tree under its documents folder.
    const QString appData = FBox.DataHome() + QStringLiteral("/Vorno/VornoVelta 6/Client/");
    const QString common = FBox.DataDir() + QStringLiteral("/Vorno/VornoVelta 6/Client/");
    const QString myRoot = FBox.DocumentsDir() + QStringLiteral("/Ворно-Велта/");
    const QString settings = appData + QStringLiteral("Settings/");
    const QString local = common + QStringLiteral("LocalSetting/");
    const QString history = appData + QStringLiteral("History/");
    const QString templates = common + QStringLiteral("Templates/");

    using M = QString (TVelta6InformationClass::*)() const;
    // Pointer-to-member table: each row is checked by calling it on the client; a failure reports
    // its index.
    const QList<QPair<M, QString>> cases {
        {&TVelta6InformationClass::AppDataFolder, appData},
        {&TVelta6InformationClass::CommonDataFolder, common},
        {&TVelta6InformationClass::MyFolderRoot, myRoot},
        {&TVelta6InformationClass::DBaseFolder, common + QStringLiteral("Data/")},
        {&TVelta6InformationClass::NormBasesFolder, common + QStringLiteral("Data/")},
        {&TVelta6InformationClass::NBCacheFolder, common + QStringLiteral("NbCache/")},
        {&TVelta6InformationClass::AutoSaveFoder, appData + QStringLiteral("Autosave/")},
        {&TVelta6InformationClass::BootLogFolder, common + QStringLiteral("BootLog/")},
        {&TVelta6InformationClass::CodeReplacementsFileName,
         local + QStringLiteral("CodeReplacements.xml")},
        {&TVelta6InformationClass::CommonSettingFilename,
         settings + QStringLiteral("CommonSetting.xml")},
        {&TVelta6InformationClass::CommonSettingFolder, settings},
        {&TVelta6InformationClass::ConnectionOptionsFilename,
         settings + QStringLiteral("Connections.xml")},
        {&TVelta6InformationClass::CreateHistoryFilename,
         history + QStringLiteral("CreateHistory.xml")},
        {&TVelta6InformationClass::CrossrkFileName, local + QStringLiteral("Crossrk.xml")},
        {&TVelta6InformationClass::DefaultExpSettingFile,
         common + QStringLiteral("ExpTemplates/ExpDefault.xml")},
        {&TVelta6InformationClass::DefaultNewDocsFolder,
         common + QStringLiteral("DefaultNewDocs/")},
        {&TVelta6InformationClass::DocTemplatesFolder, common + QStringLiteral("DocTemplates/")},
        {&TVelta6InformationClass::ElementsComparerSettingFilename,
         settings + QStringLiteral("ElementsComparer.xml")},
        {&TVelta6InformationClass::ExportHistoryFilename,
         history + QStringLiteral("ExportHistory.xml")},
        {&TVelta6InformationClass::ExpTemplatesFolder, common + QStringLiteral("ExpTemplates/")},
        {&TVelta6InformationClass::HistoryFolder, history},
        {&TVelta6InformationClass::LocalHistorySettingFilename,
         history + QStringLiteral("History.xml")},
        {&TVelta6InformationClass::LocalSetting, local},
        {&TVelta6InformationClass::LoginHostSettingFilename,
         settings + QStringLiteral("LoginHost.xml")},
        {&TVelta6InformationClass::MyDocTemplates, myRoot + QStringLiteral("Мои шаблоны/")},
        {&TVelta6InformationClass::MyDocuments, myRoot + QStringLiteral("Мои Велты/")},
        {&TVelta6InformationClass::MyExpTemplates, myRoot + QStringLiteral("Мои формы/")},
        {&TVelta6InformationClass::MyNBTemplatesFolder, myRoot + QStringLiteral("Мои базы/")},
        {&TVelta6InformationClass::NbDataSearchParamSettingFilename,
         settings + QStringLiteral("NbDataSearchParam.xml")},
        {&TVelta6InformationClass::NBFavoriteListSettingFilename,
         settings + QStringLiteral("NbFavoriteList.xml")},
        {&TVelta6InformationClass::OrgRootXMLFileName, local + QStringLiteral("Orgs.xml")},
        {&TVelta6InformationClass::PriceTransferSettingFilename,
         settings + QStringLiteral("PriceTransfer.xml")},
        {&TVelta6InformationClass::RecentDocsSettingFilename,
         history + QStringLiteral("RecentDocs.xml")},
        {&TVelta6InformationClass::RibbonSettingFilename, settings + QStringLiteral("Ribbon.xml")},
        {&TVelta6InformationClass::SessionSettingFilename,
         settings + QStringLiteral("SessionSetting.xml")},
        {&TVelta6InformationClass::SignRootXMLFileName, local + QStringLiteral("Signs.xml")},
        {&TVelta6InformationClass::SignTypesXMLFileName, local + QStringLiteral("Signtypes.xml")},
        {&TVelta6InformationClass::TemplateItogFilename, templates + QStringLiteral("Itog.xlt")},
        {&TVelta6InformationClass::TemplatesFolder, templates},
        {&TVelta6InformationClass::UserParamFilename, templates + QStringLiteral("Doc.ini")},
        {&TVelta6InformationClass::UserTemplatesFolder, common + QStringLiteral("UserTemplates/")},
        {&TVelta6InformationClass::VeltaPropsFolder, common + QStringLiteral("VeltaProps/")},
        {&TVelta6InformationClass::WintersFileName, local + QStringLiteral("Winters.xml")},
    };
    const TVelta6InformationClass &client = TVelta6Information::Class();
    for (qsizetype i = 0; i < cases.size(); ++i)
        EXPECT_EQ((client.*cases[i].first)(), cases[i].second) << "case " << i;

    // Names are only computed: nothing was created on the way.
    EXPECT_FALSE(QFileInfo::exists(FBox.DataHome() + QStringLiteral("/Vorno")));
    EXPECT_FALSE(QFileInfo::exists(myRoot));
}

TEST_F(Velta6Test, TheClientsCommonFolderIsFoundBehindFlatpaksFolders)
{
    const QString flatpak = FBox.Path(QStringLiteral("home/.local/share/flatpak/exports/share"));
    const QString system = FBox.DataDir();
    // The first XDG_DATA_DIRS entry is listed before the system data dir.
    FBox.SetEnv("XDG_DATA_DIRS", flatpak + u':' + system);
    const QString common = system + QStringLiteral("/Vorno/VornoVelta 6/Client/");
    // Only the top folder exists under the first entry; this is not enough to win once the
    // client's own folder exists under the system dir.
    ASSERT_TRUE(QDir().mkpath(flatpak + QStringLiteral("/Vorno")));
    const TVelta6InformationClass &client = TVelta6Information::Class();
    // Not installed anywhere yet: the first entry, as for any other program.
    EXPECT_EQ(client.CommonDataFolder(), flatpak + QStringLiteral("/Vorno/VornoVelta 6/Client/"));
    ASSERT_TRUE(QDir().mkpath(common));
    // Once the client's folder exists under the later entry, that entry is chosen, and the derived
    // folders follow it.
    EXPECT_EQ(client.CommonDataFolder(), common);
    EXPECT_EQ(client.DBaseFolder(), common + QStringLiteral("Data/"));
    EXPECT_EQ(client.LocalSetting(), common + QStringLiteral("LocalSetting/"));
}

TEST_F(Velta6Test, PortableModeUsesTheProgramFolderForEverything)
{
    // The registry names another installation, which portable mode ignores.
    Register(FBox.Path(QStringLiteral("opt/Vorno")));
    const QString program = PlatformProgramFolder();
    // The switch may start with '/' or '-', and its letters may be in any case.
    for (const QString &sw :
         {QStringLiteral("/portable"), QStringLiteral("-PORTABLE"), QStringLiteral("-Portable")}) {
        // The overriding command line stays in effect for the body of this loop pass; its first
        // element stands for the program name.
        TCommandLineOverride args({QStringLiteral("EasySetup"), sw});
        // The base class also follows portable mode without needing RegistryKey, which it would
        // otherwise fail on.
        EXPECT_EQ(TCustomApplicationInformation::Class().InstallFolder(), program)
            << sw.toStdString();
        EXPECT_EQ(V6.InstallFolder(), program);
        EXPECT_EQ(V6.ApplicationPath(), program + QStringLiteral("VVelta.exe"));
        // In portable mode every data root falls back to the program folder, and the names below
        // it follow the same layout.
        EXPECT_EQ(V6.AppDataFolder(), program);
        EXPECT_EQ(V6.CommonDataFolder(), program);
        EXPECT_EQ(V6.MyFolderRoot(), program);
        EXPECT_EQ(V6.ConnectionOptionsFilename(),
                  program + QStringLiteral("Settings/Connections.xml"));
        EXPECT_EQ(V6.DBaseFolder(), program + QStringLiteral("Data/"));
    }
    // "portable" without a switch character is an ordinary argument.
    TCommandLineOverride args({QStringLiteral("EasySetup"), QStringLiteral("portable")});
    // Without the switch character the registered folder is used again.
    EXPECT_EQ(V6.InstallFolder(), FBox.Path(QStringLiteral("opt/Vorno/Client/")));
}

TEST_F(Velta6Test, WriteProbes)
{
    // Missing folders cannot be written to, whoever runs the test.
    EXPECT_FALSE(V6.IsAppDataFolderHasWritePrivilege());
    EXPECT_FALSE(V6.IsNBCacheFolderHasWritePrivilege());
    EXPECT_FALSE(V6.IsNBDataFolderHasWritePrivilege());

    // Creates exactly the folders the probes test, using the names the client computes.
    FBox.MakeDir(V6.AppDataFolder());
    FBox.MakeDir(V6.NBCacheFolder());
    FBox.MakeDir(V6.NormBasesFolder());
    EXPECT_TRUE(V6.IsAppDataFolderHasWritePrivilege());
    EXPECT_TRUE(V6.IsNBCacheFolderHasWritePrivilege());
    EXPECT_TRUE(V6.IsNBDataFolderHasWritePrivilege());
    // The probes remove their test file, so nothing is left behind in the probed folders.
    for (const QString &folder : {V6.AppDataFolder(), V6.NBCacheFolder(), V6.NormBasesFolder()})
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("CheckFolderWritePrivilege.bin")));
}
