#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/job_choices.h"

namespace inference_onnx_static {

// The seven settings of one job, in the order the window sends them, and what its three codes
// ask for, read once as the value is made. A value: it is never changed once made.
struct MattingJob {
    MattingJob();  // the window's initial values
    MattingJob(std::string inputdir, std::string inputvideodir, std::string outputdir, bool show,
               int mode, int color, int model);

    const std::string inputdir;
    const std::string inputvideodir;
    const std::string outputdir;
    const bool show;
    // The codes as the window wrote them, so that the job goes on to a worker unchanged.
    const int mode;
    const int color;
    const int model;
    // What they ask for; the engine reads these.
    const JobMode kind;
    const JobBackground background;
    const ImageModel image_model;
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

// Why a job cannot run, said in one line before any of its work, or nothing: an empty output
// folder (a video job would write into "/"), an image job's empty images folder (it would matte
// the current folder), a video job's output folder that is not there or is no folder.
std::optional<std::string> job_refusal(const MattingJob& job);

// Parses exactly seven values as written by to_worker_arguments. Any path is taken here, the
// empty one too: whether a job can run is job_refusal's to say.
MattingJob parse_worker_arguments(const std::vector<std::string>& values);

}  // namespace inference_onnx_static
