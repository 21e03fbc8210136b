#include "worker_role.h"

#include <QApplication>
#include <csignal>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "dispatcher.h"
#include "display_failure.h"
#include "matting_job.h"
#include "worker_console.h"

namespace {

constexpr int kJobFailed = 1;
constexpr int kBadJob = 2;

void print_usage() {
    std::cout
        << "usage: matting_tool                  start the window\n"
           "       matting_tool --worker INPUTDIR INPUTVIDEO OUTPUTDIR SHOW MODE COLOR MODEL\n"
           "       matting_tool --worker --help  show this text\n"
           "\n"
           "Runs one matting job without the window, exactly as the window's Start Run does.\n"
           "All seven values are required, in this order:\n"
           "  INPUTDIR    images directory (image jobs)\n"
           "  INPUTVIDEO  video file (video jobs)\n"
           "  OUTPUTDIR   output directory; it must exist\n"
           "  SHOW        1 or 0: show each result in the \"matting result\" window\n"
           "  MODE        0 video job, any other integer an image job\n"
           "  COLOR       0 green, 1 blue, any other integer alpha (a black background for "
           "videos)\n"
           "  MODEL       0 model one, any other integer model two (image jobs only)\n"
           "Relative paths, and the models ./weights/model0.onnx and ./weights/model1.onnx,\n"
           "are taken from the current directory. A video job writes \"output(video).mp4\" and\n"
           "\"output(+audio).mp4\" into OUTPUTDIR; with COLOR 2 also the transparent\n"
           "\"output(alpha).mov\" and \"output(alpha).webm\".\n"
           "Exit status: 0 done, 1 the job failed (the error is on standard error), 2 the job's\n"
           "values were refused before any work started.\n"
           "Example: matting_tool --worker ./inputs ./inputs/input.mp4 ./outputs 0 0 0 0\n";
}

int report(const std::string& message, int status) {
    std::cout << std::flush;  // the job's own lines come first
    std::cerr << "matting_tool: " << message << std::endl;
    return status;
}

}  // namespace

int run_worker(int argc, char** argv) {
    // The window reads our output through pipes; if it goes away the job still finishes its files.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> values(argv + 2, argv + argc);
    if (values.size() == 1 && (values[0] == "--help" || values[0] == "-h")) {
        print_usage();
        return 0;
    }
    // The job's codes are read once here; a job that cannot run is refused before its banner.
    std::optional<inference_onnx_static::MattingJob> parsed;
    try {
        parsed.emplace(inference_onnx_static::parse_worker_arguments(values));
    } catch (const std::exception& e) {
        return report(std::string(e.what()) + " (see matting_tool --worker --help)", kBadJob);
    }
    const inference_onnx_static::MattingJob& job = *parsed;
    if (const auto refusal = inference_onnx_static::job_refusal(job))
        return report(*refusal, kBadJob);
    // The preview's window system is started before the job, so a missing display ends the job
    // with one line rather than an abort in the middle; OpenCV's windows then use this object.
    std::optional<QApplication> preview_app;
    if (job.show) {
        const PlatformStartWatch watch;
        preview_app.emplace(argc, argv);
    }
    const WorkerConsoleKeeper console(job.outputdir);
    // The one place where a failed job is reported: the engine lets every error pass out.
    try {
        inference_onnx_static::main(job);
    } catch (const std::exception& e) {
        return report(e.what(), kJobFailed);
    } catch (...) {
        return report("the job failed with an error of unknown kind", kJobFailed);
    }
    std::cout << std::flush;
    return 0;
}
