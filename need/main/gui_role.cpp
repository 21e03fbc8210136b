#include "gui_role.h"

#include <QApplication>
#include <QMainWindow>

// Placeholder until the main window lands: an empty window.
int run_gui(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.show();
    return app.exec();
}
