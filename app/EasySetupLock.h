#pragma once

// One update at a time. The program holds a lock of its own (a named mutex, like the
// client's) from its start to its end, so that two runs, from one package or from two,
// never write into the same client, backup or journal: a second start is refused. The
// lock goes with the process, however it ends.

#include "NamedMutex.h"

#include <QString>

#include <memory>

class QWidget;

// The name of the program's own lock.
extern const QString EasySetupLockName;
// What a second start is told (and its caption in the window).
extern const QString AnotherUpdateText;
extern const QString AnotherUpdateCaption;

// Takes the lock for the rest of the holder's life; null when another run holds it.
std::unique_ptr<TNamedMutexHolder> TakeUpdateLock();

// The same for the window: when another run holds the lock, tells the user in a message
// box owned by owner and answers null.
std::unique_ptr<TNamedMutexHolder> TakeUpdateLockForWindow(QWidget *owner = nullptr);
