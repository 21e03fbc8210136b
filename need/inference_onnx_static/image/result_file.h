#pragma once
#include <opencv2/core.hpp>

#include <string>

namespace inference_onnx_static {

// Writes a picture with OpenCV's writer (format by the extension) under a hidden temporary
// name and renames it into place. False when the file could not be written; an extension
// without a writer raises OpenCV's error.
bool write_picture(const std::string& path, const cv::Mat& picture);

}  // namespace inference_onnx_static
