#pragma once
#include <opencv2/core.hpp>

#include <stdexcept>
#include <string>

namespace inference_onnx_static {

// The second decode of a picture failed or disagrees with OpenCV's: a picture the job cannot
// make a transparent result of, whatever is tried again.
class SecondDecodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Decodes a picture file a second time, independently of OpenCV, into 8-bit R, G, B, A
// (CV_8UC4) that agrees with what OpenCV's imread shows: the stored orientation applied,
// 16-bit samples cut to their high byte, grey repeated, palettes looked up, missing alpha 255.
// Throws SecondDecodeError naming the path and the decoder's reason when the file cannot be
// read.
cv::Mat decode_rgba(const std::string& path);

}  // namespace inference_onnx_static
