#include "DemoSandbox.h"

#include "Common.Encoding.h"
#include "Common.Exceptions.h"
#include "Common.SysUtils.h"
#include "PeWriter.h"
#include "Sandbox.h"
#include "Vv.DocSite.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

namespace {

const QString ClientSubPath = QStringLiteral("Vorno/VornoVelta 6/Client/");

class TWriter
{
public:
    explicit TWriter(const QString &root) : FRoot(QDir::cleanPath(QDir(root).absolutePath())) { }
    const QString &Root() const { return FRoot; }

    // path, checked to lie inside the root, with a trailing "/"; not created.
    QString Folder(const QString &path) const
    {
        const QString clean = QDir::cleanPath(QDir(FRoot).absoluteFilePath(path));
        if (!clean.startsWith(FRoot + u'/'))
            throw Exception(QStringLiteral("%1 is outside the sandbox %2; point HOME and XDG_* "
                                           "into the sandbox first")
                                .arg(clean, FRoot));
        return clean + u'/';
    }

    void Write(const QString &path, const QByteArray &bytes) const
    {
        const QString folder = Folder(QFileInfo(path).absolutePath());
        if (!QDir().mkpath(folder))
            throw Exception(QStringLiteral("cannot create the folder %1").arg(folder));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(bytes) != bytes.size() || !file.flush())
            throw Exception(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }

    // Text as the maker's or the user's tools on the other side write it: CR LF line
    // ends, in the given encoding.
    void WriteText(const QString &path, const QString &text, TTextEncoding encoding,
                   bool withBom) const
    {
        QString crlf = text;
        crlf.replace(u'\n', QStringLiteral("\r\n"));
        Write(path, EncodeText(crlf, encoding, withBom));
    }

    void WriteUtf8(const QString &path, const QString &text) const { Write(path, text.toUtf8()); }

private:
    QString FRoot;
};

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

// The client's program file (major version 6, a version resource and an icon) and the
// local-machine registry hive that names its installation folder.
void MakeClient(const TWriter &w, const QString &installFolder, const QString &configDir)
{
    TPeImage pe;
    pe.Major = 6;
    pe.Minor = 0;
    pe.Release = 3;
    pe.Build = 120;
    TPeTranslation translation;
    pe.Translation = translation;
    pe.StringTables = {
        {translation.Key(),
         {{QStringLiteral("CompanyName"), QStringLiteral("Quorix")},
          {QStringLiteral("FileDescription"), QStringLiteral("Ворно Велта Клиент")},
          {QStringLiteral("FileVersion"), QStringLiteral("6.0.3.120")},
          {QStringLiteral("ProductName"), QStringLiteral("ВОРНО - Велта 6")}}}};
    pe.Icons = {{16, 16, 32, IconPng()}};
    w.Write(installFolder + QStringLiteral("Client/VVelta.exe"), BuildPe(pe));

    const QString hive = TSandbox::RegText(
        {{QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
                         "Uninstall\\{5C1E7A30-2B4D-4F19-8E63-A7D20F4B9C11}_is1"),
          {{QStringLiteral("DisplayName"),
            TSandbox::RegString(QStringLiteral("Ворно Велта Клиент"))},
           {QStringLiteral("InstallLocation"), TSandbox::RegString(installFolder)},
           {QStringLiteral("Version"), QStringLiteral("dword:00000006")}}}});
    w.Write(configDir + QStringLiteral("Vorno/HKLM.reg"), hive.toUtf8());
}

// What the client already has: files the package replaces (so the update backs them
// up), a file of its own the update leaves alone, and its settings file, into which the
// package's file extensions are merged.
void MakeClientFiles(const TWriter &w, const TDemoSandbox &demo)
{
    w.WriteUtf8(demo.CommonFolder + QStringLiteral("DocTemplates/KS-2.xml"),
                QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
                               "<Template Name=\"KS-2\" Version=\"1\"/>\n"));
    w.WriteUtf8(demo.CommonFolder + QStringLiteral("LocalSetting/Orgs.xml"),
                QStringLiteral("<?xml version=\"1.0\"?>\n<Orgs/>\n"));
    w.WriteUtf8(demo.DocumentsFolder + QStringLiteral("Сметы/Пример сметы.txt"),
                QStringLiteral("Старая версия примера сметы\n"));
    w.WriteUtf8(demo.SettingsFolder + QStringLiteral("CommonSetting.xml"),
                QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<Options ExternalFileExts=\"doc; pdf\"/>\n"));
}

// The update package: the client's tree and the documents tree, two folders naming
// their shortcuts through linkname.txt (one saved with a byte-order mark, one in the
// Windows code page, as the maker's editors save them), and settings.ini in UTF-16 with
// a byte-order mark, which checks shortcuts and connections in advance.
void MakePackage(const TWriter &w, const TDemoSandbox &demo)
{
    const QString client = demo.ProgramFolder + QStringLiteral("QuorixData/Client/");
    const QString docs = demo.ProgramFolder + QStringLiteral("QuorixData/Ворно-Велта/");
    w.WriteUtf8(client + QStringLiteral("DocTemplates/KS-2.xml"),
                QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
                               "<Template Name=\"KS-2\"/>\n"));
    w.WriteUtf8(client + QStringLiteral("ExpTemplates/ExpDefault.xml"),
                QStringLiteral("<?xml version=\"1.0\"?>\n<Export/>\n"));
    w.WriteUtf8(docs + QStringLiteral("Сметы/Пример сметы.txt"),
                QStringLiteral("Пример локальной сметы\n"));
    w.WriteUtf8(docs + QStringLiteral("Сметы/2025/Смета 01.txt"),
                QStringLiteral("Смета на 2025 год\n"));
    w.WriteText(docs + QStringLiteral("Сметы/linkname.txt"), QStringLiteral("Примеры смет\n"),
                TTextEncoding::Utf8, true);
    w.WriteUtf8(docs + QStringLiteral("Шаблоны/Акт КС-2.txt"),
                QStringLiteral("Акт выполненных работ\n"));
    w.WriteText(docs + QStringLiteral("Шаблоны/linkname.txt"), QStringLiteral("Шаблоны актов\n"),
                TTextEncoding::Ansi, false);
    w.WriteUtf8(docs + QStringLiteral("Справка.txt"), QStringLiteral("Справка по обновлению\n"));

    w.WriteText(demo.ProgramFolder + QStringLiteral("settings.ini"),
                QStringLiteral("[links]\n"
                               "showdialog=1\n"
                               "1=Сметы\n"
                               "2=Шаблоны\\\n"
                               "3=Справка.txt\n"
                               "[connections]\n"
                               "showdialog=1\n"
                               "1=Сметы\n"
                               "2=Шаблоны\n"
                               "3=%1\n"
                               "[CommonSettings.XML]\n"
                               "ExternalFileExts=pdf;xls;dwg\n")
                    .arg(DocSiteHost),
                TTextEncoding::Utf16LE, true);
}

} // namespace

TDemoSandbox MakeDemoSandbox(const QString &root)
{
    const TWriter w(root);
    TDemoSandbox demo;
    demo.Root = w.Root();
    demo.ProgramFolder = w.Folder(demo.Root + QStringLiteral("/program"));
    demo.InstallFolder = w.Folder(demo.Root + QStringLiteral("/opt/Vorno"));
    // Where the wizard looks, found through the same environment it runs in; every
    // location is checked before anything is written.
    const QStringList configDirs =
        qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':', Qt::SkipEmptyParts);
    const QString configDir =
        w.Folder(configDirs.isEmpty() ? QStringLiteral("/etc/xdg") : configDirs.first());
    demo.CommonFolder = w.Folder(GetCommonAppDataFolder() + u'/' + ClientSubPath);
    demo.DocumentsFolder = w.Folder(GetMyDocumentsFolder() + QStringLiteral("/Ворно-Велта"));
    demo.SettingsFolder =
        w.Folder(GetAppDataFolder() + u'/' + ClientSubPath + QStringLiteral("Settings"));

    MakeClient(w, demo.InstallFolder, configDir);
    MakeClientFiles(w, demo);
    MakePackage(w, demo);
    return demo;
}
