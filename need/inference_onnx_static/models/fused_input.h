#pragma once
#include <opencv2/core.hpp>

#include "models/preprocessing.h"
#include "models/tensor.h"

namespace inference_onnx_static {

// How cv::resize with INTER_LINEAR brings an 8-bit picture to a size, as far as the model's input
// is made here without it.
enum class ResizePath {
    same_size,  // already the size: cv::resize copies it, so it is normalised as it is
    half,       // exactly half on both sides: cv::resize averages each 2x2 block instead
    bilinear,   // cv::resize's fixed-point bilinear interpolation, made here row by row
    library,    // anything else (other types, sizes beyond an int's offsets): cv::resize itself
};

// The path a picture of source size and OpenCV type takes to target.
ResizePath resize_path(cv::Size source, int type, cv::Size target);

// cv::resize(picture, target) followed by normalize, the floats identical, made in one pass over
// the rows (split by cv::parallel_for_) wherever resize_path allows. buffer receives the resized
// picture on the library path only.
void resize_normalize(const cv::Mat& picture, cv::Size target, Tensor& out, cv::Mat& buffer,
                      Instructions instructions = Instructions::best);

}  // namespace inference_onnx_static
