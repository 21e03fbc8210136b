#pragma once
#include <string>

namespace inference_onnx_static {

// Throws "cannot write <name>: <cause>" unless file reads back to its end as media whose first
// video stream holds exactly frames packets. OpenCV's writer reports no failed write or close,
// so what it wrote is read back before it may take its final name.
void verify_written_video(const std::string& file, const std::string& name, int frames);

}  // namespace inference_onnx_static
