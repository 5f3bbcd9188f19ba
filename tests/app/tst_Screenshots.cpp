// Renders every page of the wizard to PNG files, so the window can be looked at without
// a display. scripts/screenshots runs this test with QX_SCREENSHOT_DIR set to the
// folder to fill; otherwise the pictures go to a temporary folder and are only checked.

#include "ClientSandbox.h"
#include "EasySetupProbe.h"
#include "FWOpenDirectory.h"
#include "FormControls.h"
#include "MessageBoxAnswerer.h"
#include "Sandbox.h"
#include "dlgEasySetup.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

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

} // namespace

TEST(Screenshots, EveryPage)
{
    QTemporaryDir temporary;
    QString folder = qEnvironmentVariable("QX_SCREENSHOT_DIR");
    if (folder.isEmpty())
        folder = temporary.path();
    ASSERT_TRUE(QDir().mkpath(folder));
    TShots shots(folder);

    TSandbox sandbox;
    InstallClient(sandbox);
    const QString program = sandbox.MakeDir(QStringLiteral("program"));
    sandbox.MakeDir(program + QStringLiteral("/QuorixData/Client"));
    sandbox.MakeDir(program + QStringLiteral("/QuorixData/Ворно-Велта/Сметы"));
    TEasySetupSeams seams;
    seams.ProgramFolder = program;

    TMessageBoxAnswerer answerer({QMessageBox::Yes});
    {
        TfrmEasySetup f(seams);
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        shots.Take(&f, QStringLiteral("1-hello"));
        bool copying = false;
        f.SetProcessMessagesHook([&] {
            if (!copying && P::StartInstall(f)) {
                copying = true;
                shots.Take(&f, QStringLiteral("2-copying"));
            }
        });
        QTest::mouseClick(f.lblNext, Qt::LeftButton);
        EXPECT_TRUE(copying);
        shots.Take(&f, QStringLiteral("3-copy-done"));
        QTest::mouseClick(f.lblNext, Qt::LeftButton);
        shots.Take(&f, QStringLiteral("4-shortcuts"));
        QTest::mouseClick(f.lblNext, Qt::LeftButton);
        shots.Take(&f, QStringLiteral("5-connections"));
        QTest::mouseClick(f.lblNext, Qt::LeftButton);
        ASSERT_EQ(P::PageState(f), psDone);
        shots.Take(&f, QStringLiteral("6-done"));

        // The folder dialog the form owns, on a folder without the client.
        f.FWOpenDirectory1->SetStartDir(program);
        answerer.SetDialogHandler([&](QWidget *dialog) {
            shots.Take(dialog, QStringLiteral("8-folder-dialog"));
            dialog->close();
        });
        EXPECT_FALSE(f.FWOpenDirectory1->Execute());
    }
    {
        // Cancelled on the shortcuts page.
        TfrmEasySetup f(seams);
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        QTest::mouseClick(f.lblNext, Qt::LeftButton);
        QTest::mouseClick(f.lblNext, Qt::LeftButton);
        QTest::mouseClick(f.lblCancel, Qt::LeftButton);
        ASSERT_EQ(P::PageState(f), psConnections);
        QTest::mouseClick(f.lblNext, Qt::LeftButton);
        shots.Take(&f, QStringLiteral("7-cancelled"));
    }
    EXPECT_EQ(shots.Names().size(), 8);
    EXPECT_EQ(answerer.UnexpectedCount(), 0);
}
