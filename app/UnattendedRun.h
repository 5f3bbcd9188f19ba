#pragma once

// The update without a window: --unattended runs it as if the user pressed "Далее >" on
// every page (the shortcuts and connections the package's settings.ini checks), all or
// nothing; --dry-run only tells what it would do. Both report through TConsoleReport and
// answer the program's exit code (TExitCode).

#include "EasySetupOptions.h"

int RunWithoutWindow(const TEasySetupOptions &Options);
