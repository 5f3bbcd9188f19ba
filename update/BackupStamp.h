#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The name of a run's backup folder: the moment in the locale's short date format
// and, unless it is exactly midnight, its long time format (without a time zone), with
// every ":" replaced by "-" so that it can be a folder name.
QString BackupStamp(const QDateTime &Moment, const QLocale &Locale = QLocale());
