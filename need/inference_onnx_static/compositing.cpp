/*
 * Blends a planar float foreground over one solid colour into an interleaved 8-bit picture. Rows
 * are shared out among OpenCV's threads without locks, as each row writes only its own pixels.
 */
#include "compositing.h"

#include <opencv2/core/utility.hpp>

namespace inference_onnx_static {

void composite_over_background(const float* fgr, const float* pha, int h, int w, BackgroundRgb bgr,
                               cv::Mat& out) {
    out.create(h, w, CV_8UC3);
    const size_t plane = static_cast<size_t>(h) * w;
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            uint8_t* px = out.ptr<uint8_t>(y);
            const size_t row = static_cast<size_t>(y) * w;
            for (int x = 0; x < w; ++x, px += 3) {
                // The same index serves alpha and all three planes: for w = 4, h = 2, the pixel x
                // = 1, y = 1 reads 5, 13 and 21 for red, green and blue.
                const size_t i = row + x;
                const float a = pha[i];
                const double rest = static_cast<double>(1.0f - a);
                const float r = fgr[i] * a, g = fgr[plane + i] * a, b = fgr[2 * plane + i] * a;
                px[0] = truncate_to_u8((static_cast<double>(b) + bgr.b * rest) * 255.0);
                px[1] = truncate_to_u8((static_cast<double>(g) + bgr.g * rest) * 255.0);
                px[2] = truncate_to_u8((static_cast<double>(r) + bgr.r * rest) * 255.0);
            }
        }
    });
}

}  // namespace inference_onnx_static
