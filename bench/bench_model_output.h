#pragma once
// A made-up model one output for the timing programs.
#include <opencv2/core.hpp>

#include <cmath>

#include "models/model_one.h"
#include "support/made_up_result.h"

namespace inference_onnx_static {

// Model one's output as it looks on a real frame: alpha mostly 0 or 1 with a soft edge; or
// soft, every alpha strictly between 0 and 1 (no block of the composite takes a shortcut).
inline StepResult model_output(int h, int w, bool soft) {
    StepResult out = made_up_result(h, w);
    cv::Mat fgr = fgr_planes(out), pha = pha_plane(out);
    cv::RNG rng(11);
    rng.fill(fgr, cv::RNG::UNIFORM, 0.0, 1.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float edge = static_cast<float>(x - w / 3) / 40.0f;
            pha.at<float>(y, x) = soft       ? 0.25f + 0.5f * static_cast<float>(x % 97) / 97.0f
                                  : edge < 0 ? 0.0f
                                  : edge > 1 ? 1.0f
                                             : edge;
        }
    return out;
}

}  // namespace inference_onnx_static
