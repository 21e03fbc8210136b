#pragma once
#include <string>

namespace inference_onnx_static {

// "<output_path>/output(video).mp4", joined as text with a forward slash.
std::string produced_video_path(const std::string& output_path);

}  // namespace inference_onnx_static
