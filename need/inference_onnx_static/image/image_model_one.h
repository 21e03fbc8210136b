#pragma once
#include <opencv2/core.hpp>

#include "models/model_one.h"

namespace inference_onnx_static {

// Mattes one still picture with model one from fresh zero states at 1280 x 720: the
// foreground over model one's background for codes 0 and 1, else the matte picture with
// three equal channels; 8-bit B, G, R at the picture's own size either way.
cv::Mat matte_with_model_one(const cv::Mat& frame, int color, RecurrentMattingModel& model);

}  // namespace inference_onnx_static
