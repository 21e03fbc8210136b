#include "render/compositing.h"

#include <opencv2/core/utility.hpp>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

namespace inference_onnx_static {

namespace {

// One channel of one row: (f x a + bg x (1 - a)) x 255 truncated, in a form the compiler
// vectorises, twice as wide where the processor has AVX2 (no FMA, so every rounding stays the
// same). The wrap of out-of-range values is that of an 8-bit integer.
__attribute__((target_clones("avx2", "default"))) void composite_channel(const float* f,
                                                                         const float* a, double bg,
                                                                         int w, uint8_t* out) {
    for (int x = 0; x < w; ++x) {
        const double rest = static_cast<double>(1.0f - a[x]);
        const double v = (static_cast<double>(f[x] * a[x]) + bg * rest) * 255.0;
        out[x] = static_cast<uint8_t>(static_cast<int32_t>(v));
    }
}

// How many of a row's values are NaN, infinite or of a magnitude beyond largest.
__attribute__((target_clones("avx2", "default"))) size_t count_out_of_range(const float* v, int n,
                                                                            float largest) {
    int count = 0;  // 32-bit lanes, eight to a register
    for (int x = 0; x < n; ++x) count += !(std::fabs(v[x]) <= largest) ? 1 : 0;
    return static_cast<size_t>(count);
}

// The composite, and with largest > 0 a count of the values out of range: each row is scanned
// before it is composited (so its values are in cache, and a faulty one is never converted).
size_t composite_rows(const float* fgr, const float* pha, int h, int w, BackgroundRgb bgr,
                      float largest, cv::Mat& out) {
    out.create(h, w, CV_8UC3);
    const size_t plane = static_cast<size_t>(h) * static_cast<size_t>(w);
    std::atomic<size_t> out_of_range{0};
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
        std::vector<uint8_t> channels(3 * static_cast<size_t>(w));
        uint8_t* b = channels.data();
        uint8_t* g = b + w;
        uint8_t* r = g + w;
        size_t found = 0;
        for (int y = rows.start; y < rows.end; ++y) {
            const size_t row = static_cast<size_t>(y) * static_cast<size_t>(w);
            const float* a = pha + row;
            if (largest > 0.0f)
                for (const float* v : {a, fgr + row, fgr + plane + row, fgr + 2 * plane + row})
                    found += count_out_of_range(v, w, largest);
            if (found > 0) break;  // the picture is not used
            composite_channel(fgr + 2 * plane + row, a, bgr.b, w, b);
            composite_channel(fgr + plane + row, a, bgr.g, w, g);
            composite_channel(fgr + row, a, bgr.r, w, r);
            uint8_t* px = out.ptr<uint8_t>(y);
            for (int x = 0; x < w; ++x, px += 3) {
                px[0] = b[x];
                px[1] = g[x];
                px[2] = r[x];
            }
        }
        out_of_range += found;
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
