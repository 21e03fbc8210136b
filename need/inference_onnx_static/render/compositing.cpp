#include "render/compositing.h"

#include <opencv2/core/utility.hpp>

#include <atomic>
#include <cstdint>

#include "render/row_kernels.h"

namespace inference_onnx_static {

namespace {

// The composite, and with largest > 0 a count of the rows holding a value out of range; each
// row is checked in the same pass that composites it.
size_t composite_rows(const float* fgr, const float* pha, int h, int w, BackgroundRgb bgr,
                      float largest, cv::Mat& out) {
    out.create(h, w, CV_8UC3);
    const size_t plane = static_cast<size_t>(h) * static_cast<size_t>(w);
    std::atomic<size_t> out_of_range{0};
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const size_t row = static_cast<size_t>(y) * static_cast<size_t>(w);
            const ModelRow values{fgr + row, fgr + plane + row, fgr + 2 * plane + row, pha + row};
            if (!composite_row(values, bgr, largest, w, out.ptr<uint8_t>(y))) {
                ++out_of_range;
                break;  // the picture is not used
            }
        }
    });
    return out_of_range.load();
}

}  // namespace

void composite_over_background(const float* fgr, const float* pha, int h, int w, BackgroundRgb bgr,
                               cv::Mat& out) {
    composite_rows(fgr, pha, h, w, bgr, 0.0f, out);
}

bool composite_over_background_in_range(const float* fgr, const float* pha, int h, int w,
                                        BackgroundRgb bgr, float largest, cv::Mat& out) {
    return composite_rows(fgr, pha, h, w, bgr, largest, out) == 0;
}

}  // namespace inference_onnx_static
