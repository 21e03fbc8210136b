#pragma once

// The GUI role: application, main window, event loop, then waiting for every worker.
int run_gui(int argc, char** argv);
