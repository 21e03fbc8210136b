/*
 * Builds a job value from its seven settings, turns it into a worker's argument list and back, and
 * says why a job cannot run. The constructor derives the kind, background and model from the three
 * codes, so a parsed job reads them just as the sender did. Parsing looks at the values' count and
 * form; the folders are checked separately by job_refusal.
 */
#include "matting_job.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace inference_onnx_static {

namespace {

int parse_int(const std::string& text, const char* field) {
    // strtol leaves errno alone on success, so an old ERANGE would make a good number fail.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // strtol skips leading blanks and stops at the first character it cannot use, so "12x" is
    // caught by the end pointer and " 5" by the blank search. The int bounds matter where long is
    // wider than int.
    if (text.empty() || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX ||
        text.find_first_of(" \t\n\v\f\r") != std::string::npos)
        throw JobParseError(std::string("invalid ") + field + " '" + text +
                            "': expected an integer");
    return static_cast<int>(value);
}

}  // namespace

MattingJob::MattingJob()
    : MattingJob("./inputs", "./inputs/input.mp4", "./outputs", true, 0, 0, 0) {}

// The last initializer qualifies image_model because the member of that name hides the function
// here.
MattingJob::MattingJob(std::string inputdir_given, std::string inputvideodir_given,
                       std::string outputdir_given, bool show_given, int mode_given,
                       int color_given, int model_given)
    : inputdir(std::move(inputdir_given)),
      inputvideodir(std::move(inputvideodir_given)),
      outputdir(std::move(outputdir_given)),
      show(show_given),
      mode(mode_given),
      color(color_given),
      model(model_given),
      kind(job_mode(mode_given)),
      background(job_background(color_given)),
      image_model(inference_onnx_static::image_model(model_given)) {}

// The order is a contract with parse_worker_arguments, which reads show at index 3 and the codes
// at 4 to 6.
std::vector<std::string> to_worker_arguments(const MattingJob& job) {
    return {job.inputdir,
            job.inputvideodir,
            job.outputdir,
            job.show ? "1" : "0",
            std::to_string(job.mode),
            std::to_string(job.color),
            std::to_string(job.model)};
}

std::optional<std::string> job_refusal(const MattingJob& job) {
    if (job.outputdir.empty()) return "an empty OUTPUTDIR names no folder (. is the current one)";
    if (job.kind == JobMode::images && job.inputdir.empty())
        return "an empty INPUTDIR names no folder (. is the current one)";
    // An image job goes on past a result it cannot write and reports each one.
    if (job.kind == JobMode::images) return std::nullopt;
    // With an error_code the lookup does not throw, so a missing folder becomes a refusal message.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(job.outputdir, error);
    if (!std::filesystem::exists(status))
        return "the output folder " + job.outputdir + " does not exist";
    if (!std::filesystem::is_directory(status))
        return "the output folder " + job.outputdir + " is not a folder";
    return std::nullopt;
}

MattingJob parse_worker_arguments(const std::vector<std::string>& values) {
    if (values.size() != 7)
        throw JobParseError(
            "a worker job needs 7 values (inputdir inputvideodir outputdir show "
            "mode color model), got " +
            std::to_string(values.size()));
    if (values[3] != "1" && values[3] != "0")
        throw JobParseError("invalid show '" + values[3] + "': expected 1 or 0");
    const int mode = parse_int(values[4], "mode");
    const int color = parse_int(values[5], "color");
    const int model = parse_int(values[6], "model");
    return MattingJob(values[0], values[1], values[2], values[3] == "1", mode, color, model);
}

}  // namespace inference_onnx_static
