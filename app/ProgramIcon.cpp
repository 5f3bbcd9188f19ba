#include "ProgramIcon.h"

// The pictures live in a static library, so their registration must be asked for (the
// main window's does the same; registering twice is harmless).
static void InitProgramIconResources()
{
    Q_INIT_RESOURCE(EasySetup);
}

QIcon ProgramIcon()
{
    InitProgramIconResources();
    QIcon icon;
    for (const int size : ProgramIconSizes)
        icon.addFile(QStringLiteral(":/EasySetup/icon-%1.png").arg(size), QSize(size, size));
    return icon;
}
