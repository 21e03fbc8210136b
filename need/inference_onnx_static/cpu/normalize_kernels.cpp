// normalize's rows: one plain C++ loop, compiled twice, for the build's baseline and for AVX2.
#include "cpu/kernels.h"

namespace inference_onnx_static {

namespace {

// Each byte a true division by 255 (the same float as the scalar quotient). Inlined into both
// forms below, so that each is vectorized for its own instructions: the AVX2 one deinterleaves
// and divides eight at a time.
[[gnu::always_inline]] inline void split_row(const uint8_t* __restrict px, size_t w,
                                             float* __restrict r, float* __restrict g,
                                             float* __restrict b) {
    for (size_t x = 0; x < w; ++x) {
        b[x] = static_cast<float>(px[3 * x]) / 255.0f;
        g[x] = static_cast<float>(px[3 * x + 1]) / 255.0f;
        r[x] = static_cast<float>(px[3 * x + 2]) / 255.0f;
    }
}

void normalize_row_plain(const uint8_t* __restrict px, size_t w, float* __restrict r,
                         float* __restrict g, float* __restrict b) {
    split_row(px, w, r, g, b);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void normalize_row_avx2(const uint8_t* __restrict px, size_t w,
                                                        float* __restrict r, float* __restrict g,
                                                        float* __restrict b) {
    split_row(px, w, r, g, b);
}
#endif

}  // namespace

void normalize_row(const uint8_t* px, size_t w, float* r, float* g, float* b,
                   ProcessorFeatures features) {
#if defined(__x86_64__)
    if (features.avx2) return normalize_row_avx2(px, w, r, g, b);
#endif
    (void)features;
    normalize_row_plain(px, w, r, g, b);
}

}  // namespace inference_onnx_static
