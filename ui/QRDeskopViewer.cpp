// Program entry of the viewer: one process per remote connection, started by
// the host application with -key=value settings on its command line.
#include "app/UN_GlobalFunctions.h"
#include "ui/Main.h"

#include <QApplication>

#include <exception>

int main(int argc, char** argv)
{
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
