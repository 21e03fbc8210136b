#include "matting_job.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace inference_onnx_static {

namespace {

int parse_int(const std::string& text, const char* field) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX ||
        text.find_first_of(" \t\n\v\f\r") != std::string::npos)
        throw JobParseError(std::string("invalid ") + field + " '" + text +
                            "': expected an integer");
    return static_cast<int>(value);
}

}  // namespace

std::vector<std::string> to_worker_arguments(const MattingJob& job) {
    return {job.inputdir,
            job.inputvideodir,
            job.outputdir,
            job.show ? "1" : "0",
            std::to_string(job.mode),
            std::to_string(job.color),
            std::to_string(job.model)};
}

MattingJob parse_worker_arguments(const std::vector<std::string>& values) {
    if (values.size() != 7)
        throw JobParseError(
            "a worker job needs 7 values (inputdir inputvideodir outputdir show "
            "mode color model), got " +
            std::to_string(values.size()));
    MattingJob job;
    job.inputdir = values[0];
    job.inputvideodir = values[1];
    job.outputdir = values[2];
    if (values[3] == "1")
        job.show = true;
    else if (values[3] == "0")
        job.show = false;
    else
        throw JobParseError("invalid show '" + values[3] + "': expected 1 or 0");
    job.mode = parse_int(values[4], "mode");
    job.color = parse_int(values[5], "color");
    job.model = parse_int(values[6], "model");
    return job;
}

}  // namespace inference_onnx_static
