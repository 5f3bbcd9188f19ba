// The client's state report: the normative bases found under the client's data folder.
#include "SysInfo.Core.Velta6.h"

#include "Common.Filer.h"
#include "Common.VVSimpleDBase64.h"
#include "NBData.Region.Types.h"
#include "Sandbox.h"
#include "SimpleDBaseWriter.h"

#include <QDir>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

// Serializes an info record for a base's "Info" entry; area and id go through SetCodeFromParts
// with 0 as the third part, and the remaining fields are fixed so that the expected report text is
// predictable.
QByteArray InfoRecord(int area, int id, TNBYear year, const QString &region, uint32_t release)
{
    TNB_InfoStruct info;
    info.Code.SetCodeFromParts(area, id, 0);
    info.Code.Year = year;
    info.RegionName = region;
    info.CreationDate = 42000;
    info.Publidher = nbpFederal;
    info.DistrictName = QStringLiteral("Южный");
    info.ReleaseNumber = release;
    TBytesStream s;
    info.SaveToStream(s);
    return s.Bytes();
}

} // namespace

TEST(ModulesState, ListsEveryBaseUnderTheDataFolder)
{
    TSandbox box;
    ASSERT_TRUE(box.IsValid());
    // DBaseFolder ends in a separator, which is why names are appended without a slash.
    const QString data = TVelta6Information::Class().DBaseFolder();
    ASSERT_TRUE(QDir().mkpath(data + "sub"));
    const QString first = data + "NB100123.vvd5";
    const QString second = data + "sub/NB408000.vvd5";
    // With the sorted version 5 layout, the writer reorders the records so that "Info" comes
    // before "Zones" in the file.
    ASSERT_TRUE(WriteSimpleDBase(
        first,
        {{"Zones", "", "z"}, {"Info", "", InfoRecord(0, 12, spl2001, QStringLiteral("Москва"), 7)}},
        {5, true, 12}));
    // A version 4 base in a subfolder: the report must include it, so the scan goes below the data
    // folder and reads both versions.
    ASSERT_TRUE(WriteSimpleDBase(second, {{"Info", "", InfoRecord(8, 0, spl1984, "Kursk", 2)}},
                                 {4, false, 12}));
    // Its Info is not a valid record, and an unreadable Info makes the report throw (see the last
    // test), so the passing report shows this file is never read.
    ASSERT_TRUE(WriteSimpleDBase(data + "notes.vvd4", {{"Info", "", "not a base"}}));

    // The creation date is expected in the current locale's short format, so the test holds under
    // any locale.
    const QString date = QLocale().toString(QDate(2014, 12, 27), QLocale::ShortFormat);
    const QString firstText = QStringLiteral("      - Путь: ") + first
        + QStringLiteral("\r\n        - Наименование: Москва"
                         "\r\n        - Версия базы: 7"
                         "\r\n        - Код базы: 100120"
                         "\r\n        - Дата создания: ")
        + date
        + QStringLiteral("\r\n        - Издатель: Федеральный"
                         "\r\n        - Тип базы: 2001 года"
                         "\r\n        - Округ: Южный");
    EXPECT_EQ(DescribeNBFile(first), firstText);
    const QString secondText = DescribeNBFile(second);
    EXPECT_TRUE(secondText.contains(QStringLiteral("\r\n        - Код базы: 408000\r\n")));
    EXPECT_TRUE(secondText.contains(QStringLiteral("\r\n        - Тип базы: 1984 года\r\n")));

    const QString report = TVelta6Information::Class().GetModulesState();
    const QString head = QStringLiteral("    Список доступных баз:");
    // Either order is accepted, since the order in which the folder walk finds the two files is
    // not fixed.
    EXPECT_TRUE(report == head + "\r\n" + firstText + "\r\n" + secondText
                || report == head + "\r\n" + secondText + "\r\n" + firstText)
        << report.toStdString();
}

TEST(ModulesState, NoBasesAndNoDataFolder)
{
    TSandbox box;
    ASSERT_TRUE(box.IsValid());
    const QString none = QStringLiteral("    Список доступных баз:\r\n      - Отсутствуют");
    // A missing data folder and an empty one both produce the single "absent" line.
    EXPECT_EQ(TVelta6Information::Class().GetModulesState(), none); // no folder at all
    ASSERT_TRUE(QDir().mkpath(TVelta6Information::Class().DBaseFolder()));
    EXPECT_EQ(TVelta6Information::Class().GetModulesState(), none);
}

TEST(ModulesState, ABaseWithoutInfoReachesTheCaller)
{
    TSandbox box;
    ASSERT_TRUE(box.IsValid());
    const QString data = TVelta6Information::Class().DBaseFolder();
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(WriteSimpleDBase(data + "NB100001.vvd5", {{"Zones", "", "z"}}));
    // GetModulesState lets reading errors through: a base without Info throws EReadError, and an
    // Info that is not a valid record throws EVornoFilerInvalidSignature.
    EXPECT_THROW(TVelta6Information::Class().GetModulesState(), EReadError);
    ASSERT_TRUE(WriteSimpleDBase(data + "NB100001.vvd5", {{"Info", "", "\xf0"}}));
    EXPECT_THROW(TVelta6Information::Class().GetModulesState(), EVornoFilerInvalidSignature);
}
