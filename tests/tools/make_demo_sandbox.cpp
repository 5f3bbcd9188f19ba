// Writes the demo's world into a sandbox: the installed client 6 (registry hive and
// VVelta.exe with a version resource), the client's files the update backs up, and the
// update package with its settings.ini in <sandbox root>/program/. scripts/demo runs it
// with HOME and XDG_* pointed into the sandbox; the screenshot test builds the same
// world through the same code (DemoSandbox.h).
//
//   make_demo_sandbox <sandbox root>

#include "Common.Exceptions.h"
#include "DemoSandbox.h"

#include <QFile>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_sandbox <sandbox root>\n");
        return 2;
    }
    try {
        const TDemoSandbox demo = MakeDemoSandbox(QFile::decodeName(argv[1]));
        std::printf("make_demo_sandbox: package in %s, client in %s\n",
                    qPrintable(demo.ProgramFolder), qPrintable(demo.InstallFolder));
    } catch (const Exception &e) {
        std::fprintf(stderr, "make_demo_sandbox: %s\n", qPrintable(e.Message()));
        return 1;
    }
    return 0;
}
