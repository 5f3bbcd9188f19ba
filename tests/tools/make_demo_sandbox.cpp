// Writes the installed client of the demo sandbox: the local-machine registry hive
// naming the installation folder, and the client's program file "VVelta.exe" with a
// version resource of major version 6 and an icon, as the wizard expects to find them.
//
//   make_demo_sandbox <sandbox root> <installation folder>
//
// The hive goes to <sandbox root>/etc/xdg/Vorno/HKLM.reg (the sandbox's first
// XDG_CONFIG_DIRS folder), the program file to <installation folder>/Client/VVelta.exe.

#include "PeWriter.h"
#include "Sandbox.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

bool WriteAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "make_demo_sandbox: cannot write %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return false;
    }
    return true;
}

// A 16x16 program icon, stored as PNG inside the icon resource.
QByteArray IconPng()
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x1f, 0x5f, 0xa8));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(1, 1, 14, 14), 3, 3);
    painter.setBrush(Qt::white);
    painter.drawPolygon(QPolygonF({QPointF(4, 4), QPointF(8, 12), QPointF(12, 4)}));
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_demo_sandbox <sandbox root> <installation folder>\n");
        return 2;
    }
    const QString root = QFile::decodeName(argv[1]);
    const QString installFolder = QFile::decodeName(argv[2]);

    TPeSpec spec;
    spec.Major = 6;
    spec.Minor = 0;
    spec.Release = 3;
    spec.Build = 120;
    TPeTranslation translation;
    spec.Translation = translation;
    spec.StringTables = {
        {translation.Key(),
         {{QStringLiteral("CompanyName"), QStringLiteral("Quorix")},
          {QStringLiteral("FileDescription"), QStringLiteral("Ворно Велта Клиент")},
          {QStringLiteral("FileVersion"), QStringLiteral("6.0.3.120")},
          {QStringLiteral("ProductName"), QStringLiteral("ВОРНО - Велта 6")}}}};
    spec.Icons = {{16, 16, 32, IconPng()}};
    if (!WriteAll(installFolder + QStringLiteral("/Client/VVelta.exe"), BuildPe(spec)))
        return 1;

    const QString hive = TSandbox::RegText(
        {{QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
                         "Uninstall\\{5C1E7A30-2B4D-4F19-8E63-A7D20F4B9C11}_is1"),
          {{QStringLiteral("DisplayName"),
            TSandbox::RegString(QStringLiteral("Ворно Велта Клиент"))},
           {QStringLiteral("InstallLocation"), TSandbox::RegString(installFolder)},
           {QStringLiteral("Version"), QStringLiteral("dword:00000006")}}}});
    if (!WriteAll(root + QStringLiteral("/etc/xdg/Vorno/HKLM.reg"), hive.toUtf8()))
        return 1;
    return 0;
}
