#pragma once

// Opening a file with the application the desktop associates with it.

#include <QString>

#include <functional>

// Asks the desktop to open the file with its associated application and returns at
// once (nothing waits for the application). False when the desktop refused; without
// a GUI application object nothing can be opened.
bool PlatformOpenDocument(const QString &fileName);

// Replaces what PlatformOpenDocument does, so that tests can see what would be opened
// without starting an application; an empty function restores the desktop. Returns
// the previous replacement.
using TOpenDocumentHook = std::function<bool(const QString &fileName)>;
TOpenDocumentHook SetOpenDocumentHook(TOpenDocumentHook hook);
