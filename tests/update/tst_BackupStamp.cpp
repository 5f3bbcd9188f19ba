// The name of a run's backup folder in several locales.

#include "BackupStamp.h"

#include <gtest/gtest.h>

TEST(BackupStamp, OneFolderNameInEveryLocale)
{
    // The day and the month differ (9 and 12), so each case shows which order the locale puts them
    // in.
    const QDate date(2026, 12, 9);
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const QLocale american(QLocale::English, QLocale::UnitedStates);
    const QLocale british(QLocale::English, QLocale::UnitedKingdom);
    struct Case
    {
        QLocale locale;
        QTime time;
        QString expected;
    };
    // Only a time of exactly zero drops the time: one millisecond past midnight already gives
    // "0-00-00". The hour has no leading zero in the Russian and American cases ("1-08-14").
    const Case cases[] = {
        {russian, QTime(1, 8, 14), QStringLiteral("09.12.2026 1-08-14")},
        {russian, QTime(0, 0), QStringLiteral("09.12.2026")}, // exactly midnight: the date
        {russian, QTime(23, 59, 5), QStringLiteral("09.12.2026 23-59-05")},
        {russian, QTime(0, 0, 0, 1), QStringLiteral("09.12.2026 0-00-00")},
        // A "/" in the date would make the stamp a path of several folders.
        {american, QTime(13, 8, 14), QStringLiteral("12-9-26 1-08-14 PM")},
        {british, QTime(13, 8, 14), QStringLiteral("09-12-2026 13-08-14")},
    };
    for (const Case &c : cases) {
        const QString stamp = BackupStamp(QDateTime(date, c.time), c.locale);
        EXPECT_EQ(stamp, c.expected) << c.locale.name().toStdString();
    }
    // The stamp names one folder, so in any locale, at whatever the time is now, it must hold no
    // colon or path separator and must not be empty, "." or "..".
    for (const QLocale &locale :
         {russian, american, british, QLocale::c(), QLocale(QLocale::Japanese),
          QLocale(QLocale::Persian), QLocale(QLocale::German, QLocale::Germany)}) {
        const QString stamp = BackupStamp(QDateTime::currentDateTime(), locale);
        EXPECT_FALSE(stamp.contains(u':') || stamp.contains(u'/') || stamp.contains(u'\\'))
            << stamp.toStdString();
        EXPECT_FALSE(stamp.isEmpty() || stamp == u"." || stamp == u"..");
    }
}
