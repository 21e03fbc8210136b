#pragma once
#include <opencv2/core.hpp>

#include "render/backgrounds.h"

namespace inference_onnx_static {

// Truncates toward zero without clamping; out-of-range values wrap as an 8-bit integer does.
inline uint8_t truncate_to_u8(double v) {
    return static_cast<uint8_t>(static_cast<int64_t>(v));
}

// Composites model one's output over a flat colour: fgr x pha (single precision) plus
// bgr x (1 - pha) (double precision), x 255, truncated, written as a B, G, R picture.
// fgr is (3, h, w) R, G, B planes and pha is (h, w); out becomes h x w CV_8UC3.
void composite_over_background(const float* fgr, const float* pha, int h, int w, BackgroundRgb bgr,
                               cv::Mat& out);

// The same composite, telling whether every foreground and alpha value was finite and of a
// magnitude of at most largest; the scan rides on the composite's own pass over the values.
bool composite_over_background_in_range(const float* fgr, const float* pha, int h, int w,
                                        BackgroundRgb bgr, float largest, cv::Mat& out);

}  // namespace inference_onnx_static
