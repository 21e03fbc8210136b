#pragma once
#include <string>

namespace inference_onnx_static {

// The path as FFmpeg must be given it to take it as a file: a relative path gets "./" in front,
// since FFmpeg reads a leading "name:" as a protocol ("clip:1.mp4" would name protocol "clip").
std::string ffmpeg_file_path(const std::string& path);

// Throws, naming the path, when it exists but is not a regular file (a pipe, socket or device
// would block or never end); a missing path is left for the opener to report.
void require_regular_file_or_missing(const std::string& path, const std::string& what);

// The one-line cause of a failed write into dir: "no space left on device" when its file system
// is full, else the detail given.
std::string write_failure_cause(const std::string& dir, const std::string& detail);

}  // namespace inference_onnx_static
