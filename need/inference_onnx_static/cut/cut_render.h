#pragma once
// A cut's result picture made from a model's output over the chosen background.
#include <opencv2/core.hpp>

#include <memory>
#include <optional>
#include <string>

#include "cut/backdrop.h"
#include "cut/cut_options.h"
#include "models/model_one.h"
#include "render/backgrounds.h"
#include "render/result_picture.h"

namespace inference_onnx_static::cut {

// The flat colour of a background, in a result of this kind: green and blue as the window's
// jobs make them, a #RRGGBB colour as given; none for alpha, pictures, videos and blur.
std::optional<BackgroundRgb> flat_colour(const Background& background, ResultKind kind);

// Model one's foreground (B, G, R, CV_32FC3) and matte (CV_32FC1) scaled to size.
void model_one_planes(const StepResult& out, cv::Size size, cv::Mat& fgr, cv::Mat& alpha);

// Makes the result pictures of one video or picture from model one's steps, at one size.
class ModelOneRenderer {
  public:
    ModelOneRenderer(const Background& background, VideoBackgroundEnd end, cv::Size size,
                     ResultKind kind, std::string model_path);

    // Whether render() needs the frame the step was matted from (reduced_for_blur of it).
    bool needs_frame() const { return background_.kind == BackgroundKind::blur; }
    // The result, 8-bit B, G, R at the size, in one of the buffers; a flat colour is composited
    // as the window's video job does it. reduced: reduced_for_blur() of the step's frame.
    const cv::Mat& render(const StepResult& out, const cv::Mat& reduced, RenderBuffers& buffers);

  private:
    Background background_;
    cv::Size size_;
    std::string model_path_;
    std::optional<BackgroundRgb> flat_;
    std::unique_ptr<BackdropSource> backdrop_;
    cv::Mat fgr_, alpha_, blurred_;
};

}  // namespace inference_onnx_static::cut
