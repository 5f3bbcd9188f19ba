#pragma once

// The program's login dialog: what the network layer shows when a server or a proxy
// asks for a user name and password and the operation lets the user answer.

#include "Common.Net.WinInet.h"

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

class TdlgLogin : public QDialog
{
    Q_OBJECT

public:
    // Filled from the prompt: who asks (server or proxy, address, realm) and the user
    // name sent last.
    explicit TdlgLogin(const TCredentialsPrompt &prompt, QWidget *parent = nullptr);

    QString Login() const;
    QString Password() const;

    QLabel *lblPrompt;
    QLabel *lblRealm;
    QLineEdit *edtLogin;
    QLineEdit *edtPassword;
    QDialogButtonBox *btnBox;
};

// The credentials hook of the program: a modal TdlgLogin over the active window; OK
// sends again with what was entered, "Отмена" ends the operation silently.
TCredentialsAnswer AskCredentials(TCredentialsPrompt &prompt);

// Installs AskCredentials as the network layer's credentials hook.
void InstallLoginDialog();
