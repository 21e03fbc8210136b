#pragma once
#include <opencv2/core.hpp>

#include <optional>
#include <string>

#include "models/model_one.h"
#include "render/backgrounds.h"
#include "render/result_picture.h"

namespace inference_onnx_static {

// Model one's result as render_model_one makes it, after the same check as
// check_model_one_output (the same error); over a background the scan rides on the composite's
// own pass over the values instead of reading them all a second time.
const cv::Mat& render_checked_model_one(const StepResult& out,
                                        const std::optional<BackgroundRgb>& background,
                                        cv::Size size, RenderBuffers& buffers,
                                        const std::string& model_path);

// The same checked result at the model's size, before the scaling (buffers.merge_frame).
const cv::Mat& checked_model_one_picture(const StepResult& out,
                                         const std::optional<BackgroundRgb>& background,
                                         RenderBuffers& buffers, const std::string& model_path);

}  // namespace inference_onnx_static
