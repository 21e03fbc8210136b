// Program entry: the process role is decided from the command line before anything else.
#include <iostream>

#include "command_line.h"
#include "cut_role.h"
#include "gui_role.h"
#include "startup.h"
#include "worker_role.h"

int main(int argc, char** argv) {
    switch (program_role(argc, argv)) {
        // Version and help return before the environment is prepared, since they only print a
        // text.
        case ProgramRole::Version:
            std::cout << version_line();
            return 0;
        case ProgramRole::Help:
            std::cout << usage_text();
            return 0;
        case ProgramRole::Cut:
            // Has to run before run_cut, which may set a stricter FFmpeg log level that this call
            // would otherwise undo.
            prepare_process_environment();
            return run_cut(argc, argv);
        case ProgramRole::Worker:
            prepare_process_environment();
            return run_worker(argc, argv);
        case ProgramRole::Window:
            break;
    }
    prepare_process_environment();
    return run_gui(argc, argv);
}
