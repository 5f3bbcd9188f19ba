#include "BackupStamp.h"

namespace {

// A time format without its time zone: the zone's name could hold characters a folder
// name cannot.
QString WithoutTimeZone(const QString &format)
{
    QString result;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        else if (!quoted && c == u't')
            continue;
        result += c;
    }
    return result.simplified();
}

} // namespace

QString BackupStamp(const QDateTime &Moment, const QLocale &Locale)
{
    QString format = Locale.dateFormat(QLocale::ShortFormat);
    if (Moment.time() != QTime(0, 0)) {
        // Qt's Russian long time format pads the hour ("HH:mm:ss"); the Russian system
        // format the stamps have always been written with does not (09.12.2026 1-08-14).
        const QString time = Locale.language() == QLocale::Russian
            ? QStringLiteral("H:mm:ss")
            : WithoutTimeZone(Locale.timeFormat(QLocale::LongFormat));
        format += u' ' + time;
    }
    // The stamp is one folder name: a "/" (the date separator of en_US and en_GB) would
    // make it several folders, a ":" is refused by the client's own platform.
    QString stamp = Locale.toString(Moment, format);
    for (QChar &c : stamp) {
        if (c == u':' || c == u'/' || c == u'\\' || c.unicode() < 0x20)
            c = u'-';
    }
    return stamp;
}
