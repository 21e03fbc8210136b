#include "gui_role.h"

#include <QApplication>
#include <QMainWindow>
#include <csignal>
#include <exception>
#include <iostream>
#include <optional>

#include "display_failure.h"
#include "ui_main_window.h"
#include "window_font.h"
#include "window_translation.h"

int run_main_window(QMainWindow& window, Ui_MainWindow& ui) {
    ui.setupUi(&window);
    window.show();
    const int status = QApplication::exec();
    // Closing the window does not stop a job: the process ends after its last worker.
    ui.workers.wait_for_all();
    return status;
}

int run_gui(int argc, char** argv) {
    // Workers' output is passed on to our console; a console gone must not end the window.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        // Scaled as a whole on high-DPI screens, so the fixed positions stay in logical pixels.
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
        QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
        std::optional<QApplication> app;
        {
            const PlatformStartWatch watch;  // only the window system's start is watched
            app.emplace(argc, argv);
        }
        QApplication::setFont(window_font());
        const WindowTranslation translation(QLocale::system());
        QMainWindow window;
        Ui_MainWindow ui;
        return run_main_window(window, ui);
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
    } catch (...) {
        std::cerr << "matting tool: unknown error at start" << std::endl;
    }
    return 1;
}
