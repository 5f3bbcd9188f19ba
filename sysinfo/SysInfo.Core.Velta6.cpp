/*
 * Version-6 client information gives fixed answers to the naming operations (registry key, program
 * file, mutex, major version 6). It also lays out folders and files below three roots:
 * AppDataFolder, CommonDataFolder and MyFolderRoot. In portable mode all three roots are
 * InstallFolder, so every derived path lands inside the program's folder. In registered mode they
 * come from the platform's application-data and documents folders. Each folder result ends with
 * "/" so file names are appended directly, and paths are recomputed on every call.
 */
#include "SysInfo.Core.Velta6.h"

#include "NBData.Region.Types.h"

namespace {

// In registered mode this is appended below the application-data roots used by AppDataFolder and
// CommonDataFolder.
const QString ClientSubPath = QStringLiteral("Vorno/VornoVelta 6/Client/");

// The mode is asked anew on each call, so the next path lookup sees a change of installation mode.
bool IsPortable()
{
    return GetInstallationMode() == TInstallationMode::Portable;
}

} // namespace

TVelta6InformationClass::TVelta6InformationClass()
    : TCustomApplicationInformationClass(QStringLiteral("TVelta6Information"))
{ }

TVelta6InformationClass::TVelta6InformationClass(const QString &className)
    : TCustomApplicationInformationClass(className)
{ }

// Overrides of the naming operations

QString TVelta6InformationClass::RegistryKey() const
{
    return QStringLiteral("{5C1E7A30-2B4D-4F19-8E63-A7D20F4B9C11}_is1");
}

QString TVelta6InformationClass::ApplicationDisplayName() const
{
    return QStringLiteral("Ворно Велта Клиент");
}

QString TVelta6InformationClass::ApplicationExeName() const
{
    return QStringLiteral("VVelta.exe");
}

// Depends on CommonDataFolder, which is InstallFolder in portable mode, so portable databases live
// in "<install>/Data/".
QString TVelta6InformationClass::DBaseFolder() const
{
    return IncludeTrailingPathDelimiter(CommonDataFolder()) + QStringLiteral("Data/");
}

// The base ApplicationPath calls this override, so in registered mode the program file is looked
// for in "Client/". For example, an InstallLocation of "D:/App" gives "D:/App/Client/VVelta.exe".
// Portable mode keeps the program folder unchanged.
QString TVelta6InformationClass::InstallFolder() const
{
    const QString base = TCustomApplicationInformationClass::InstallFolder();
    return IsPortable() ? base : base + QStringLiteral("Client/");
}

// IsApplicationRuning checks for a named mutex with this name.
QString TVelta6InformationClass::MutexName() const
{
    return QStringLiteral("VornoVelta_client");
}

QString TVelta6InformationClass::PortableRelativePath() const
{
    return QStringLiteral("Vorno/Vornovelta/");
}

// IsApplicationInstalled compares the program file's major version with this value.
int TVelta6InformationClass::MajorVersionDigit() const
{
    return 6;
}

// Roots

QString TVelta6InformationClass::AppDataFolder() const
{
    if (IsPortable())
        return InstallFolder();
    return IncludeTrailingPathDelimiter(GetAppDataFolder()) + ClientSubPath;
}

QString TVelta6InformationClass::CommonDataFolder() const
{
    if (IsPortable())
        return InstallFolder();
    return IncludeTrailingPathDelimiter(GetCommonAppDataFolder(ClientSubPath)) + ClientSubPath;
}

QString TVelta6InformationClass::MyFolderRoot() const
{
    if (IsPortable())
        return InstallFolder();
    // Registered mode puts user files in a folder of the documents folder. The "Мои ..." folders
    // below hang off this root.
    return IncludeTrailingPathDelimiter(GetMyDocumentsFolder()) + QStringLiteral("Ворно-Велта/");
}

// Folders and files

QString TVelta6InformationClass::AutoSaveFoder() const
{
    // Autosaves go under AppDataFolder; in portable mode that is "<install>/Autosave/".
    return AppDataFolder() + QStringLiteral("Autosave/");
}

QString TVelta6InformationClass::BootLogFolder() const
{
    return CommonDataFolder() + QStringLiteral("BootLog/");
}

QString TVelta6InformationClass::CodeReplacementsFileName() const
{
    return LocalSetting() + QStringLiteral("CodeReplacements.xml");
}

QString TVelta6InformationClass::CommonSettingFilename() const
{
    return CommonSettingFolder() + QStringLiteral("CommonSetting.xml");
}

// Settings lie under AppDataFolder, unlike LocalSetting, which lies under CommonDataFolder.
QString TVelta6InformationClass::CommonSettingFolder() const
{
    return AppDataFolder() + QStringLiteral("Settings/");
}

QString TVelta6InformationClass::ConnectionOptionsFilename() const
{
    return CommonSettingFolder() + QStringLiteral("Connections.xml");
}

QString TVelta6InformationClass::CreateHistoryFilename() const
{
    return HistoryFolder() + QStringLiteral("CreateHistory.xml");
}

QString TVelta6InformationClass::CrossrkFileName() const
{
    return LocalSetting() + QStringLiteral("Crossrk.xml");
}

QString TVelta6InformationClass::DefaultExpSettingFile() const
{
    return ExpTemplatesFolder() + QStringLiteral("ExpDefault.xml");
}

QString TVelta6InformationClass::DefaultNewDocsFolder() const
{
    return CommonDataFolder() + QStringLiteral("DefaultNewDocs/");
}

QString TVelta6InformationClass::DocTemplatesFolder() const
{
    return CommonDataFolder() + QStringLiteral("DocTemplates/");
}

QString TVelta6InformationClass::ElementsComparerSettingFilename() const
{
    return CommonSettingFolder() + QStringLiteral("ElementsComparer.xml");
}

QString TVelta6InformationClass::ExportHistoryFilename() const
{
    return HistoryFolder() + QStringLiteral("ExportHistory.xml");
}

QString TVelta6InformationClass::ExpTemplatesFolder() const
{
    return CommonDataFolder() + QStringLiteral("ExpTemplates/");
}

QString TVelta6InformationClass::HistoryFolder() const
{
    return AppDataFolder() + QStringLiteral("History/");
}

bool TVelta6InformationClass::IsAppDataFolderHasWritePrivilege() const
{
    return CheckFolderWritePrivilege(AppDataFolder());
}

bool TVelta6InformationClass::IsNBCacheFolderHasWritePrivilege() const
{
    return CheckFolderWritePrivilege(NBCacheFolder());
}

// NormBasesFolder is DBaseFolder, so this checks the "Data/" folder under CommonDataFolder.
bool TVelta6InformationClass::IsNBDataFolderHasWritePrivilege() const
{
    return CheckFolderWritePrivilege(NormBasesFolder());
}

QString TVelta6InformationClass::LocalHistorySettingFilename() const
{
    return HistoryFolder() + QStringLiteral("History.xml");
}

// Root of the XML lists read by CodeReplacementsFileName, CrossrkFileName, OrgRootXMLFileName, the
// two sign files and WintersFileName.
QString TVelta6InformationClass::LocalSetting() const
{
    return CommonDataFolder() + QStringLiteral("LocalSetting/");
}

QString TVelta6InformationClass::LoginHostSettingFilename() const
{
    return CommonSettingFolder() + QStringLiteral("LoginHost.xml");
}

QString TVelta6InformationClass::MyDocTemplates() const
{
    return MyFolderRoot() + QStringLiteral("Мои шаблоны/");
}

QString TVelta6InformationClass::MyDocuments() const
{
    return MyFolderRoot() + QStringLiteral("Мои Велты/");
}

QString TVelta6InformationClass::MyExpTemplates() const
{
    return MyFolderRoot() + QStringLiteral("Мои формы/");
}

QString TVelta6InformationClass::MyNBTemplatesFolder() const
{
    return MyFolderRoot() + QStringLiteral("Мои базы/");
}

QString TVelta6InformationClass::NBCacheFolder() const
{
    // Unlike its neighbours, this ensures the delimiter before appending, so the result keeps
    // exactly one "/" between the parts whatever CommonDataFolder ends with.
    return IncludeTrailingPathDelimiter(CommonDataFolder()) + QStringLiteral("NbCache/");
}

QString TVelta6InformationClass::NbDataSearchParamSettingFilename() const
{
    return CommonSettingFolder() + QStringLiteral("NbDataSearchParam.xml");
}

QString TVelta6InformationClass::NBFavoriteListSettingFilename() const
{
    return CommonSettingFolder() + QStringLiteral("NbFavoriteList.xml");
}

QString TVelta6InformationClass::NormBasesFolder() const
{
    return DBaseFolder();
}

QString TVelta6InformationClass::OrgRootXMLFileName() const
{
    return LocalSetting() + QStringLiteral("Orgs.xml");
}

QString TVelta6InformationClass::PriceTransferSettingFilename() const
{
    return CommonSettingFolder() + QStringLiteral("PriceTransfer.xml");
}

QString TVelta6InformationClass::RecentDocsSettingFilename() const
{
    return HistoryFolder() + QStringLiteral("RecentDocs.xml");
}

QString TVelta6InformationClass::RibbonSettingFilename() const
{
    return CommonSettingFolder() + QStringLiteral("Ribbon.xml");
}

QString TVelta6InformationClass::SessionSettingFilename() const
{
    return CommonSettingFolder() + QStringLiteral("SessionSetting.xml");
}

QString TVelta6InformationClass::SignRootXMLFileName() const
{
    return LocalSetting() + QStringLiteral("Signs.xml");
}

QString TVelta6InformationClass::SignTypesXMLFileName() const
{
    return LocalSetting() + QStringLiteral("Signtypes.xml");
}

// TemplatesFolder holds both this Itog.xlt template and Doc.ini from UserParamFilename.
QString TVelta6InformationClass::TemplateItogFilename() const
{
    return TemplatesFolder() + QStringLiteral("Itog.xlt");
}

QString TVelta6InformationClass::TemplatesFolder() const
{
    return CommonDataFolder() + QStringLiteral("Templates/");
}

QString TVelta6InformationClass::UserParamFilename() const
{
    return TemplatesFolder() + QStringLiteral("Doc.ini");
}

QString TVelta6InformationClass::UserTemplatesFolder() const
{
    return CommonDataFolder() + QStringLiteral("UserTemplates/");
}

QString TVelta6InformationClass::VeltaPropsFolder() const
{
    return CommonDataFolder() + QStringLiteral("VeltaProps/");
}

QString TVelta6InformationClass::WintersFileName() const
{
    return LocalSetting() + QStringLiteral("Winters.xml");
}

// TVelta6Information

const TVelta6InformationClass &TVelta6Information::Class()
{
    // Created once, on the first call; every TVelta6Information::Class() caller gets this same
    // object.
    static const TVelta6InformationClass instance;
    return instance;
}

// Builds a text report of the database files in DBaseFolder. It starts with a heading, then adds
// one CRLF-separated line per "*.vvd5" file as DescribeNBFile describes it, or a single "-
// Отсутствуют" line when there are none. Two files give the heading plus two lines.
QString TVelta6InformationClass::GetModulesState() const
{
    QString result = QStringLiteral("    Список доступных баз:");
    // The list is owned here and freed on return, even when DescribeNBFile raises.
    const std::unique_ptr<TStringList> files =
            GetFileList(DBaseFolder(), QStringLiteral("*.vvd5"), true);
    for (int i = 0; i < files->Count(); ++i)
        result += QStringLiteral("\r\n") + DescribeNBFile(files->Strings(i));
    if (files->Count() == 0)
        result += QStringLiteral("\r\n      - Отсутствуют");
    return result;
}
