#pragma once

// Answers the modal windows a widgets test provokes.
//
// While a TMessageBoxAnswerer lives, a timer looks every few milliseconds for the
// active modal widget (timers run inside the nested event loop of a modal window, so
// the code under test can block in exec() as it does for a user). A message box is
// recorded (text, caption, icon, button texts, default button) and answered with the
// next queued button; a box beyond the queue, or one without the queued button, is
// recorded as unexpected and closed with its escape or default button so the test
// never hangs. Any other modal dialog goes to the dialog handler, which must close it.
//
// Header-only, as the shared test-support library is not a widgets library.

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <functional>

class TMessageBoxAnswerer
{
public:
    struct TSeenBox
    {
        QString Text;
        QString Caption;
        QMessageBox::Icon Icon = QMessageBox::NoIcon;
        QStringList ButtonTexts;
        QString DefaultButtonText;
        // The button the answerer pressed.
        QMessageBox::StandardButton Answer = QMessageBox::NoButton;
        bool Unexpected = false;
    };

    explicit TMessageBoxAnswerer(QList<QMessageBox::StandardButton> answers = {})
        : FAnswers(std::move(answers))
    {
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
        FTimer.start();
    }
    TMessageBoxAnswerer(const TMessageBoxAnswerer &) = delete;
    TMessageBoxAnswerer &operator=(const TMessageBoxAnswerer &) = delete;

    // Queues one more answer.
    void Answer(QMessageBox::StandardButton button) { FAnswers.append(button); }
    // Handles modal windows that are not message boxes; it must close them.
    void SetDialogHandler(std::function<void(QWidget *)> handler)
    {
        FDialogHandler = std::move(handler);
    }

    const QList<TSeenBox> &Boxes() const { return FBoxes; }
    int UnexpectedCount() const
    {
        int n = 0;
        for (const TSeenBox &box : FBoxes)
            n += box.Unexpected ? 1 : 0;
        return n;
    }
    // Queued answers not used yet.
    int PendingAnswers() const { return int(FAnswers.size()); }

private:
    void Poll()
    {
        if (FBusy)
            return;
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        for (const QPointer<QWidget> &handled : FHandled) {
            if (handled == modal)
                return;
        }
        FHandled.append(modal);
        FBusy = true;
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            AnswerBox(box);
        else if (FDialogHandler)
            FDialogHandler(modal);
        else
            modal->close();
        FBusy = false;
    }

    void AnswerBox(QMessageBox *box)
    {
        TSeenBox seen;
        seen.Text = box->text();
        seen.Caption = box->windowTitle();
        seen.Icon = box->icon();
        for (QAbstractButton *button : box->buttons())
            seen.ButtonTexts.append(button->text());
        if (box->defaultButton())
            seen.DefaultButtonText = box->defaultButton()->text();

        QAbstractButton *target = nullptr;
        if (!FAnswers.isEmpty()) {
            seen.Answer = FAnswers.takeFirst();
            target = box->button(seen.Answer);
        }
        if (!target) {
            seen.Unexpected = true;
            target = box->escapeButton() ? box->escapeButton() : box->defaultButton();
            if (!target && !box->buttons().isEmpty())
                target = box->buttons().first();
            seen.Answer = target ? box->standardButton(target) : QMessageBox::NoButton;
        }
        FBoxes.append(seen);
        if (target)
            target->click();
        else
            box->close();
    }

    QTimer FTimer;
    QList<QMessageBox::StandardButton> FAnswers;
    QList<TSeenBox> FBoxes;
    QList<QPointer<QWidget>> FHandled;
    std::function<void(QWidget *)> FDialogHandler;
    bool FBusy = false;
};
