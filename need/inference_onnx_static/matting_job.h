#pragma once
#include <stdexcept>
#include <string>
#include <vector>

namespace inference_onnx_static {

// The seven settings of one job, in the order the window sends them.
struct MattingJob {
    std::string inputdir = "./inputs";
    std::string inputvideodir = "./inputs/input.mp4";
    std::string outputdir = "./outputs";
    bool show = true;
    int mode = 0;
    int color = 0;
    int model = 0;
};

// The command-line switch that makes a process a worker; the job's seven values follow it.
inline constexpr const char* kWorkerSwitch = "--worker";

// A job command line that cannot be taken; the message names the bad value.
class JobParseError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// The arguments that follow the worker switch: the three paths, show as 1 or 0, then
// mode, color and model in decimal.
std::vector<std::string> to_worker_arguments(const MattingJob& job);

// Parses exactly seven values as written by to_worker_arguments.
MattingJob parse_worker_arguments(const std::vector<std::string>& values);

}  // namespace inference_onnx_static
