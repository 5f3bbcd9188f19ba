// The login dialog the program installs as the network layer's credentials hook.

#include "HttpServers.h"
#include "MessageBoxAnswerer.h"
#include "dlgLogin.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Asks for Basic credentials until "user:secret" comes.
void Challenge(const TRecordedRequest &r, TScriptedConnection &c)
{
    // Any other or missing Authorization header gets a 401 with a Basic challenge, so a client is
    // challenged again until it sends exactly these credentials.
    if (r.Header("Authorization") == "Basic " + QByteArray("user:secret").toBase64())
        c.Answer(200, "OK", "welcome");
    else
        c.Answer(401, "Unauthorized", "denied", {"WWW-Authenticate: Basic realm=\"Сметы\""});
}

class LoginDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The proxy variables are cleared so the web client reaches the local scripted server
        // directly.
        InstallLoginDialog();
        for (const char *name : {"http_proxy", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
    }
    // Clearing the hook keeps later tests from opening the dialog.
    void TearDown() override { SetCredentialsHook(nullptr); }
};

} // namespace

TEST_F(LoginDialog, ShowsWhoAsksAndReturnsWhatWasEntered)
{
    TMessageBoxAnswerer answerer;
    QStringList seen;
    // The handler runs while the dialog is shown modally: it records what the dialog shows, fills
    // in the fields and presses OK.
    answerer.SetDialogHandler([&](QWidget *w) {
        auto *dlg = qobject_cast<TdlgLogin *>(w);
        ASSERT_NE(dlg, nullptr);
        seen << dlg->windowTitle() << dlg->lblPrompt->text() << dlg->lblRealm->text()
             << dlg->edtLogin->text();
        EXPECT_EQ(dlg->edtPassword->echoMode(), QLineEdit::Password);
        EXPECT_EQ(dlg->btnBox->button(QDialogButtonBox::Cancel)->text(), u"Отмена"_qs);
        dlg->edtLogin->setText(u"Иван"_qs);
        dlg->edtPassword->setText(u"пароль"_qs);
        dlg->btnBox->button(QDialogButtonBox::Ok)->click();
    });
    TCredentialsPrompt prompt;
    prompt.Url = u"http://srv/dav/"_qs;
    prompt.Realm = u"Сметы"_qs;
    prompt.Login = u"old"_qs;
    ASSERT_TRUE(CredentialsHook());
    // OK yields caRetry and writes the entered login and password back into the prompt; the
    // dialog's login field starts from the prompt's old login.
    EXPECT_EQ(CredentialsHook()(prompt), TCredentialsAnswer::caRetry);
    EXPECT_EQ(seen,
              (QStringList {u"Вход на сервер"_qs,
                            u"Сервер запрашивает имя пользователя и пароль для адреса "
                            u"http://srv/dav/"_qs,
                            u"Область: Сметы"_qs, u"old"_qs}));
    EXPECT_EQ(prompt.Login, u"Иван"_qs);
    EXPECT_EQ(prompt.Password, u"пароль"_qs);

    // Cancel gives up, leaving the prompt as it was.
    answerer.SetDialogHandler([](QWidget *w) {
        qobject_cast<TdlgLogin *>(w)->btnBox->button(QDialogButtonBox::Cancel)->click();
    });
    prompt.ForProxy = true;
    // Cancel yields caCancel and does not touch Login, which still holds what the OK pass wrote.
    EXPECT_EQ(CredentialsHook()(prompt), TCredentialsAnswer::caCancel);
    EXPECT_EQ(prompt.Login, u"Иван"_qs);
}

TEST_F(LoginDialog, WebClientAsksAndSendsAgain)
{
    TScriptedHttpServer server(Challenge);
    TMessageBoxAnswerer answerer;
    int shown = 0;
    answerer.SetDialogHandler([&](QWidget *w) {
        auto *dlg = qobject_cast<TdlgLogin *>(w);
        ++shown;
        dlg->edtLogin->setText(u"user"_qs);
        dlg->edtPassword->setText(u"secret"_qs);
        dlg->btnBox->button(QDialogButtonBox::Ok)->click();
    });
    TWinInetWebClient client;
    client.SetLoginPromt(true);
    // The first request gets a 401, the dialog supplies user and secret, and the resent request
    // gets 200 "welcome", so the dialog is shown exactly once.
    EXPECT_EQ(client.DownloadString(server.Url(u"/p"_qs)), u"welcome"_qs);
    EXPECT_EQ(shown, 1);

    // Cancelling ends the operation silently; without LoginPromt nothing is shown.
    answerer.SetDialogHandler([&](QWidget *w) {
        ++shown;
        qobject_cast<TdlgLogin *>(w)->btnBox->button(QDialogButtonBox::Cancel)->click();
    });
    // A cancelled prompt surfaces as EAbort, not as an HTTP status error.
    EXPECT_THROW(client.DownloadString(server.Url(u"/p"_qs)), EAbort);
    EXPECT_EQ(shown, 2);
    client.SetLoginPromt(false);
    // With the prompt off, the 401 surfaces as EHttpStatusException and no dialog opens, so the
    // count stays at 2.
    EXPECT_THROW(client.DownloadString(server.Url(u"/p"_qs)), EHttpStatusException);
    EXPECT_EQ(shown, 2);
    // The login dialog goes only through the dialog handler; no message box appeared in any of
    // these runs.
    EXPECT_EQ(answerer.Boxes().size(), 0);
}
