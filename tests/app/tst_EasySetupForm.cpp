// The wizard window driven as a user drives it: clicks on its image buttons, its close
// box and the answers to its message boxes, on the offscreen platform.

#include "ClientSandbox.h"
#include "Common.Exceptions.h"
#include "EasySetupProbe.h"
#include "FWOpenDirectory.h"
#include "FormControls.h"
#include "MessageBoxAnswerer.h"
#include "NamedMutex.h"
#include "Sandbox.h"
#include "VVCheckedTreeView.h"
#include "Vv.DocSite.h"
#include "dlgEasySetup.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>

using P = TEasySetupProbe;

namespace {

// Thrown by the test's replacement of the process termination.
struct TProcessEnded
{
    // Carries the code handed to the termination seam, so a test that catches the throw can check
    // that the program ends with exit code 0.
    int ExitCode;
};

// The question that Cancel and the close box ask on the copy and shortcuts pages.
// CloseWizardQuestion is asked on the greeting and connections pages, and the final page asks
// nothing.
const QString CancelUpdateQuestion = QStringLiteral("Отменить процесс экспресс обновления?");
const QString CloseWizardQuestion = QStringLiteral("Закрыть утилиту экспресс обновления?");
// The caption shared by both questions. Each captured box is checked against it together with its
// text.
const QString QuitCaption = QStringLiteral("Завершение программы");

// Holds the client's named mutex from another process (flock(1)) while alive.
class TClientProcess
{
public:
    // flock -n gives up at once if the lock is already held instead of waiting for it. Only once
    // flock holds the lock does it run the command, whose echo reports success and whose exec cat
    // keeps the process, and so the lock, alive until its standard input closes.
    TClientProcess()
    {
        FProcess.start(QStringLiteral("flock"),
                       {QStringLiteral("-n"), PlatformNamedMutexPath(TfrmEasySetup::MutexName),
                        QStringLiteral("-c"), QStringLiteral("echo locked; exec cat")});
        // True only if the process started, wrote something within five seconds and that output
        // begins with "locked". The marker is printed only after the lock was taken, so a refused
        // lock leaves this false.
        FStarted = FProcess.waitForStarted(5000) && FProcess.waitForReadyRead(5000)
            && FProcess.readAll().startsWith("locked");
    }
    // Closing standard input lets cat see end of input and exit, which frees the lock. A kill
    // follows only if it has not ended within five seconds, and the second wait reaps the process
    // so the lock is gone before the next test.
    ~TClientProcess()
    {
        FProcess.closeWriteChannel();
        if (!FProcess.waitForFinished(5000))
            FProcess.kill();
        FProcess.waitForFinished(5000);
    }
    bool Started() const { return FStarted; }

private:
    QProcess FProcess;
    bool FStarted = false;
};

// Looks among all top-level widgets for a visible wizard form. The client-running test uses it to
// prove that no window appeared before the program was ended.
bool AnyWizardWindowShown()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<TfrmEasySetup *>(w) && w->isVisible())
            return true;
    }
    return false;
}

// Everything a page change or a cancel could alter, as readable lines.
QStringList Snapshot(const TfrmEasySetup &f)
{
    // The fields read through the probe come first, then visibility, captions, colours and the
    // tree's node count. Two equal snapshots mean a click or close changed nothing a user or the
    // wizard's state could tell apart.
    QStringList s;
    s << QStringLiteral("page=%1").arg(P::PageState(f))
      << QStringLiteral("closeStatus=%1").arg(P::CloseStatus(f))
      << QStringLiteral("startInstall=%1").arg(P::StartInstall(f))
      << QStringLiteral("breakInstall=%1").arg(P::BreakInstall(f))
      << QStringLiteral("window=%1").arg(f.isVisible());
    // Uses isVisibleTo against the form, so each part's own state is recorded whether or not the
    // form itself is still shown. The form's own visibility is recorded separately as window=.
    const QList<QWidget *> parts {f.memInfo,           f.memStatus,   f.lblStatus,    f.pbStatus,
                                  f.pbCurrentProgress, f.tvShortCuts, f.lblShortCuts, f.lblFinish};
    for (QWidget *w : parts)
        s << w->objectName()
                + (w->isVisibleTo(&f) ? QStringLiteral("=shown") : QStringLiteral("=hidden"));
    // Colours are recorded by name, so a caption turning grey (DisabledCaptionColor) or back
    // counts as a change.
    s << QStringLiteral("next=") + f.lblNext->text()
      << QStringLiteral("shortcuts=") + f.lblShortCuts->text()
      << QStringLiteral("finish=") + f.lblFinish->text()
      << QStringLiteral("status=") + f.lblStatus->text()
      << QStringLiteral("nextColor=") + f.lblNext->palette().color(QPalette::WindowText).name()
      << QStringLiteral("cancelColor=") + f.lblCancel->palette().color(QPalette::WindowText).name()
      << QStringLiteral("nodes=%1").arg(f.tvShortCuts->topLevelItemCount());
    return s;
}

// Converts the label's pixmap to an image, so two pictures compare by pixels rather than by
// object.
QImage Picture(const QLabel *image)
{
    return image->pixmap().toImage();
}

} // namespace

class EasySetupForm : public ::testing::Test
{
protected:
    // An ASSERT failing in SetUp skips the test body, so no form is made without a valid sandbox.
    void SetUp() override
    {
        ASSERT_TRUE(sandbox.IsValid());
        programFolder = sandbox.MakeDir(QStringLiteral("program"));
        // The page flow is walked with an installed client (and an empty package).
        sandbox.MakeDir(QStringLiteral("program/QuorixData"));
        InstallClient(sandbox);
    }

    // The seams point the form at the sandbox program folder and replace process termination with
    // a throw. A form that tries to end the program therefore unwinds out of its constructor
    // instead of ending the test run. Pass show=false to catch that throw before anything is
    // shown. EXPECT is used here because ASSERT cannot return a value.
    std::unique_ptr<TfrmEasySetup> MakeForm(bool show = true)
    {
        TEasySetupSeams seams;
        seams.ProgramFolder = programFolder;
        seams.TerminateProcess = [](int code) { throw TProcessEnded {code}; };
        auto form = std::make_unique<TfrmEasySetup>(seams);
        if (show) {
            form->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        }
        return form;
    }

    // toLatin1 keeps only Latin-1 characters, so settings written through this must stay within
    // that range; all of them here are ASCII.
    void WriteSettings(const QString &text)
    {
        sandbox.WriteFile(programFolder + QStringLiteral("/settings.ini"), text.toLatin1());
    }

    static void ClickNext(TfrmEasySetup &f) { QTest::mouseClick(f.lblNext, Qt::LeftButton); }
    static void ClickCancel(TfrmEasySetup &f) { QTest::mouseClick(f.lblCancel, Qt::LeftButton); }

    // Clicks Next on the greeting page and runs act once while the copy phase runs;
    // false when the copy phase never gave it the chance.
    static bool NextActingDuringCopy(TfrmEasySetup &f, const std::function<void()> &act)
    {
        // The hook is called many times during the copy phase. The acted flag limits act to one
        // run, and the StartInstall check keeps it out of calls made outside the copy phase.
        bool acted = false;
        f.SetProcessMessagesHook([&f, &acted, &act] {
            if (acted || !P::StartInstall(f))
                return;
            acted = true;
            act();
        });
        // The copy phase runs inside this click, so by the time it returns the hook has had every
        // chance it will get.
        ClickNext(f);
        // The hook captures this function's locals by reference, so it must be cleared before they
        // go out of scope.
        f.SetProcessMessagesHook({});
        return acted;
    }

    static void AdvanceTo(TfrmEasySetup &f, TPageState page)
    {
        // Relies on the page states being ordered. From the greeting, psConnections takes three
        // clicks: greeting to copy, copy to shortcuts, shortcuts to connections. The bound of six
        // stops a wizard that no longer advances, and the ASSERT then reports the page it stuck
        // on.
        for (int i = 0; i < 6 && P::PageState(f) < page; ++i)
            ClickNext(f);
        ASSERT_EQ(P::PageState(f), page);
    }

    // The copy page once the copy phase has ended, however it ended: the wizard waits
    // for Next with the progress hidden and Next in its usual colour; the status says
    // whether the copy ended or an error ended the update.
    static void ExpectCopyPageCompleted(const TfrmEasySetup &f, bool endedByError = false)
    {
        // StartInstall false means the copy phase is over, whether it finished or was broken off.
        EXPECT_EQ(P::PageState(f), psCopyData);
        EXPECT_FALSE(P::StartInstall(f));
        EXPECT_FALSE(f.pbStatus->isVisible());
        EXPECT_EQ(
            f.lblStatus->text(),
            endedByError
                ? QStringLiteral("Экспресс установка прервана из-за ошибки. Для завершения "
                                 "нажмите кнопку \"Готово\"")
                : QStringLiteral("Копирование завершено. Для продолжения нажмите \"Далее>\""));
        // Next's caption is back in the application palette's colour, not the DisabledCaptionColor
        // it shows while the copy runs.
        EXPECT_EQ(f.lblNext->palette().color(QPalette::WindowText),
                  QApplication::palette().color(QPalette::WindowText));
    }

    TSandbox sandbox;
    QString programFolder;
};

TEST_F(EasySetupForm, WindowAsDesigned)
{
    auto f = MakeForm();
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Quorix"));
    EXPECT_EQ(f->size(), QSize(694, 497));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(f->minimumSize(), f->maximumSize());

    struct Part
    {
        QWidget *widget;
        QRect geometry;
        bool shown;
    };
    const QList<Part> parts {
        {f->Image4, QRect(296, 424, 77, 25), false},
        {f->Image5, QRect(376, 424, 77, 25), false},
        {f->Image1, QRect(0, 0, 694, 497), true},
        {f->Image2, QRect(602, 462, 77, 25), true},
        {f->Image3, QRect(377, 462, 77, 25), true},
        {f->memInfo, QRect(200, 122, 468, 290), true},
        {f->pbStatus, QRect(200, 401, 468, 17), false},
        {f->lblStatus, QRect(200, 382, 468, 13), false},
        {f->memStatus, QRect(200, 122, 468, 254), false},
        {f->tvShortCuts, QRect(200, 147, 468, 292), false},
        {f->pbCurrentProgress, QRect(200, 424, 468, 17), false},
    };
    // Visibility is taken relative to the form, so it shows the designed state of each part even
    // before layout settles.
    for (const Part &part : parts) {
        EXPECT_EQ(part.widget->geometry(), part.geometry)
            << part.widget->objectName().toStdString();
        EXPECT_EQ(part.widget->isVisibleTo(f.get()), part.shown)
            << part.widget->objectName().toStdString();
    }
    const QList<std::pair<QLabel *, QPoint>> labels {
        {f->Label1, {200, 72}},     {f->Label2, {200, 91}},        {f->lblNext, {394, 468}},
        {f->lblCancel, {621, 468}}, {f->lblShortCuts, {200, 128}}, {f->lblFinish, {200, 152}},
    };
    for (const auto &[label, pos] : labels)
        EXPECT_EQ(label->pos(), pos) << label->objectName().toStdString();
    EXPECT_EQ(f->Label2->text(),
              QStringLiteral("Экспресс обновление программного комплекса ВОРНО - Велта 6"));
    EXPECT_EQ(f->lblNext->text(), QStringLiteral("Далее >"));
    EXPECT_EQ(f->lblCancel->text(), QStringLiteral("Отмена"));
    EXPECT_EQ(f->tvShortCuts->indentation(), 19);
    EXPECT_TRUE(f->tvShortCuts->CheckBox());
    EXPECT_EQ(f->lblCancel->palette().color(QPalette::WindowText),
              QApplication::palette().color(QPalette::WindowText));
    // The grey used for captions of buttons that cannot be pressed. Tests below compare captions
    // against this colour.
    EXPECT_EQ(TfrmEasySetup::DisabledCaptionColor, QColor(96, 104, 112));

    // The captions lie over their button pictures, the pictures over the background.
    EXPECT_EQ(f->childAt(400, 472), f->lblNext);
    EXPECT_EQ(f->childAt(380, 464), f->Image3);
    EXPECT_EQ(f->childAt(5, 5), f->Image1);
    EXPECT_FALSE(Picture(f->Image1).isNull());
    // Image4 holds the released picture and Image5 the pressed one. The Next button's picture,
    // Image3, starts out as the released picture.
    EXPECT_EQ(Picture(f->Image3), Picture(f->Image4));
    EXPECT_NE(Picture(f->Image4), Picture(f->Image5));

    const QStringList lines = f->memInfo->toPlainText().split(u'\n');
    ASSERT_EQ(lines.size(), 20);
    EXPECT_EQ(lines[1],
              QStringLiteral(
                  "Данное приложение выполнит обновление файлов программного комплекса ВОРНО "));
    EXPECT_EQ(lines[2], QStringLiteral("Велта."));
    EXPECT_EQ(lines[4],
              QStringLiteral(
                  "Все измененные файлы будут сохранены в резервных копиях во избежании потери "));
    EXPECT_EQ(lines[5], QStringLiteral("информации."));
    EXPECT_EQ(lines[11], QString(52, u'='));
    EXPECT_EQ(lines[17], QStringLiteral("Для начала установки нажмите кнопку \"Далее >\""));
    EXPECT_EQ(lines[19], QStringLiteral("Для отмены установки нажмите кнопку \"Отмена\""));
    for (int i : {0, 3, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 18})
        EXPECT_TRUE(lines[i].isEmpty()) << i;
}

TEST_F(EasySetupForm, ClientRunningEndsTheProgramBeforeAnyWindow)
{
    // The lock must be held by another process, as it would be by a running client. A lock held
    // within this process would not look like a running client.
    TClientProcess client;
    ASSERT_TRUE(client.Started()) << "flock(1) could not hold the client's lock";
    // Confirms the form's check can see the held lock, so a failure below is not caused by the
    // lock itself.
    ASSERT_TRUE(PlatformNamedMutexExists(TfrmEasySetup::MutexName));

    // One Ok answer is queued for the single warning the form is expected to show.
    TMessageBoxAnswerer answerer({QMessageBox::Ok});
    int exitCode = -1;
    try {
        // The termination seam throws, so construction never finishes and the form is never shown.
        auto f = MakeForm(false);
        ADD_FAILURE() << "the form was created although the client runs";
    } catch (const TProcessEnded &ended) {
        exitCode = ended.ExitCode;
    }
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(AnyWizardWindowShown());
    // Exactly one box: the warning. It comes before termination, and nothing more is asked.
    ASSERT_EQ(answerer.Boxes().size(), 1);
    const auto &box = answerer.Boxes().first();
    EXPECT_EQ(box.Text,
              QStringLiteral(
                  "Для установки обновления , необходимо завершить работу клиента Ворно Велты."));
    EXPECT_EQ(box.Caption, QStringLiteral("Внимание !!!"));
    EXPECT_EQ(box.Icon, QMessageBox::Warning);
    EXPECT_EQ(box.ButtonTexts, QStringList {QStringLiteral("OK")});
    EXPECT_FALSE(box.Unexpected);
}

// Here the termination seam returns instead of throwing. The constructor must then stop on its
// own: it is called once, creation is marked stopped, no lists are built, and the half-made form
// must still be destroyed cleanly when the block ends.
TEST_F(EasySetupForm, ClientRunningStopsCreationWhenTerminationReturns)
{
    TClientProcess client;
    ASSERT_TRUE(client.Started());
    TMessageBoxAnswerer answerer({QMessageBox::Ok});
    TEasySetupSeams seams;
    seams.ProgramFolder = programFolder;
    int calls = 0;
    seams.TerminateProcess = [&calls](int) { ++calls; };
    {
        TfrmEasySetup f(seams);
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(P::CreationStopped(f));
        EXPECT_FALSE(P::ListsExist(f));
    }
    EXPECT_EQ(answerer.Boxes().size(), 1);
}

TEST_F(EasySetupForm, ClientRunningEndsTheRealProcessWithExitCodeZero)
{
    // A separate process running this very test up to the statement: the program's own
    // termination ends it with exit code 0 as soon as the warning is dismissed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child ends without cleaning up, so its own sandbox must lie inside this one
    // (the sandbox's temporary folder is the child's too) to go when this one goes.
    ASSERT_TRUE(QDir::tempPath().startsWith(sandbox.Root() + u'/'));
    // Counts the sandbox folders in the shared temporary folder. The child's sandbox is left
    // there, because the child exits without cleanup.
    const auto childSandboxes = [this] {
        return QDir(sandbox.TempDir())
            .entryList({QStringLiteral("qx-sandbox-*")}, QDir::Dirs | QDir::Hidden);
    };
    const QStringList before = childSandboxes();
    // Exit codes 5, 6 and 7 tell the failures apart in the child: the lock was not taken, nothing
    // ended the run within twenty seconds, or the constructor returned. Only the form's own
    // termination after the dismissed warning gives 0.
    EXPECT_EXIT(
        {
            TClientProcess client;
            if (!client.Started())
                std::_Exit(5);
            TMessageBoxAnswerer answerer({QMessageBox::Ok});
            QTimer::singleShot(20000, [] { std::_Exit(6); });
            TEasySetupSeams seams;
            seams.ProgramFolder = programFolder;
            TfrmEasySetup f(seams);
            f.show();
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(0), "");
    // One more sandbox folder proves the child really ran the fixture's setup before the form
    // ended it.
    EXPECT_EQ(childSandboxes().size(), before.size() + 1);
}

TEST_F(EasySetupForm, WithoutTheClientTheFormIsCreated)
{
    // A named mutex of another program is held, to show that only the client's mutex stops the
    // wizard.
    TNamedMutexHolder ownLock(QStringLiteral("some_other_program"));
    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    EXPECT_FALSE(P::CreationStopped(*f));
    EXPECT_TRUE(P::ListsExist(*f));
    EXPECT_EQ(P::PageState(*f), psHello);
    EXPECT_TRUE(answerer.Boxes().isEmpty());
}

TEST_F(EasySetupForm, NextWalksEveryPageToTheEnd)
{
    TMessageBoxAnswerer answerer;
    auto f = MakeForm();

    // The copy phase runs and ends inside this one click, with an empty package.
    ClickNext(*f);
    ExpectCopyPageCompleted(*f);
    EXPECT_FALSE(f->memInfo->isVisible());
    EXPECT_TRUE(f->memStatus->isVisible());
    EXPECT_FALSE(f->pbCurrentProgress->isVisible());

    ClickNext(*f);
    EXPECT_EQ(P::PageState(*f), psShortCuts);
    EXPECT_TRUE(f->tvShortCuts->isVisible());
    EXPECT_TRUE(f->lblShortCuts->isVisible());
    EXPECT_FALSE(f->memStatus->isVisible());
    EXPECT_FALSE(f->lblStatus->isVisible());
    EXPECT_EQ(f->lblShortCuts->text(),
              QStringLiteral("Выберите файл или папку на которые вы хотели бы создать ярлык:"));

    ClickNext(*f);
    EXPECT_EQ(P::PageState(*f), psConnections);
    EXPECT_TRUE(f->tvShortCuts->isVisible());
    EXPECT_EQ(f->lblShortCuts->text(),
              QStringLiteral("Выберите папки которые необходимо подключить к Ворно Велте:"));
    // With no settings written, the connections page lists a single node for the document site,
    // and it is unchecked.
    ASSERT_EQ(f->tvShortCuts->topLevelItemCount(), 1);
    QTreeWidgetItem *site = f->tvShortCuts->topLevelItem(0);
    EXPECT_EQ(site->text(0), DocSiteHost);
    EXPECT_FALSE(f->tvShortCuts->GetChecked(site));

    ClickNext(*f);
    EXPECT_EQ(P::PageState(*f), psDone);
    EXPECT_FALSE(f->tvShortCuts->isVisible());
    EXPECT_FALSE(f->lblShortCuts->isVisible());
    EXPECT_TRUE(f->lblFinish->isVisible());
    EXPECT_EQ(
        f->lblFinish->text(),
        QStringLiteral("Экспресс установка завершена. Для завершения нажмите кнопку \"Готово\""));
    EXPECT_EQ(f->lblNext->text(), QStringLiteral("Готово"));
    // On the final page Cancel is grey, and Next's caption reads as the finishing button.
    EXPECT_TRUE(P::IsCancelGrey(*f));

    // Done closes the window and sets the close status without asking anything.
    ClickNext(*f);
    EXPECT_EQ(P::PageState(*f), psClose);
    EXPECT_TRUE(P::CloseStatus(*f));
    EXPECT_FALSE(f->isVisible());
    EXPECT_TRUE(answerer.Boxes().isEmpty());
}

TEST_F(EasySetupForm, CancelAnsweredNoChangesNothingOnAnyPage)
{
    struct Case
    {
        TPageState page;
        QString question; // empty: no question at all
    };
    const QList<Case> cases {
        {psHello, CloseWizardQuestion},
        {psCopyData, CancelUpdateQuestion},
        {psShortCuts, CancelUpdateQuestion},
        {psConnections, CloseWizardQuestion},
        {psDone, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.page));
        // Two No answers are queued: one for the Cancel click and one for the close box. The final
        // page needs neither.
        TMessageBoxAnswerer answerer({QMessageBox::No, QMessageBox::No});
        auto f = MakeForm();
        AdvanceTo(*f, c.page);
        const QStringList before = Snapshot(*f);

        ClickCancel(*f);
        EXPECT_EQ(Snapshot(*f), before);
        // The window's close box asks the same and changes nothing either.
        EXPECT_FALSE(f->close());
        EXPECT_EQ(Snapshot(*f), before);

        if (c.question.isEmpty()) {
            EXPECT_TRUE(answerer.Boxes().isEmpty());
            continue;
        }
        ASSERT_EQ(answerer.Boxes().size(), 2);
        for (const auto &box : answerer.Boxes()) {
            EXPECT_EQ(box.Text, c.question);
            EXPECT_EQ(box.Caption, QuitCaption);
            EXPECT_EQ(box.Icon, QMessageBox::Question);
            EXPECT_EQ(box.ButtonTexts, (QStringList {QStringLiteral("Да"), QStringLiteral("Нет")}));
            EXPECT_EQ(box.DefaultButtonText, QStringLiteral("Нет"));
            EXPECT_FALSE(box.Unexpected);
        }
    }
}

TEST_F(EasySetupForm, CancelConfirmed)
{
    struct Case
    {
        TPageState page;
        bool closes;
    };
    // Confirming on the greeting or connections page closes the window. On the copy and shortcuts
    // pages it cancels the run instead and moves on to the connections page.
    const QList<Case> cases {
        {psHello, true}, {psCopyData, false}, {psShortCuts, false}, {psConnections, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.page));
        TMessageBoxAnswerer answerer({QMessageBox::Yes});
        auto f = MakeForm();
        AdvanceTo(*f, c.page);
        ClickCancel(*f);
        ASSERT_EQ(answerer.Boxes().size(), 1);
        if (c.closes) {
            EXPECT_FALSE(f->isVisible());
            EXPECT_TRUE(P::CloseStatus(*f));
            // Closing leaves the page where it was and does not mark the run as broken off.
            EXPECT_EQ(P::PageState(*f), c.page);
            EXPECT_FALSE(P::BreakInstall(*f));
            continue;
        }
        // The run is cancelled: the wizard goes on with the connections page.
        EXPECT_TRUE(f->isVisible());
        EXPECT_TRUE(P::BreakInstall(*f));
        EXPECT_EQ(P::PageState(*f), psConnections);
        EXPECT_FALSE(f->memStatus->isVisible());
        EXPECT_FALSE(f->lblStatus->isVisible());
        EXPECT_TRUE(f->tvShortCuts->isVisible());
        EXPECT_EQ(f->lblFinish->text(),
                  QStringLiteral("Экспресс установка отменена пользователем. Для завершения "
                                 "нажмите кнопку \"Готово\""));
        ClickNext(*f);
        EXPECT_EQ(P::PageState(*f), psDone);
        EXPECT_TRUE(f->lblFinish->isVisible());
    }
}

// The close box behaves like Cancel on this page. Confirming it breaks off the run and jumps to
// the connections page, but the window stays open.
TEST_F(EasySetupForm, CloseBoxConfirmedOnTheCopyPageCancelsTheRunButKeepsTheWindow)
{
    TMessageBoxAnswerer answerer({QMessageBox::Yes});
    auto f = MakeForm();
    AdvanceTo(*f, psCopyData);
    EXPECT_FALSE(f->close());
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(P::PageState(*f), psConnections);
    ASSERT_EQ(answerer.Boxes().size(), 1);
    EXPECT_EQ(answerer.Boxes().first().Text, CancelUpdateQuestion);
}

TEST_F(EasySetupForm, OnTheFinalPageOnlyDoneCloses)
{
    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    AdvanceTo(*f, psDone);
    const QStringList before = Snapshot(*f);
    ClickCancel(*f);
    // Image2 is the Cancel button's picture. Clicking it, like clicking its caption, does nothing
    // on the final page.
    QTest::mouseClick(f->Image2, Qt::LeftButton);
    EXPECT_FALSE(f->close());
    EXPECT_EQ(Snapshot(*f), before);
    // The grey Cancel button does not even look pressed.
    QTest::mousePress(f->lblCancel, Qt::LeftButton);
    // Pressing the grey Cancel leaves its picture as the released one.
    EXPECT_EQ(Picture(f->Image2), Picture(f->Image4));
    QTest::mouseRelease(f->lblCancel, Qt::LeftButton);
    EXPECT_TRUE(answerer.Boxes().isEmpty());

    ClickNext(*f);
    EXPECT_FALSE(f->isVisible());
    EXPECT_TRUE(P::CloseStatus(*f));
}

TEST_F(EasySetupForm, DoubleClickOnNextAdvancesTwoPages)
{
    TMessageBoxAnswerer answerer;
    {
        // As the window system delivers it: press, release, double click, release.
        auto f = MakeForm();
        // The point is taken in form coordinates, so the events go through the window as real
        // input would.
        const QPoint at = f->lblNext->mapTo(f.get(), f->lblNext->rect().center());
        QTest::mouseDClick(f->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        // A double click counts as two clicks: greeting to copy, then copy to shortcuts.
        EXPECT_EQ(P::PageState(*f), psShortCuts);
    }
    {
        // The same events sent to the caption and to the picture directly.
        auto f = MakeForm();
        // Each widget's click followed by a double click advances two pages, so the two widgets
        // together take the wizard from the greeting to the final page.
        for (QWidget *w : {static_cast<QWidget *>(f->lblNext), static_cast<QWidget *>(f->Image3)}) {
            QTest::mouseClick(w, Qt::LeftButton);
            QTest::mouseDClick(w, Qt::LeftButton);
            QTest::mouseRelease(w, Qt::LeftButton);
        }
        EXPECT_EQ(P::PageState(*f), psDone);
    }
    EXPECT_TRUE(answerer.Boxes().isEmpty());
}

TEST_F(EasySetupForm, ButtonsShowThePressedPictureWhileHeld)
{
    TMessageBoxAnswerer answerer({QMessageBox::No});
    auto f = MakeForm();
    const QImage released = Picture(f->Image4);
    const QImage pressed = Picture(f->Image5);

    QTest::mousePress(f->lblNext, Qt::LeftButton);
    EXPECT_EQ(Picture(f->Image3), pressed);
    EXPECT_EQ(Picture(f->Image2), released);
    // Releasing a different button than the one pressed leaves the button held.
    QTest::mouseRelease(f->lblNext, Qt::RightButton);
    EXPECT_EQ(Picture(f->Image3), pressed);
    // Leaving the button before releasing it is no click.
    QTest::mouseRelease(f->lblNext, Qt::LeftButton, Qt::NoModifier, QPoint(-20, -20));
    EXPECT_EQ(Picture(f->Image3), released);
    EXPECT_EQ(P::PageState(*f), psHello);

    // A right-button press does not press a button.
    QTest::mousePress(f->Image2, Qt::RightButton);
    EXPECT_EQ(Picture(f->Image2), released);
    QTest::mousePress(f->lblCancel, Qt::LeftButton);
    EXPECT_EQ(Picture(f->Image2), pressed);
    QTest::mouseRelease(f->lblCancel, Qt::LeftButton);
    EXPECT_EQ(Picture(f->Image2), released);
    // The one box is Cancel's question, which the queued No answers.
    EXPECT_EQ(answerer.Boxes().size(), 1);
}

// While the copy runs, Next is grey. Pressing its caption or picture neither changes the picture
// nor advances the page, and a double click does nothing either.
TEST_F(EasySetupForm, NextWhileTheCopyPhaseRunsChangesNothing)
{
    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    const bool acted = NextActingDuringCopy(*f, [&] {
        const QStringList before = Snapshot(*f);
        const QImage released = Picture(f->Image4);
        QTest::mousePress(f->lblNext, Qt::LeftButton);
        EXPECT_EQ(Picture(f->Image3), released);
        QTest::mouseRelease(f->lblNext, Qt::LeftButton);
        QTest::mousePress(f->Image3, Qt::LeftButton);
        EXPECT_EQ(Picture(f->Image3), released);
        QTest::mouseRelease(f->Image3, Qt::LeftButton);
        QTest::mouseDClick(f->lblNext, Qt::LeftButton);
        EXPECT_EQ(Snapshot(*f), before);
        EXPECT_EQ(f->lblNext->palette().color(QPalette::WindowText),
                  TfrmEasySetup::DisabledCaptionColor);
    });
    EXPECT_TRUE(acted);
    EXPECT_EQ(P::PageState(*f), psCopyData);
    EXPECT_FALSE(P::StartInstall(*f));
    EXPECT_TRUE(answerer.Boxes().isEmpty());
}

TEST_F(EasySetupForm, CancelConfirmedWhileCopyingClosesWhenTheCopyPhaseEnds)
{
    TMessageBoxAnswerer answerer({QMessageBox::Yes});
    auto f = MakeForm();
    // Cancel is confirmed while the copy is still running. The break is only recorded at this
    // point; the page change waits for the copy phase to end.
    const bool acted = NextActingDuringCopy(*f, [&] {
        ClickCancel(*f);
        // The page change of the cancel is refused while the copy runs.
        EXPECT_EQ(P::PageState(*f), psCopyData);
        EXPECT_TRUE(P::BreakInstall(*f));
        EXPECT_TRUE(f->isVisible());
    });
    EXPECT_TRUE(acted);
    ASSERT_EQ(answerer.Boxes().size(), 1);
    EXPECT_EQ(answerer.Boxes().first().Text, CancelUpdateQuestion);
    // Once the copy phase ends, the status text reports that data is being restored, and the
    // window then closes.
    EXPECT_TRUE(f->memStatus->toPlainText().contains(
        QStringLiteral("Произвожу процесс восстановления данных.")));
    EXPECT_TRUE(P::CloseStatus(*f));
    EXPECT_FALSE(f->isVisible());
    EXPECT_FALSE(P::StartInstall(*f));
}

TEST_F(EasySetupForm, ErrorInTheCopyPhaseCompletesThePageAndIsShown)
{
    TMessageBoxAnswerer answerer({QMessageBox::Ok});
    auto f = MakeForm();
    // An exception thrown from the hook escapes from inside the copy phase, which handles it like
    // an error of its own and shows it as a Critical box with one OK button.
    EXPECT_TRUE(
        NextActingDuringCopy(*f, [] { throw Exception(QStringLiteral("Отказано в доступе")); }));
    ASSERT_EQ(answerer.Boxes().size(), 1);
    EXPECT_EQ(answerer.Boxes().first().Text, QStringLiteral("Отказано в доступе"));
    EXPECT_EQ(answerer.Boxes().first().Icon, QMessageBox::Critical);
    EXPECT_EQ(answerer.Boxes().first().ButtonTexts, QStringList {QStringLiteral("OK")});
    // The page is completed and says the update ended there: Next leads to the final
    // page, past the shortcuts and the connections.
    ExpectCopyPageCompleted(*f, true);
    ClickNext(*f);
    EXPECT_EQ(P::PageState(*f), psDone);
    EXPECT_EQ(f->lblFinish->text(),
              QStringLiteral("Экспресс установка прервана из-за ошибки. Для завершения нажмите "
                             "кнопку \"Готово\""));
}

TEST_F(EasySetupForm, ShowDialogSwitchesPassPagesOver)
{
    struct Case
    {
        QString settings;
        TPageState afterCopyNext;
        bool treeShown;
    };
    // showdialog=0 in a section skips its page. With both skipped, Next on the copy page leads
    // straight to the final page, and the tree stays hidden.
    const QList<Case> cases {
        {QStringLiteral("[links]\nshowdialog=0\n"), psConnections, true},
        {QStringLiteral("[connections]\nshowdialog=0\n"), psShortCuts, true},
        {QStringLiteral("[links]\nshowdialog=0\n[connections]\nshowdialog=0\n"), psDone, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings.toStdString());
        WriteSettings(c.settings);
        TMessageBoxAnswerer answerer;
        auto f = MakeForm();
        AdvanceTo(*f, psCopyData);
        ClickNext(*f);
        EXPECT_EQ(P::PageState(*f), c.afterCopyNext);
        EXPECT_EQ(f->tvShortCuts->isVisible(), c.treeShown);
        if (c.afterCopyNext == psShortCuts) {
            ClickNext(*f);
            EXPECT_EQ(P::PageState(*f), psDone);
        }
        if (c.afterCopyNext == psConnections) {
            // Passed over the shortcuts page, the connections page has its caption.
            EXPECT_EQ(
                f->lblShortCuts->text(),
                QStringLiteral("Выберите папки которые необходимо подключить к Ворно Велте:"));
            EXPECT_EQ(f->tvShortCuts->topLevelItemCount(), 1);
        }
        EXPECT_TRUE(answerer.Boxes().isEmpty());
    }
}

TEST_F(EasySetupForm, DocumentSiteNodeCheckedFromTheSettings)
{
    struct Case
    {
        QString value;
        bool checked;
    };
    // The site value is compared case-sensitively: only the host in its exact letter case checks
    // the node.
    const QList<Case> cases {{DocSiteHost, true}, {DocSiteHost.toUpper(), false}};
    for (const Case &c : cases) {
        WriteSettings(QStringLiteral("[connections]\nsite=%1\n").arg(c.value));
        TMessageBoxAnswerer answerer;
        auto f = MakeForm();
        AdvanceTo(*f, psConnections);
        ASSERT_EQ(f->tvShortCuts->topLevelItemCount(), 1);
        EXPECT_EQ(f->tvShortCuts->GetChecked(f->tvShortCuts->topLevelItem(0)), c.checked)
            << c.value.toStdString();
    }
}

TEST_F(EasySetupForm, TreeClickTogglesTheClickedNodeOnly)
{
    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    TVVCheckedTreeView *tree = f->tvShortCuts;
    tree->show();
    auto *folder = new QTreeWidgetItem(tree, QStringList {QStringLiteral("Папка")});
    auto *file = new QTreeWidgetItem(folder, QStringList {QStringLiteral("файл.txt")});
    folder->setExpanded(true);
    // Zero-time waiting lets the view lay out the new rows, so visualItemRect returns real
    // geometry.
    QTest::qWait(0);
    const QRect row = tree->visualItemRect(folder);
    QPoint box;
    // Scans the folder row's middle line for the first x where CheckBoxAt reports the folder's
    // box. Two pixels further right lands inside the box rather than on its edge.
    for (int x = row.left(); x < row.right() && box.isNull(); ++x) {
        if (tree->CheckBoxAt(QPoint(x, row.center().y())) == folder)
            box = QPoint(x + 2, row.center().y());
    }
    ASSERT_FALSE(box.isNull());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, box);
    EXPECT_TRUE(tree->GetChecked(folder));
    // Checking the folder leaves its child unchecked.
    EXPECT_FALSE(tree->GetChecked(file));
}

TEST_F(EasySetupForm, FolderHandlerEnablesOkOnlyForAFolderWithTheClient)
{
    // The client's program file in any letter case counts.
    const QString withClient = sandbox.MakeDir(QStringLiteral("Vorno/VornoVelta 6"));
    sandbox.WriteFile(withClient + QStringLiteral("/Client/VVelta.exe"), "MZ");
    const QString upperCase = sandbox.MakeDir(QStringLiteral("upper"));
    sandbox.WriteFile(upperCase + QStringLiteral("/CLIENT/VVELTA.EXE"), "MZ");
    const QString withoutClient = sandbox.MakeDir(QStringLiteral("empty/Client"));
    // A folder named like the client's program file does not count: it must be a file.
    const QString folderNamedLikeIt = sandbox.MakeDir(QStringLiteral("dir/Client/vvelta.exe"));

    TMessageBoxAnswerer answerer;
    auto f = MakeForm();
    struct Case
    {
        QString path;
        bool enabled;
    };
    const QList<Case> cases {
        {withClient, true},
        {withClient + u'/', true},
        {upperCase, true},
        {withoutClient.chopped(QStringLiteral("/Client").size()), false},
        {folderNamedLikeIt.chopped(QStringLiteral("/Client/vvelta.exe").size()), false},
        {sandbox.Path(QStringLiteral("missing")), false},
    };
    for (const Case &c : cases) {
        // enable starts true, so a false result shows that the handler itself cleared it.
        bool enable = true;
        f->FWOpenDirectory1ChangeFolder(f->FWOpenDirectory1, c.path, enable);
        EXPECT_EQ(enable, c.enabled) << c.path.toStdString();
    }

    // Through the dialog: OK follows the handler for every selected folder.
    f->FWOpenDirectory1->SetStartDir(withoutClient.chopped(QStringLiteral("/Client").size()));
    bool okAtStart = true, okOnClient = false;
    answerer.SetDialogHandler([&](QWidget *w) {
        auto *dialog = qobject_cast<TFWBrowseFolderDialog *>(w);
        ASSERT_NE(dialog, nullptr);
        okAtStart = dialog->IsOKEnabled();
        EXPECT_TRUE(dialog->SetSelection(withClient));
        okOnClient = dialog->IsOKEnabled();
        dialog->Accept();
    });
    EXPECT_TRUE(f->FWOpenDirectory1->Execute());
    EXPECT_FALSE(okAtStart);
    EXPECT_TRUE(okOnClient);
    // The chosen folder comes back with a trailing slash.
    EXPECT_EQ(f->FWOpenDirectory1->DirName(), withClient + u'/');
}
