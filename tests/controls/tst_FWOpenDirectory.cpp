// The folder-browse component over our own folder dialog: defaults, flags, the callback
// points (start, selection change with the OK decision, invalid name) and the result.

#include "FWOpenDirectory.h"
#include "MessageBoxAnswerer.h"

#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

// Gives each test a fresh temporary tree with good/sub and bad. root is the cleaned path, so
// comparisons with paths the dialog reports match.
class FWOpenDirectory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = QDir::cleanPath(dir.path());
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/good/sub")));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/bad")));
    }

    // Runs Execute with handler acting on the open dialog.
    bool Run(TFWOpenDirectory &component, std::function<void(TFWBrowseFolderDialog *)> act)
    {
        // While Execute runs the modal dialog, the answerer passes the open window to the handler.
        // The handler checks it is the component's dialog, runs act on it, and closes it if act
        // left it open, so Execute returns.
        TMessageBoxAnswerer answerer;
        bool seen = false;
        answerer.SetDialogHandler([&](QWidget *w) {
            auto *dialog = qobject_cast<TFWBrowseFolderDialog *>(w);
            seen = dialog != nullptr;
            if (dialog) {
                EXPECT_EQ(component.Dialog(), dialog);
                act(dialog);
            }
            if (w->isVisible())
                w->close();
        });
        const bool result = component.Execute();
        // Fails the test if no browse dialog ever appeared during Execute.
        EXPECT_TRUE(seen);
        return result;
    }

    QTemporaryDir dir;
    QString root;
};

TEST_F(FWOpenDirectory, Defaults)
{
    QWidget owner;
    TFWOpenDirectory c(&owner);
    EXPECT_EQ(c.Style(), TFWOpenDirStyles {odsUseNewUI});
    EXPECT_EQ(c.Flags(c.Style()), 0x0050u);
    EXPECT_EQ(c.StartDir(), QStringLiteral("/"));
    EXPECT_EQ(c.Title(), QStringLiteral("Browse For Folder"));
    EXPECT_EQ(c.StatusText(), QStringLiteral("Specify the directory:"));
    EXPECT_TRUE(c.ShowScreenCenter());
    EXPECT_FALSE(c.EditReadOnly());
    EXPECT_TRUE(c.DirName().isEmpty());
    EXPECT_TRUE(c.RootDir().isEmpty());

    // Expected value of each style's single flag, indexed by enumerator value from 0 up to
    // FWOpenDirStyleCount.
    const quint32 flags[] = {0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040,
                             0x0080, 0x1000, 0x2000, 0x4000, 0x8000, 0x0050};
    for (int i = 0; i < FWOpenDirStyleCount; ++i)
        EXPECT_EQ(c.StyleFlag(TFWOpenDirStyle(i)), flags[i]) << i;
    // Flags on a set combines the single-style values; the empty set yields zero.
    EXPECT_EQ(c.Flags({odsStatusText, odsValidate, odsBrowseIncludeFiles}), 0x4024u);
    EXPECT_EQ(c.Flags({}), 0u);
}

TEST_F(FWOpenDirectory, CancelledGivesFalseAndNoFolder)
{
    TFWOpenDirectory c;
    c.SetStartDir(root + QStringLiteral("/good"));
    // A previous result does not survive a cancelled dialog.
    EXPECT_TRUE(Run(c, [](TFWBrowseFolderDialog *d) { d->Accept(); }));
    EXPECT_EQ(c.DirName(), root + QStringLiteral("/good/"));
    // A rejected dialog returns false and clears DirName, even though the earlier run had set it.
    EXPECT_FALSE(Run(c, [](TFWBrowseFolderDialog *d) { d->reject(); }));
    EXPECT_TRUE(c.DirName().isEmpty());
}

TEST_F(FWOpenDirectory, CallbackPointsAndTheOkDecision)
{
    TFWOpenDirectory c;
    c.SetStyle({odsUseNewUI, odsStatusText});
    c.SetStartDir(root + QStringLiteral("/bad"));
    c.SetTitle(QStringLiteral("Выбор папки"));
    c.SetStatusText(QStringLiteral("Укажите папку:"));
    QStringList asked;
    // Each selection change asks this callback with enable already true. Any path containing
    // "/bad" turns OK off.
    c.SetOnChangeFolder([&](TFWOpenDirectory *sender, const QString &path, bool &enable) {
        EXPECT_EQ(sender, &c);
        EXPECT_TRUE(enable);
        asked.append(path);
        enable = !path.contains(QStringLiteral("/bad"));
    });

    bool okAtStart = true, okOnGood = false, okOnSub = false;
    QString titleSeen, statusAtStart, statusOnGood;
    const bool result = Run(c, [&](TFWBrowseFolderDialog *d) {
        titleSeen = d->windowTitle();
        okAtStart = d->IsOKEnabled();
        statusAtStart = d->StatusText();
        EXPECT_TRUE(d->IsStatusLineShown());
        EXPECT_EQ(d->Selection(), root + QStringLiteral("/bad"));
        // With OK disabled, Accept has no effect and the dialog stays visible.
        d->Accept(); // refused: OK is disabled
        EXPECT_TRUE(d->isVisible());
        // SetSelection returns true when the folder is selectable. Each change consults the
        // callback again, and the status line then shows the selected path with a trailing "/".
        EXPECT_TRUE(d->SetSelection(root + QStringLiteral("/good")));
        okOnGood = d->IsOKEnabled();
        statusOnGood = d->StatusText();
        EXPECT_TRUE(d->SetSelection(root + QStringLiteral("/good/sub")));
        okOnSub = d->IsOKEnabled();
        EXPECT_TRUE(d->SetSelection(root + QStringLiteral("/bad")));
        EXPECT_FALSE(d->IsOKEnabled());
        EXPECT_TRUE(d->SetSelection(root + QStringLiteral("/good/sub")));
        d->Accept();
    });
    EXPECT_TRUE(result);
    EXPECT_EQ(titleSeen, QStringLiteral("Выбор папки"));
    EXPECT_FALSE(okAtStart);
    EXPECT_TRUE(okOnGood);
    EXPECT_TRUE(okOnSub);
    EXPECT_EQ(statusOnGood, root + QStringLiteral("/good/"));
    EXPECT_EQ(c.DirName(), root + QStringLiteral("/good/sub/"));
    // The start folder is offered as given, selected folders with a trailing "/".
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_TRUE(asked.contains(root + QStringLiteral("/bad")));
    EXPECT_TRUE(asked.contains(root + QStringLiteral("/good/")));
    EXPECT_TRUE(asked.contains(root + QStringLiteral("/good/sub/")));
}

TEST_F(FWOpenDirectory, TypedNames)
{
    TFWOpenDirectory c;
    c.SetStyle({odsUseNewUI, odsValidate, odsStatusText});
    c.SetStartDir(root + QStringLiteral("/good"));
    QString statusAfterInvalid;
    bool okAfterInvalid = true;
    const bool result = Run(c, [&](TFWBrowseFolderDialog *d) {
        ASSERT_NE(d->EditBox(), nullptr);
        // With odsValidate the edit box starts with the start folder's last path component.
        EXPECT_EQ(d->EditBox()->text(), QStringLiteral("good"));
        d->EditBox()->setText(QStringLiteral("no such folder"));
        // setText clears QLineEdit's modified flag, so it is set again to make the text count as
        // typed input.
        d->EditBox()->setModified(true);
        // An unknown name keeps the dialog open, turns OK off and puts the fixed message in the
        // status line.
        d->Accept();
        EXPECT_TRUE(d->isVisible());
        okAfterInvalid = d->IsOKEnabled();
        statusAfterInvalid = d->StatusText();
        // A folder typed beside the selected one is taken.
        d->EnableOK(true);
        d->EditBox()->setText(QStringLiteral("bad"));
        d->EditBox()->setModified(true);
        d->Accept();
    });
    EXPECT_TRUE(result);
    EXPECT_FALSE(okAfterInvalid);
    EXPECT_EQ(statusAfterInvalid, QStringLiteral("The name entered was not valid."));
    EXPECT_EQ(c.DirName(), root + QStringLiteral("/bad/"));
}

TEST_F(FWOpenDirectory, ReadOnlyEditBoxRootAndCentring)
{
    TFWOpenDirectory c;
    c.SetEditReadOnly(true);
    c.SetRootDir(root + QStringLiteral("/good"));
    c.SetStartDir(root + QStringLiteral("/good/sub"));
    const bool result = Run(c, [&](TFWBrowseFolderDialog *d) {
        ASSERT_NE(d->EditBox(), nullptr);
        // With EditReadOnly the edit box exists but is disabled.
        EXPECT_FALSE(d->EditBox()->isEnabled());
        EXPECT_EQ(d->RootFolder(), root + QStringLiteral("/good"));
        // Folders outside the root cannot be selected.
        EXPECT_FALSE(d->SetSelection(root + QStringLiteral("/bad")));
        EXPECT_EQ(d->Selection(), root + QStringLiteral("/good/sub"));
        const QRect screen = d->screen()->geometry();
        const QRect frame = d->frameGeometry();
        // The frame must be centred on its screen, using integer halves of the leftover width and
        // height.
        EXPECT_EQ(frame.x(), screen.x() + (screen.width() - frame.width()) / 2);
        EXPECT_EQ(frame.y(), screen.y() + (screen.height() - frame.height()) / 2);
        d->Accept();
    });
    EXPECT_TRUE(result);
    EXPECT_EQ(c.DirName(), root + QStringLiteral("/good/sub/"));

    // A root that does not exist leaves the whole file system browsable.
    c.SetRootDir(root + QStringLiteral("/missing"));
    c.SetStartDir(root + QStringLiteral("/bad"));
    EXPECT_TRUE(Run(c, [&](TFWBrowseFolderDialog *d) {
        // A root that does not exist falls back to "/", so the start folder outside the old root
        // is reachable.
        EXPECT_EQ(d->RootFolder(), QStringLiteral("/"));
        d->Accept();
    }));
    EXPECT_EQ(c.DirName(), root + QStringLiteral("/bad/"));
}
