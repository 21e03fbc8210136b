/*
 * Sorts a start of the program into one of its roles by looking at the first argument, and builds
 * the two short texts that main prints for the version and help roles. Nothing here prints or
 * keeps state.
 */
#include "command_line.h"

#include <cstring>

#include "matting_job.h"
#include "version.h"

ProgramRole program_role(int argc, const char* const* argv) {
    if (argc < 2) return ProgramRole::Window;
    const char* first = argv[1];
    // This role and the cut role match whatever follows, so "cut --help" is still Cut and run_cut
    // answers it.
    if (std::strcmp(first, inference_onnx_static::kWorkerSwitch) == 0) return ProgramRole::Worker;
    if (std::strcmp(first, "cut") == 0) return ProgramRole::Cut;
    // Only as the sole argument: anything after it goes to Qt as before.
    if (argc == 2 && std::strcmp(first, "--version") == 0) return ProgramRole::Version;
    if (argc == 2 && (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0))
        return ProgramRole::Help;
    // An unknown first argument is not refused here: "--version extra" has argc 3, fails the tests
    // above and opens the window.
    return ProgramRole::Window;
}

std::string version_line() {
    return std::string("matting_tool ") + kMattingToolVersion + "\n";
}

std::string usage_text() {
    return "usage: matting_tool              start the window\n"
           "       matting_tool --worker ... run one job without the window\n"
           "                                 (matting_tool --worker --help for its values)\n"
           "       matting_tool cut [OPTIONS] INPUT...\n"
           "                                 cut pictures, videos and folders out onto another\n"
           "                                 background (matting_tool cut --help)\n"
           "       matting_tool --version    print the version\n"
           "       matting_tool --help       show this text\n"
           "The window and its jobs read ./weights and ./inputs and write ./outputs, in the\n"
           "working directory.\n";
}
