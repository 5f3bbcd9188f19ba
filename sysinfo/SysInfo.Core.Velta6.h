#pragma once

// The installed desktop client, version 6: its registry key, program file, mutex,
// and the names of its folders and files. Every name is derived by a fixed rule from
// one of three roots (AppDataFolder, CommonDataFolder, MyFolderRoot), which come from
// the user's and the machine's special folders, or, in portable mode, are the
// installation folder. Folder results end with "/". Nothing is stored and nothing is
// created: the names are computed on every call. GetModulesState reports the normative
// bases installed under DBaseFolder.
//
//   TVelta6Information::Class().CommonDataFolder()
//   TVelta6Information::Class().ConnectionOptionsFilename()

#include "SysInfo.Core.Application.h"

class TVelta6InformationClass : public TCustomApplicationInformationClass
{
public:
    TVelta6InformationClass();

    QString RegistryKey() const override;
    QString ApplicationDisplayName() const override;
    QString ApplicationExeName() const override;
    QString DBaseFolder() const override;
    // The base InstallFolder + "Client/" in registered mode, unchanged in portable mode.
    QString InstallFolder() const override;
    QString MutexName() const override;
    QString PortableRelativePath() const override;
    int MajorVersionDigit() const override;

    // The three roots. Registered mode: the user's roaming data folder and the
    // all-users data folder, each + "Vorno/VornoVelta 6/Client/", and the user's
    // documents folder + "Ворно-Велта/". Portable mode: InstallFolder for all three.
    // A special folder the platform cannot tell raises EOSError.
    QString AppDataFolder() const;
    QString CommonDataFolder() const;
    QString MyFolderRoot() const;

    QString AutoSaveFoder() const;
    QString BootLogFolder() const;
    QString CodeReplacementsFileName() const;
    QString CommonSettingFilename() const;
    QString CommonSettingFolder() const;
    // The client's connection list: CommonSettingFolder + "Connections.xml".
    QString ConnectionOptionsFilename() const;
    QString CreateHistoryFilename() const;
    QString CrossrkFileName() const;
    QString DefaultExpSettingFile() const;
    QString DefaultNewDocsFolder() const;
    QString DocTemplatesFolder() const;
    QString ElementsComparerSettingFilename() const;
    QString ExportHistoryFilename() const;
    QString ExpTemplatesFolder() const;
    QString HistoryFolder() const;
    // Write probes (CheckFolderWritePrivilege); they never raise.
    bool IsAppDataFolderHasWritePrivilege() const;
    bool IsNBCacheFolderHasWritePrivilege() const;
    bool IsNBDataFolderHasWritePrivilege() const;
    QString LocalHistorySettingFilename() const;
    QString LocalSetting() const;
    QString LoginHostSettingFilename() const;
    QString MyDocTemplates() const;
    QString MyDocuments() const;
    QString MyExpTemplates() const;
    QString MyNBTemplatesFolder() const;
    QString NBCacheFolder() const;
    QString NbDataSearchParamSettingFilename() const;
    QString NBFavoriteListSettingFilename() const;
    QString NormBasesFolder() const;
    QString OrgRootXMLFileName() const;
    QString PriceTransferSettingFilename() const;
    QString RecentDocsSettingFilename() const;
    QString RibbonSettingFilename() const;
    QString SessionSettingFilename() const;
    QString SignRootXMLFileName() const;
    QString SignTypesXMLFileName() const;
    QString TemplateItogFilename() const;
    QString TemplatesFolder() const;
    QString UserParamFilename() const;
    QString UserTemplatesFolder() const;
    QString VeltaPropsFolder() const;
    QString WintersFileName() const;

    // "    Список доступных баз:", then one description per "*.vvd5" file under
    // DBaseFolder and its subfolders (DescribeNBFile), or "      - Отсутствуют" when
    // there is none. A damaged base file raises the reader's or the filer's error.
    QString GetModulesState() const;

protected:
    explicit TVelta6InformationClass(const QString &className);
};

class TVelta6Information : public TCustomApplicationInformation
{
public:
    // The class reference of TVelta6Information.
    static const TVelta6InformationClass &Class();
    const TCustomApplicationInformationClass &ClassType() const override { return Class(); }
};
