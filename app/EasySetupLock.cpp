/*
 * Takes the program's own named lock; the holder that is returned keeps the lock for as long as it
 * lives. The window form also tells the user when another run already holds the lock.
 */
#include "EasySetupLock.h"

#include "AppDialogs.h"

const QString EasySetupLockName = QStringLiteral("Quorix_EasySetup");
const QString AnotherUpdateText = QStringLiteral(
    "Экспресс обновление уже выполняется. Дождитесь его окончания и запустите программу снова.");
const QString AnotherUpdateCaption = QStringLiteral("Внимание !!!");

std::unique_ptr<TNamedMutexHolder> TakeUpdateLock()
{
    auto lock = std::make_unique<TNamedMutexHolder>(EasySetupLockName);
    // A holder that failed to take the lock is destroyed here, so a refused start holds nothing.
    if (!lock->Held())
        return nullptr;
    return lock;
}

std::unique_ptr<TNamedMutexHolder> TakeUpdateLockForWindow(QWidget *owner)
{
    auto lock = TakeUpdateLock();
    if (!lock)
        MessageDlg(owner, AnotherUpdateText, AnotherUpdateCaption, QMessageBox::Warning,
                   QMessageBox::Ok);
    return lock;
}
