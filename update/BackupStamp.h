#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The name of a run's backup folder: the moment in the locale's short date format
// and, unless it is exactly midnight, its long time format (without a time zone), with
// every character that cannot stand in one folder name (":", "/", "\", control
// characters) replaced by "-".
QString BackupStamp(const QDateTime &Moment, const QLocale &Locale = QLocale());
