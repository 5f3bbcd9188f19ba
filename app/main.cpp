// The update wizard: the window leads through the update and the program ends when
// it closes.

#include "Vv_Storage.Registration.h"
#include "dlgEasySetup.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("EasySetup"));
    RegisterConnectionClasses();
    // The wizard's creation probes for the running client and may end the process
    // before any window appears.
    TfrmEasySetup frmEasySetup;
    frmEasySetup.show();
    return app.exec();
}
