/*
 * Composites model one's foreground and matte over the chosen background at the result's size.
 * render() has two ways: flat colours and alpha are handed whole to render_checked_model_one,
 * while pictures, videos and blur are checked, scaled and composited here. The renderer keeps its
 * backdrop and its working pictures from one step to the next, so one renderer serves one input at
 * one size.
 */
#include "cut/cut_render.h"

#include <opencv2/imgproc.hpp>

#include <utility>

#include "models/output_check.h"
#include "render/checked_result.h"

namespace inference_onnx_static::cut {

// An empty result means there is no single colour to composite over, and render() picks its way by
// that.
std::optional<BackgroundRgb> flat_colour(const Background& background, ResultKind kind) {
    switch (background.kind) {
        case BackgroundKind::green:
            return background_for(kind, JobBackground::green);
        case BackgroundKind::blue:
            return background_for(kind, JobBackground::blue);
        case BackgroundKind::colour:
            return background.colour;
        default:
            return std::nullopt;
    }
}

void model_one_planes(const StepResult& out, cv::Size size, cv::Mat& fgr, cv::Mat& alpha) {
    // Values in one plane, and so the distance between planes: at 4 x 2 it is 8, with R at 0, G at
    // 8 and B at 16.
    const size_t plane = static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
    // cv::Mat takes only a non-const pointer. These headers share the step's memory without
    // copying and are only read from here.
    float* data = const_cast<float*>(out.fgr.data());
    // The planes are R, G, B; merged in reverse for OpenCV's order.
    const std::vector<cv::Mat> channels = {cv::Mat(out.height, out.width, CV_32F, data + 2 * plane),
                                           cv::Mat(out.height, out.width, CV_32F, data + plane),
                                           cv::Mat(out.height, out.width, CV_32F, data)};
    cv::Mat merged;
    cv::merge(channels, merged);
    const cv::Mat matte(out.height, out.width, CV_32F, const_cast<float*>(out.pha.data()));
    cv::resize(merged, fgr, size, 0, 0, cv::INTER_LINEAR);
    cv::resize(matte, alpha, size, 0, 0, cv::INTER_LINEAR);
}

ModelOneRenderer::ModelOneRenderer(const Background& background, VideoBackgroundEnd end,
                                   cv::Size size, ResultKind kind, std::string model_path)
    : background_(background),
      size_(size),
      model_path_(std::move(model_path)),
      flat_(flat_colour(background, kind)) {
    if (background.kind == BackgroundKind::picture || background.kind == BackgroundKind::video)
        backdrop_ = std::make_unique<BackdropSource>(background, end, size);
}

const cv::Mat& ModelOneRenderer::render(const StepResult& out, const cv::Mat& reduced,
                                        RenderBuffers& buffers) {
    // A flat colour and alpha's matte picture go the window's way, checked in the same pass.
    if (flat_ || background_.kind == BackgroundKind::alpha)
        return render_checked_model_one(out, flat_, size_, buffers, model_path_);
    // Comes before the planes are built, since those trust the step's width and height when they
    // point into its data.
    check_model_one_output(out, model_path_);
    model_one_planes(out, size_, fgr_, alpha_);
    // Needs the alpha_ just scaled, so it has to follow model_one_planes. Only blur gets here
    // without a backdrop, and only blur reads the reduced frame.
    if (!backdrop_) blurred_ = blurred_background(reduced, alpha_, background_.blur, size_);
    // The backdrop is asked once per render, so steps must be rendered in order, each of them
    // once.
    const cv::Mat& behind = backdrop_ ? backdrop_->next() : blurred_;
    composite_over_picture(fgr_, alpha_, behind, buffers.resized);
    return buffers.resized;
}

}  // namespace inference_onnx_static::cut
