#pragma once
#include <opencv2/core.hpp>

#include <string>

namespace inference_onnx_static {

// The entry file's own colours, decoded a second time, with the matte picture's first channel
// as alpha: 8-bit B, G, R, A.
cv::Mat alpha_result_picture(const std::string& entry_path, const cv::Mat& matte);

// Writes output_path/imgname_out.png: the entry file's own colours, decoded a second time,
// with the matte picture's first channel as alpha. The matte has the size OpenCV decoded.
void write_alpha_result(const std::string& entry_path, const cv::Mat& matte,
                        const std::string& output_path, const std::string& imgname);

}  // namespace inference_onnx_static
