/*
 * Builds the modal dialog that asks for a user name and password when a server or a proxy asks for
 * them, and installs it as the network layer's credentials hook. The constructor fills its texts
 * from a TCredentialsPrompt. AskCredentials shows the dialog and writes the answer back into that
 * same prompt. InstallLoginDialog has to run before any network operation that should be able to
 * ask.
 */
#include "dlgLogin.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TdlgLogin::TdlgLogin(const TCredentialsPrompt &prompt, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Вход на сервер"));
    lblPrompt = new QLabel(this);
    // Plain text, so a server-supplied address or realm is shown as it is and never read as
    // rich-text markup.
    lblPrompt->setTextFormat(Qt::PlainText);
    lblPrompt->setWordWrap(true);
    lblPrompt->setText(prompt.ForProxy
                           ? QStringLiteral("Прокси-сервер запрашивает имя пользователя и пароль "
                                            "для адреса %1")
                                 .arg(prompt.Url)
                           : QStringLiteral("Сервер запрашивает имя пользователя и пароль для "
                                            "адреса %1")
                                 .arg(prompt.Url));
    lblRealm = new QLabel(this);
    lblRealm->setTextFormat(Qt::PlainText);
    lblRealm->setText(QStringLiteral("Область: %1").arg(prompt.Realm));
    // The realm line appears only when the server named one.
    lblRealm->setVisible(!prompt.Realm.isEmpty());

    // Pre-filled with the name sent last; focus then goes to whichever field still needs typing.
    edtLogin = new QLineEdit(prompt.Login, this);
    edtPassword = new QLineEdit(this);
    edtPassword->setEchoMode(QLineEdit::Password);

    btnBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    btnBox->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    btnBox->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(btnBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(btnBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *fields = new QFormLayout;
    fields->addRow(QStringLiteral("Имя пользователя:"), edtLogin);
    fields->addRow(QStringLiteral("Пароль:"), edtPassword);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblPrompt);
    layout->addWidget(lblRealm);
    layout->addLayout(fields);
    layout->addWidget(btnBox);

    (prompt.Login.isEmpty() ? edtLogin : edtPassword)->setFocus();
}

QString TdlgLogin::Login() const
{
    return edtLogin->text();
}

QString TdlgLogin::Password() const
{
    return edtPassword->text();
}

TCredentialsAnswer AskCredentials(TCredentialsPrompt &prompt)
{
    TdlgLogin dialog(prompt, QApplication::activeWindow());
    // Closing the window counts as cancelling, the same as "Отмена".
    if (dialog.exec() != QDialog::Accepted)
        return TCredentialsAnswer::caCancel;
    // The prompt is changed in place, and caRetry tells the caller to send again with these
    // values.
    prompt.Login = dialog.Login();
    prompt.Password = dialog.Password();
    return TCredentialsAnswer::caRetry;
}

void InstallLoginDialog()
{
    SetCredentialsHook(AskCredentials);
}
