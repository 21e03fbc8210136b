#pragma once
#include <opencv2/core.hpp>

#include <optional>

#include "models/model_one.h"
#include "render/backgrounds.h"

namespace inference_onnx_static {

// The pictures behind a result, kept from frame to frame so a video allocates none per frame.
struct RenderBuffers {
    cv::Mat merge_frame;  // at the model's size
    cv::Mat resized;      // at the result's size
};

// Model one's result at the model's size, as render_model_one makes it before scaling; the
// result is buffers.merge_frame.
const cv::Mat& model_one_picture(const StepResult& out,
                                 const std::optional<BackgroundRgb>& background,
                                 RenderBuffers& buffers);

// Model one's result at size, 8-bit B, G, R: its foreground over the background, or without a
// background the matte picture with three equal channels. The result is one of the buffers.
const cv::Mat& render_model_one(const StepResult& out,
                                const std::optional<BackgroundRgb>& background, cv::Size size,
                                RenderBuffers& buffers);

// The same in pictures of its own, for one still picture.
cv::Mat render_model_one(const StepResult& out, const std::optional<BackgroundRgb>& background,
                         cv::Size size);

// Model two's result at the picture's size, 8-bit B, G, R: the picture's own colours over the
// background, or without a background the matte picture with three equal channels.
cv::Mat render_model_two(const cv::Mat& frame, const cv::Mat& model_matte,
                         const std::optional<BackgroundRgb>& background);

}  // namespace inference_onnx_static
