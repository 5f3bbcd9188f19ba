// The wizard's question at start after an update that died midway, both answers.

#include "EasySetupProbe.h"
#include "FormControls.h"
#include "MessageBoxAnswerer.h"
#include "UpdateEngine.h"
#include "UpdateJournal.h"
#include "UpdateReporter.h"
#include "WizardRun.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using P = TEasySetupProbe;

namespace {

// Thrown from the step hook to stop the copy midway, as a crash would; it carries nothing and only
// EXPECT_THROW catches it.
struct TStopped
{
};

// Unreadable files come back as the marker "<missing>", so a failed comparison shows that the file
// was absent rather than matching it to empty contents.
QByteArray Read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

// Every form comes from MakeForm, so any question the wizard asks while starting goes to the
// TMessageBoxAnswerer alive at that moment.
class InterruptedRunQuestion : public TWizardRun
{
protected:
    // An update that died right after replacing the first of its two files.
    void Interrupt()
    {
        // The package in the program folder holds the new contents, and the installed client in
        // the data folder holds the old ones.
        const QString client = program + QStringLiteral("/QuorixData/Client/");
        common = box.DataDir() + QStringLiteral("/Vorno/VornoVelta 6/Client/");
        box.WriteFile(client + QStringLiteral("a.txt"), "new a");
        box.WriteFile(client + QStringLiteral("b.txt"), "new b");
        box.WriteFile(common + QStringLiteral("a.txt"), "old a");
        box.WriteFile(common + QStringLiteral("b.txt"), "old b");
        IUpdateReporter quiet;
        TUpdateEngine engine(quiet, program);
        // The hook throws as soon as one replacement reports Finished, so exactly one of the two
        // files is replaced and the other is never reached.
        engine.StepHook = [](TReplaceStep step, const QString &) {
            if (step == TReplaceStep::Finished)
                throw TStopped();
        };
        // The steps run in this order: detect, name backups, scan, copy. AbandonRun then leaves
        // the journal behind as an interrupted run, and exactly one must be found.
        ASSERT_TRUE(engine.DetectClient());
        engine.NameBackupFolders();
        engine.ScanPackage();
        EXPECT_THROW(engine.CopyFiles(), TStopped);
        engine.AbandonRun();
        ASSERT_EQ(TUpdateJournal::FindInterrupted().size(), 1);
        // The test does not fix which file the engine replaces first, so the file is found by its
        // contents: "new a" in a.txt means a.txt, otherwise b.txt, which the next line checks.
        replaced = Read(common + QStringLiteral("a.txt")) == "new a" ? QStringLiteral("a.txt")
                                                                     : QStringLiteral("b.txt");
        ASSERT_EQ(Read(common + replaced), "new " + replaced.left(1).toUtf8());
    }

    QString common, replaced;
};

TEST_F(InterruptedRunQuestion, YesRollsTheRunBackNoKeepsItsFiles)
{
    // Each pass interrupts a run of its own, because either answer clears the journal, as checked
    // below.
    for (const QMessageBox::StandardButton answer : {QMessageBox::Yes, QMessageBox::No}) {
        SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
        Interrupt();
        TMessageBoxAnswerer answerer({answer});
        auto f = MakeForm();
        ASSERT_EQ(answerer.Boxes().size(), 1);
        const auto &shown = answerer.Boxes().first();
        EXPECT_EQ(shown.Text,
                  QStringLiteral("Предыдущее экспресс обновление было прервано и не завершено.\n"
                                 "Вернуть файлы, измененные им, из резервной копии?\n\n"
                                 "Да - вернуть прежние файлы, Нет - оставить файлы как есть."));
        EXPECT_EQ(shown.Caption, QStringLiteral("Внимание !!!"));
        EXPECT_EQ(shown.Icon, QMessageBox::Question);
        EXPECT_EQ(shown.ButtonTexts, (QStringList {QStringLiteral("Да"), QStringLiteral("Нет")}));
        EXPECT_EQ(shown.DefaultButtonText, QStringLiteral("Да"));

        const QByteArray letter = replaced.left(1).toUtf8();
        // For a.txt, Yes restores the backup, so the file reads "old a"; No keeps the replaced
        // "new a".
        EXPECT_EQ(Read(common + replaced), (answer == QMessageBox::Yes ? "old " : "new ") + letter);
        // The other file was never touched.
        const QString other =
            replaced == u"a.txt" ? QStringLiteral("b.txt") : QStringLiteral("a.txt");
        EXPECT_EQ(Read(common + other), "old " + other.left(1).toUtf8());
        // Either answer settles the run, so no interrupted journal remains and the next start asks
        // nothing.
        EXPECT_TRUE(TUpdateJournal::FindInterrupted().isEmpty());
        // The wizard then starts as always, on its greeting page.
        EXPECT_EQ(P::PageState(*f), psHello);
        EXPECT_TRUE(f->isVisible());
        f.reset();
        // A start without an interrupted run asks nothing.
        TMessageBoxAnswerer none;
        // The files may still differ from the backup here, yet no box appears, so the question
        // follows the journal alone.
        auto again = MakeForm();
        EXPECT_TRUE(none.Boxes().isEmpty());
    }
}

// Without a journal a run that dies could not be undone: the window asks first, and its
// default answer changes nothing.
TEST_F(InterruptedRunQuestion, AnUpdateWithoutAJournalOnlyWhenTheUserAgrees)
{
    const QString client = program + QStringLiteral("/QuorixData/Client/");
    common = box.DataDir() + QStringLiteral("/Vorno/VornoVelta 6/Client/");
    box.WriteFile(client + QStringLiteral("a.txt"), "new a");
    box.WriteFile(common + QStringLiteral("a.txt"), "old a");
    // A file stands where the journals' folder would be made.
    const QString folder = TUpdateJournal::Folder();
    // chopped(1) drops the path's last character; with the folder path ending in a separator, the
    // plain file takes the folder's own name, so the folder cannot be created.
    box.WriteFile(folder.chopped(1), "in the way");
    // No runs first because it leaves "old a" in place, so the Yes pass still has a file to
    // replace.
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
        TMessageBoxAnswerer answerer({answer});
        auto f = MakeForm();
        ClickNext(*f);
        ASSERT_EQ(answerer.Boxes().size(), 1);
        const auto &shown = answerer.Boxes().first();
        EXPECT_TRUE(shown.Text.startsWith(
            QStringLiteral("Не удалось создать журнал обновления в папке \"%1\": ").arg(folder)))
            << shown.Text.toStdString();
        EXPECT_TRUE(
            shown.Text.endsWith(QStringLiteral("Выполнить обновление без защиты от прерывания?")));
        // The default is No, so accepting the box unread changes nothing.
        EXPECT_EQ(shown.DefaultButtonText, QStringLiteral("Нет"));
        if (answer == QMessageBox::No) {
            // Nothing changed, and the window closed as after a cancel.
            EXPECT_EQ(Read(common + QStringLiteral("a.txt")), QByteArray("old a"));
            EXPECT_FALSE(QFileInfo::exists(common + QStringLiteral("ZudozevAzidud")));
            EXPECT_FALSE(f->isVisible());
        } else {
            // Yes copies without a journal: the installed file takes the package's "new a" and the
            // wizard moves to its copy page.
            EXPECT_EQ(Read(common + QStringLiteral("a.txt")), QByteArray("new a"));
            EXPECT_EQ(P::PageState(*f), psCopyData);
        }
    }
}
