#include "worker_role.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "dispatcher.h"
#include "matting_job.h"

namespace {

void print_usage() {
    std::cout << "usage: matting_tool                 start the window\n"
                 "       matting_tool --worker INPUTDIR INPUTVIDEO OUTPUTDIR SHOW MODE COLOR MODEL\n"
                 "  run one job without the window: SHOW is 1 or 0 (preview window), MODE 0 is a\n"
                 "  video job, any other value an image job; COLOR 0 green, 1 blue, 2 alpha;\n"
                 "  MODEL 0 model one, any other value model two (image jobs only).\n";
}

}  // namespace

int run_worker(int argc, char** argv) {
    std::vector<std::string> values(argv + 2, argv + argc);
    if (values.size() == 1 && (values[0] == "--help" || values[0] == "-h")) {
        print_usage();
        return 0;
    }
    inference_onnx_static::MattingJob job;
    try {
        job = inference_onnx_static::parse_worker_arguments(values);
    } catch (const std::exception& e) {
        std::cerr << "matting_tool: " << e.what() << "\n";
        return 2;
    }
    try {
        inference_onnx_static::main(job.inputdir, job.inputvideodir, job.outputdir, job.show,
                                    job.mode, job.color, job.model);
    } catch (const std::exception& e) {
        std::cout << std::flush;
        std::cerr << e.what() << std::endl;
        return 1;
    }
    std::cout << std::flush;
    return 0;
}
