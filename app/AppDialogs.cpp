/*
 * Builds the program's modal message boxes. MessageDlg makes a plain-text QMessageBox, relabels
 * its standard buttons through ButtonText and runs it. ShowMessage and ShowException are fixed
 * forms of MessageDlg, owned by the active window and captioned with the application's name.
 */
#include "AppDialogs.h"

#include "Common.Exceptions.h"

#include <QAbstractButton>
#include <QApplication>

namespace {

// Any other button gets an empty answer, and MessageDlg then keeps that button's own label.
QString ButtonText(QMessageBox::StandardButton button)
{
    switch (button) {
    case QMessageBox::Yes:
        return QStringLiteral("Да");
    case QMessageBox::No:
        return QStringLiteral("Нет");
    case QMessageBox::Ok:
        return QStringLiteral("OK");
    case QMessageBox::Cancel:
        return QStringLiteral("Отмена");
    default:
        return QString();
    }
}

} // namespace

QMessageBox::StandardButton MessageDlg(QWidget *owner, const QString &text, const QString &caption,
                                       QMessageBox::Icon icon, QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, caption, text, buttons, owner);
    // With plain text, characters that look like markup, such as '<' in a file name, show as they
    // are written.
    box.setTextFormat(Qt::PlainText);
    for (QAbstractButton *button : box.buttons()) {
        const QString russian = ButtonText(box.standardButton(button));
        if (!russian.isEmpty())
            button->setText(russian);
    }
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    // When the box closes without any button clicked, clickedButton is null and the answer is
    // NoButton.
    return clicked ? box.standardButton(clicked) : QMessageBox::NoButton;
}

void ShowMessage(const QString &text)
{
    MessageDlg(QApplication::activeWindow(), text, QCoreApplication::applicationName(),
               QMessageBox::NoIcon, QMessageBox::Ok);
}

void ShowException(const std::exception &e)
{
    MessageDlg(QApplication::activeWindow(), ExceptionMessage(e),
               QCoreApplication::applicationName(), QMessageBox::Critical, QMessageBox::Ok);
}
