#pragma once
#include <opencv2/core.hpp>

#include <string>

#include "common/pending_output.h"

namespace inference_onnx_static {

// Encodes a picture with OpenCV's writer (format by the extension, the bytes imwrite gives with
// the result mark put in where the format has a place for it, image/result_mark.h) and writes
// it whole under a hidden temporary name before renaming it into place.
// Throws naming the file and the cause when it cannot be encoded or written; the final name
// is then untouched; with ExistingFile::keep also when a file holds it by then (ResultExists).
void write_picture(const std::string& path, const cv::Mat& picture,
                   ExistingFile existing = ExistingFile::replace);

// True when OpenCV has a writer for the file name's extension.
bool has_picture_writer(const std::string& path);

}  // namespace inference_onnx_static
