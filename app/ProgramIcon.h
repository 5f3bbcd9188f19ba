#pragma once

// The program's icon, drawn at every size of the icon theme (app/artwork), so that the
// window manager and the task bar pick a sharp one rather than a scaled one.

#include <QIcon>

// The sizes the icon is drawn at, in pixels (square); also installed into the hicolor
// icon theme.
inline constexpr int ProgramIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

QIcon ProgramIcon();
