#pragma once

// Shared by the fuzz targets: the input as bytes or text, a scratch file per process,
// and a bound on the loops that input drives.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <unistd.h>

inline QByteArray FuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

// A folder of this process under the temporary folder.
inline QString FuzzScratchDir()
{
    static const QString dir = [] {
        const QString path = QDir::tempPath() + QStringLiteral("/qx-fuzz-%1").arg(::getpid());
        QDir().mkpath(path);
        return path;
    }();
    return dir;
}

// Writes bytes to name in the scratch folder and returns its path.
inline QString FuzzWriteFile(const QString &name, const QByteArray &bytes)
{
    const QString path = FuzzScratchDir() + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
    return path;
}

// Inputs drive loops; none of them may run longer than this many steps.
constexpr int FuzzMaxSteps = 256;
