#pragma once

// Writes simple database containers (versions 4 and 5) for tests, benchmarks and fuzz
// seeds. The program itself only reads them.
//
// Layout written: header, directory, position table directly after it, then the
// records' data in directory order.

#include <QByteArray>
#include <QList>
#include <QString>

struct TSimpleDBaseRecord
{
    QString Name;
    QByteArray WorkData;
    QByteArray Data;
    // The K byte of the name's length; -1 picks the smallest that holds the length.
    int NameLengthSize = -1;
};

struct TSimpleDBaseLayout
{
    int Version = 5;
    // Version 5: sorts the records by name (ordinal) and sets the sorted flag.
    bool Sorted = false;
    // Version 5: the advanced header's size (12 or more; the bytes past 12 are zeros).
    int AdvancesHeaderSize = 12;
};

QByteArray BuildSimpleDBase(QList<TSimpleDBaseRecord> records,
                            const TSimpleDBaseLayout &layout = TSimpleDBaseLayout());
// Writes BuildSimpleDBase's bytes to path; false when the file cannot be written.
bool WriteSimpleDBase(const QString &path, const QList<TSimpleDBaseRecord> &records,
                      const TSimpleDBaseLayout &layout = TSimpleDBaseLayout());
