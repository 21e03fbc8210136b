#pragma once
#include <opencv2/core.hpp>

#include <utility>

#include "cpu/kernels.h"
#include "models/tensor.h"

namespace inference_onnx_static {

// BGR 8-bit picture -> normalized 0~1 BCHW RGB float32 tensor (1, 3, H, W).
Tensor normalize(const cv::Mat& frame);
// The same into a tensor whose buffer is reused from call to call.
void normalize(const cv::Mat& frame, Tensor& out, Instructions instructions = Instructions::best);

// Resizes into buffer, or hands the picture back untouched when it already has the size.
const cv::Mat& resized(const cv::Mat& picture, cv::Size size, cv::Mat& buffer);

// Resize factors (x for the width, y for the height) that bring a picture near ref_size
// with both sides cut down to multiples of 32.
std::pair<double, double> get_scale_factor(int im_h, int im_w, int ref_size);

}  // namespace inference_onnx_static
