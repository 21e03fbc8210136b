#pragma once

class QMainWindow;
class Ui_MainWindow;

// The GUI role: application, main window, event loop, then waiting for every worker.
int run_gui(int argc, char** argv);

// Builds ui onto window, shows it and runs the event loop of the existing application; when
// the loop returns, waits for every worker ui started and returns the loop's status.
int run_main_window(QMainWindow& window, Ui_MainWindow& ui);
