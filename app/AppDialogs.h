#pragma once

// The wizard's message boxes: modal, with Russian button texts ("Да", "Нет", "OK",
// "Отмена"), owned by a window of the program.

#include <QMessageBox>
#include <QString>

#include <exception>

// Shows a message box and returns the button pressed. defaultButton NoButton leaves
// the choice of the default button to the box.
QMessageBox::StandardButton
MessageDlg(QWidget *owner, const QString &text, const QString &caption, QMessageBox::Icon icon,
           QMessageBox::StandardButtons buttons,
           QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// The program's simple message: the text, an OK button, no icon, captioned with the
// application's name, owned by the active window.
void ShowMessage(const QString &text);

// The program's standard error box for an exception that ended a user action: the
// message, an OK button and the error icon, captioned with the application's name.
void ShowException(const std::exception &e);

// Runs action and shows any exception that escapes it in the standard error box, so
// that nothing is thrown through the window system's event handling.
template<typename Action> void RunHandled(Action &&action)
{
    try {
        action();
    } catch (const std::exception &e) {
        ShowException(e);
    }
}
