/*
 * Mattes one picture with model one. The frame is resized to a fixed input size, normalized and
 * run through one step of the model; the output becomes either a composite over a fixed colour or
 * a grey picture of the alpha, which is resized back to the frame's own size.
 */
#include "image/image_model_one.h"

#include <opencv2/imgproc.hpp>

#include <string>

#include "models/preprocessing.h"
#include "render/compositing.h"

namespace inference_onnx_static {

namespace {

const cv::Size kModelSize(1280, 720);

// Background by colour code, R, G, B; not model two's colours nor the video's blue.
BackgroundRgb model_one_background(int color) {
    return color == 0 ? BackgroundRgb{0.47, 1.0, 0.6} : BackgroundRgb{0.6, 0.47, 1.0};
}

}  // namespace

cv::Mat matte_with_model_one(const cv::Mat& frame, int color, RecurrentMattingModel& model) {
    cv::Mat resized;
    cv::resize(frame, resized, kModelSize);
    Tensor src = normalize(resized);
    // A new initial state for each call keeps one picture from influencing the next.
    const StepResult out = model.step(src, RecurrentState::initial());
    const cv::Size size(out.width, out.height);

    cv::Mat picture;
    if (color == 0 || color == 1) {
        composite_over_background(out.fgr.data(), out.pha.data(), size.height, size.width,
                                  model_one_background(color), picture);
    } else {
        cv::Mat alpha(size, CV_8UC1);
        const float* pha = out.pha.data();
        uint8_t* dst = alpha.ptr<uint8_t>();
        // A flat index over total() works because a newly allocated cv::Mat has no gaps between
        // rows.
        for (size_t i = 0; i < alpha.total(); ++i) dst[i] = truncate_to_u8(pha[i] * 255.0f);
        cv::cvtColor(alpha, picture, cv::COLOR_GRAY2BGR);
    }
    cv::Mat result;
    cv::resize(picture, result, frame.size());
    return result;
}

}  // namespace inference_onnx_static
