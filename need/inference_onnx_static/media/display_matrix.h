#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace inference_onnx_static {

// The display matrix the container gives the file's first video stream (the one OpenCV
// decodes), or none; throws media::Error when the file cannot be opened.
std::optional<std::array<int32_t, 9>> first_video_display_matrix(const std::string& path);

}  // namespace inference_onnx_static
