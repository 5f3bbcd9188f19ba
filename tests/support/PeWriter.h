#pragma once

// Builds small but well-formed Portable Executable files (one ".rsrc" section, no
// code) with a version resource and icons, so that tests have a client program file
// whose version they choose.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

struct TPeTranslation
{
    quint16 Language = 0x0419; // Russian
    quint16 CodePage = 0x04E3; // 1251
    // "041904E3": the key of a string table for this translation.
    QString Key() const;
};

struct TPeStringTableSpec
{
    QString Key; // such as "040904E4"
    QList<QPair<QString, QString>> Strings; // name, text (in this order)
};

struct TPeIconSpec
{
    quint8 Width = 16;
    quint8 Height = 16;
    quint16 BitCount = 32;
    QByteArray Data; // the image bytes of the RT_ICON resource
};

struct TPeImage
{
    bool Pe32Plus = false;
    bool WithVersion = true;
    quint16 Major = 0, Minor = 0, Release = 0, Build = 0;
    QList<TPeStringTableSpec> StringTables;
    // Written as \VarFileInfo\Translation when set.
    std::optional<TPeTranslation> Translation;
    // Replaces the Translation value's bytes (to write a short or odd one).
    std::optional<QByteArray> RawTranslation;
    // One icon group (resource 1) over these icons (RT_ICON 1..n).
    QList<TPeIconSpec> Icons;
};

// The bytes of the PE file that image describes.
QByteArray BuildPe(const TPeImage &image);

// The usual client program file: version major.minor.release.build, one string table
// with the strings (keyed by the translation, or "040904E4" without one) and the
// translation entry when given. Creates the folders; fails the test when it cannot
// write. Returns path.
QString WritePeWithVersion(const QString &path, int major, int minor, int release, int build,
                           const QList<QPair<QString, QString>> &strings = {},
                           std::optional<TPeTranslation> translation = TPeTranslation());
// A PE without any version resource.
QString WritePeWithoutVersion(const QString &path);
// Any bytes as a file (for truncated or corrupted copies).
QString WriteBytes(const QString &path, const QByteArray &bytes);
