#pragma once
#include <opencv2/core.hpp>

namespace inference_onnx_static {

// A quarter of a source side, rounded to the nearest integer with ties to the even one: the
// preview window's side for a video of that side.
int preview_side(int source_side);

// The one preview window's name and title.
inline constexpr const char* kPreviewWindow = "matting result";

// Shows a B, G, R picture in the preview window (created if missing) and services its
// events for 1 ms; the window keeps whatever size it has.
void show_preview(const cv::Mat& picture);

// As above, but puts the window back to show_width x show_height before showing.
void show_preview(const cv::Mat& picture, int show_width, int show_height);

}  // namespace inference_onnx_static
