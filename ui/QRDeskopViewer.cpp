// Program entry of the viewer: one process per remote connection, started by
// the host application with -key=value settings on its command line.
#include "app/UN_GlobalFunctions.h"
#include "app/UN_StartupChecks.h"
#include "ui/Main.h"

#include <QApplication>

#include <cstdlib>
#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    const TArgumentsCheck arguments = GF_CheckViewerArguments(std::vector<std::string>(argv + (argc > 0), argv + argc));
    if (arguments.verdict == TStartupVerdict::Help) {
        std::cout << GF_ViewerUsage();
        return 0;
    }
    if (arguments.verdict == TStartupVerdict::UnknownOption) {
        std::cerr << "QRDeskopViewer: unknown option " << arguments.offending << "\n\n" << GF_ViewerUsage();
        return kExitBadArguments;
    }
    // Without a display Qt aborts the process; say why instead.
    const std::string noDisplay =
        GF_NoDisplayReason(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), std::getenv("QT_QPA_PLATFORM"));
    if (!noDisplay.empty()) {
        std::cerr << "QRDeskopViewer: " << noDisplay << "\n";
        return kExitNoDisplay;
    }

    GF_SetGlobalvars();
    // Our settings were read from the raw command line; Qt gets none of them
    // (some of its own options share our keys' spelling).
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName("Quorvel Remote");
    try {
        TDesktopView view;
        return app.exec();
    } catch (const std::exception& e) {
        GF_Log(std::string("[QRDeskopViewer] EX ") + e.what(), true);
        return 1;
    }
}
