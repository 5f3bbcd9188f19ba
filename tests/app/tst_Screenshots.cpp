// Renders every page of the wizard to PNG files, so the window can be looked at without
// a display. The wizard runs on the demo's world (DemoSandbox.h, the same one
// scripts/demo opens), built afresh in a temporary sandbox, so the pictures show a real
// update: the copy log with its backups, the shortcuts and connections checked by the
// package, the final page. scripts/screenshots runs this test with QX_SCREENSHOT_DIR set
// to the folder to fill; otherwise the pictures go to a temporary folder and are only
// checked.

#include "Common.Encoding.h"
#include "Common.Exceptions.h"
#include "DemoSandbox.h"
#include "EasySetupProbe.h"
#include "FWOpenDirectory.h"
#include "FormControls.h"
#include "MessageBoxAnswerer.h"
#include "Sandbox.h"
#include "VVCheckedTreeView.h"
#include "Vv.DocSite.h"
#include "Vv_Storage.Registration.h"
#include "dlgEasySetup.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

using P = TEasySetupProbe;

namespace {

class TShots
{
public:
    explicit TShots(const QString &folder) : FFolder(folder) { }

    void Take(QWidget *w, const QString &name)
    {
        const QImage image = w->grab().toImage();
        const QString path = FFolder + u'/' + name + QStringLiteral(".png");
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        if (!FLast.isNull()) {
            EXPECT_NE(image, FLast) << name.toStdString() << " looks like the page before it";
        }
        FLast = image;
        FNames.append(name);
    }
    const QStringList &Names() const { return FNames; }

private:
    QString FFolder;
    QImage FLast;
    QStringList FNames;
};

// The captions of the checked nodes, sorted and joined, readable in a failure message.
std::string CheckedCaptions(const TVVCheckedTreeView &tree)
{
    QStringList captions;
    for (QTreeWidgetItem *node : tree.Nodes()) {
        if (tree.GetChecked(node))
            captions << node->text(0);
    }
    captions.sort();
    return captions.join(QStringLiteral(" | ")).toStdString();
}

std::string DesktopEntries(const TSandbox &sandbox)
{
    return QDir(sandbox.DesktopDir())
        .entryList(QDir::Files, QDir::Name)
        .join(QStringLiteral(" | "))
        .toStdString();
}

QByteArray Read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TDemoSandbox MakeDemo(const TSandbox &sandbox)
{
    TDemoSandbox demo;
    try {
        demo = MakeDemoSandbox(sandbox.Root());
    } catch (const Exception &e) {
        ADD_FAILURE() << e.Message().toStdString();
    }
    return demo;
}

} // namespace

TEST(Screenshots, EveryPage)
{
    QTemporaryDir temporary;
    QString folder = qEnvironmentVariable("QX_SCREENSHOT_DIR");
    if (folder.isEmpty())
        folder = temporary.path();
    ASSERT_TRUE(QDir().mkpath(folder));
    TShots shots(folder);
    RegisterConnectionClasses();

    TSandbox sandbox;
    const TDemoSandbox demo = MakeDemo(sandbox);
    ASSERT_FALSE(demo.ProgramFolder.isEmpty());
    TEasySetupSeams seams;
    seams.ProgramFolder = demo.ProgramFolder;

    TMessageBoxAnswerer answerer({QMessageBox::Yes});
    {
        TfrmEasySetup f(seams);
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        shots.Take(&f, QStringLiteral("1-hello"));
        bool copying = false;
        f.SetProcessMessagesHook([&] {
            if (!copying && P::StartInstall(f) && f.memStatus->LineCount() > 1) {
                copying = true;
                shots.Take(&f, QStringLiteral("2-copying"));
            }
        });
        QTest::mouseClick(f.lblNext, Qt::LeftButton);
        EXPECT_TRUE(copying);
        ASSERT_EQ(P::PageState(f), psCopyData);
        // Both trees had a file the client already held: backed up, then replaced.
        const QString log = f.memStatus->toPlainText();
        EXPECT_TRUE(
            log.contains(QStringLiteral("Файл \"DocTemplates/KS-2.xml\" сохранен в бэкапе.")))
            << log.toStdString();
        EXPECT_TRUE(
            log.contains(QStringLiteral("Файл \"Сметы/Пример сметы.txt\" сохранен в бэкапе.")))
            << log.toStdString();
        EXPECT_TRUE(Read(P::BackUpCommonFolder(f) + QStringLiteral("DocTemplates/KS-2.xml"))
                        .contains("Version=\"1\""));
        EXPECT_EQ(Read(P::BackUpAppFolder(f) + QStringLiteral("Сметы/Пример сметы.txt")),
                  QStringLiteral("Старая версия примера сметы\n").toUtf8());
        shots.Take(&f, QStringLiteral("3-copy-done"));

        QTest::mouseClick(f.lblNext, Qt::LeftButton);
        ASSERT_EQ(P::PageState(f), psShortCuts);
        EXPECT_EQ(CheckedCaptions(*f.tvShortCuts), "Сметы | Справка.txt | Шаблоны");
        shots.Take(&f, QStringLiteral("4-shortcuts"));

        QTest::mouseClick(f.lblNext, Qt::LeftButton);
        ASSERT_EQ(P::PageState(f), psConnections);
        // Named by the two linkname.txt files (one with a byte-order mark, one in the
        // Windows code page) and by the file's own name.
        EXPECT_EQ(DesktopEntries(sandbox),
                  "Примеры смет.desktop | Справка.txt.desktop | Шаблоны актов.desktop");
        EXPECT_EQ(CheckedCaptions(*f.tvShortCuts),
                  (DocSiteHost + QStringLiteral(" | Сметы | Шаблоны")).toStdString());
        EXPECT_EQ(f.tvShortCuts->Nodes().size(), 4) << "the three folders and the site";
        shots.Take(&f, QStringLiteral("5-connections"));

        QTest::mouseClick(f.lblNext, Qt::LeftButton);
        ASSERT_EQ(P::PageState(f), psDone);
        // The client's connection list (windows-1251) holds the two folders and the site.
        const QString connections =
            DecodeText(Read(demo.SettingsFolder + QStringLiteral("Connections.xml")));
        for (const QString &expected :
             {QStringLiteral("Address=\"%1Сметы\"").arg(demo.DocumentsFolder),
              QStringLiteral("Address=\"%1Шаблоны\"").arg(demo.DocumentsFolder),
              QStringLiteral("Caption=\"%1\"").arg(DocSiteHost)})
            EXPECT_TRUE(connections.contains(expected)) << connections.toStdString();
        shots.Take(&f, QStringLiteral("6-done"));

        // The folder dialog the form owns, on a folder without the client.
        f.FWOpenDirectory1->SetStartDir(demo.ProgramFolder);
        answerer.SetDialogHandler([&](QWidget *dialog) {
            shots.Take(dialog, QStringLiteral("8-folder-dialog"));
            dialog->close();
        });
        EXPECT_FALSE(f.FWOpenDirectory1->Execute());
    }
    {
        // Cancelled on the shortcuts page, on a fresh copy of the same world: no
        // shortcut is made, the connections are still offered.
        TSandbox fresh;
        const TDemoSandbox again = MakeDemo(fresh);
        seams.ProgramFolder = again.ProgramFolder;
        TfrmEasySetup f(seams);
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        QTest::mouseClick(f.lblNext, Qt::LeftButton);
        QTest::mouseClick(f.lblNext, Qt::LeftButton);
        QTest::mouseClick(f.lblCancel, Qt::LeftButton);
        ASSERT_EQ(P::PageState(f), psConnections);
        EXPECT_EQ(DesktopEntries(fresh), "");
        QTest::mouseClick(f.lblNext, Qt::LeftButton);
        shots.Take(&f, QStringLiteral("7-cancelled"));
    }
    EXPECT_EQ(shots.Names().size(), 8);
    EXPECT_EQ(answerer.UnexpectedCount(), 0);
}
