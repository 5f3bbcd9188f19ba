#include "DesktopOpen.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace {

TOpenDocumentHook &Hook()
{
    static TOpenDocumentHook hook;
    return hook;
}

} // namespace

bool PlatformOpenDocument(const QString &fileName)
{
    if (Hook())
        return Hook()(fileName);
    // Qt's desktop services need the GUI application; a console program has none.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(fileName));
}

TOpenDocumentHook SetOpenDocumentHook(TOpenDocumentHook hook)
{
    TOpenDocumentHook previous = std::move(Hook());
    Hook() = std::move(hook);
    return previous;
}
