// The composite's and the matte picture's rows: the plain C++ forms and the AVX2 forms, which
// give the same bytes.
#include <cmath>
#include <cstring>

#include "cpu/kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace inference_onnx_static {

#if defined(__x86_64__)
namespace {

// Sixteen values, sixteen pixels, are the AVX2 loops' step; a shorter tail goes through the
// same step from zero-padded copies, so every pixel takes the same arithmetic.
constexpr int kStep = 16;

// pshufb masks spreading 16 B, 16 G and 16 R bytes over 48 interleaved ones: masks[k][c] picks
// channel c's bytes of output vector k, and -128 leaves a zero for the other channels to fill.
struct SpreadMasks {
    alignas(16) int8_t masks[3][3][16];
};

constexpr SpreadMasks make_spread_masks() {
    SpreadMasks s{};
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c)
            for (int j = 0; j < 16; ++j) {
                const int n = 16 * k + j;
                s.masks[k][c][j] = n % 3 == c ? static_cast<int8_t>(n / 3) : int8_t{-128};
            }
    return s;
}

constexpr SpreadMasks kSpread = make_spread_masks();

__attribute__((target("avx2"))) inline __m128i spread_mask(int k, int c) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kSpread.masks[k][c]));
}

// 16 B, G and R bytes stored as 48 bytes of 16 B, G, R pixels.
__attribute__((target("avx2"))) inline void store_pixels(__m128i b, __m128i g, __m128i r,
                                                         uint8_t* out) {
    for (int k = 0; k < 3; ++k) {
        const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, spread_mask(k, 0)),
                                                    _mm_shuffle_epi8(g, spread_mask(k, 1))),
                                       _mm_shuffle_epi8(r, spread_mask(k, 2)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), v);
    }
}

// The low byte of each of 16 integers (an 8-bit wrap, as the scalar conversion gives), in order.
__attribute__((target("avx2"))) inline __m128i low_bytes(__m256i first, __m256i second) {
    const __m256i byte = _mm256_set1_epi32(0xFF);
    // Masked to 0..255, so neither pack saturates; the permute undoes the per-lane order.
    const __m256i words = _mm256_permute4x64_epi64(
        _mm256_packus_epi32(_mm256_and_si256(first, byte), _mm256_and_si256(second, byte)), 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// Eight values of one channel: (double(f x a) + bg x rest) x 255, truncated to 32 bits. AVX2
// without FMA, so each product and sum is rounded as the scalar formula rounds it.
__attribute__((target("avx2"))) inline __m256i composite8(__m256 f, __m256 a, __m256d rest_lo,
                                                          __m256d rest_hi, __m256d bg) {
    const __m256d k255 = _mm256_set1_pd(255.0);
    const __m256 p = _mm256_mul_ps(f, a);
    const __m256d p_lo = _mm256_cvtps_pd(_mm256_castps256_ps128(p));
    const __m256d p_hi = _mm256_cvtps_pd(_mm256_extractf128_ps(p, 1));
    const __m128i lo =
        _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_add_pd(p_lo, _mm256_mul_pd(bg, rest_lo)), k255));
    const __m128i hi =
        _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_add_pd(p_hi, _mm256_mul_pd(bg, rest_hi)), k255));
    return _mm256_set_m128i(hi, lo);
}

// Lanes whose value is NaN, infinite or of a magnitude beyond the limit (unordered: NaN counts).
__attribute__((target("avx2"))) inline __m256 beyond(__m256 v, __m256 limit) {
    const __m256 magnitude = _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
    return _mm256_cmp_ps(magnitude, limit, _CMP_NLE_UQ);
}

struct BackgroundLanes {
    __m256d b, g, r;
};

// Sixteen pixels of the composite.
__attribute__((target("avx2"))) inline void composite16(const float* r, const float* g,
                                                        const float* b, const float* a,
                                                        const BackgroundLanes& bg, uint8_t* out) {
    __m256i ib[2], ig[2], ir[2];
    for (int half = 0; half < 2; ++half) {
        const int at = 8 * half;
        const __m256 va = _mm256_loadu_ps(a + at);
        const __m256 rest = _mm256_sub_ps(_mm256_set1_ps(1.0f), va);
        const __m256d rest_lo = _mm256_cvtps_pd(_mm256_castps256_ps128(rest));
        const __m256d rest_hi = _mm256_cvtps_pd(_mm256_extractf128_ps(rest, 1));
        ib[half] = composite8(_mm256_loadu_ps(b + at), va, rest_lo, rest_hi, bg.b);
        ig[half] = composite8(_mm256_loadu_ps(g + at), va, rest_lo, rest_hi, bg.g);
        ir[half] = composite8(_mm256_loadu_ps(r + at), va, rest_lo, rest_hi, bg.r);
    }
    store_pixels(low_bytes(ib[0], ib[1]), low_bytes(ig[0], ig[1]), low_bytes(ir[0], ir[1]), out);
}

// Eight values of one channel where alpha is 1: f x 1 is f and a finite bg x (1 - 1) is a
// zero, so the formula is double(f) x 255 (a -0 sum truncates to 0 as +0 does).
__attribute__((target("avx2"))) inline __m256i foreground8(__m256 f) {
    const __m256d k255 = _mm256_set1_pd(255.0);
    const __m128i lo =
        _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(f)), k255));
    const __m128i hi =
        _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(f, 1)), k255));
    return _mm256_set_m128i(hi, lo);
}

// Sixteen pixels of the composite where every alpha is 1.
__attribute__((target("avx2"))) inline void foreground16(const float* r, const float* g,
                                                         const float* b, uint8_t* out) {
    store_pixels(low_bytes(foreground8(_mm256_loadu_ps(b)), foreground8(_mm256_loadu_ps(b + 8))),
                 low_bytes(foreground8(_mm256_loadu_ps(g)), foreground8(_mm256_loadu_ps(g + 8))),
                 low_bytes(foreground8(_mm256_loadu_ps(r)), foreground8(_mm256_loadu_ps(r + 8))),
                 out);
}

// Adds to bad the lanes of sixteen pixels whose values are out of range.
__attribute__((target("avx2"))) inline void check16(const float* r, const float* g, const float* b,
                                                    const float* a, __m256 limit, __m256& bad) {
    for (int at = 0; at < 16; at += 8)
        bad = _mm256_or_ps(_mm256_or_ps(bad, beyond(_mm256_loadu_ps(a + at), limit)),
                           _mm256_or_ps(_mm256_or_ps(beyond(_mm256_loadu_ps(r + at), limit),
                                                     beyond(_mm256_loadu_ps(g + at), limit)),
                                        beyond(_mm256_loadu_ps(b + at), limit)));
}

// Whether all sixteen values equal v (-0 equals 0; NaN equals nothing).
__attribute__((target("avx2"))) inline bool all16(const float* a, float v) {
    const __m256 lanes = _mm256_set1_ps(v);
    return _mm256_movemask_ps(
               _mm256_or_ps(_mm256_cmp_ps(_mm256_loadu_ps(a), lanes, _CMP_NEQ_UQ),
                            _mm256_cmp_ps(_mm256_loadu_ps(a + 8), lanes, _CMP_NEQ_UQ))) == 0;
}

template <bool kCheck>
__attribute__((target("avx2"))) bool composite_row_avx2_as(const ModelRow& row,
                                                           const RowColour& bgr, float largest,
                                                           int w, uint8_t* out) {
    const BackgroundLanes bg{_mm256_set1_pd(bgr.b), _mm256_set1_pd(bgr.g), _mm256_set1_pd(bgr.r)};
    const __m256 limit = _mm256_set1_ps(largest);
    __m256 bad = _mm256_setzero_ps();
    // Checked values are finite wherever the row is used, which makes two shortcuts exact: where
    // alpha is all 0, f x 0 is a zero and 1 - 0 is 1, so the pixels are those of f = 0;
    // where it is all 1, see foreground8.
    uint8_t clear[3 * kStep];
    if (kCheck) {
        const float zeros[kStep] = {};
        composite16(zeros, zeros, zeros, zeros, bg, clear);
    }
    const bool finite_bg = std::isfinite(bgr.r) && std::isfinite(bgr.g) && std::isfinite(bgr.b);
    int x = 0;
    for (; x + kStep <= w; x += kStep) {
        const float* r = row.r + x;
        const float* g = row.g + x;
        const float* b = row.b + x;
        const float* a = row.a + x;
        if (kCheck) {
            check16(r, g, b, a, limit, bad);
            if (all16(a, 0.0f)) {
                std::memcpy(out + 3 * x, clear, sizeof clear);
                continue;
            }
            if (finite_bg && all16(a, 1.0f)) {
                foreground16(r, g, b, out + 3 * x);
                continue;
            }
        }
        composite16(r, g, b, a, bg, out + 3 * x);
    }
    if (x < w) {
        const size_t n = static_cast<size_t>(w - x);
        float r[kStep] = {}, g[kStep] = {}, b[kStep] = {}, a[kStep] = {};
        std::memcpy(r, row.r + x, n * sizeof(float));
        std::memcpy(g, row.g + x, n * sizeof(float));
        std::memcpy(b, row.b + x, n * sizeof(float));
        std::memcpy(a, row.a + x, n * sizeof(float));
        if (kCheck) check16(r, g, b, a, limit, bad);
        uint8_t pixels[3 * kStep];
        composite16(r, g, b, a, bg, pixels);
        std::memcpy(out + 3 * x, pixels, 3 * n);
    }
    return _mm256_movemask_ps(bad) == 0;
}

// Sixteen matte values: pha x 255 in single precision, truncated to 32 bits. Only magnitudes of
// 2^31 and more convert differently from the scalar 64-bit truncation, and every such float is
// a multiple of 256, so its low byte is 0 either way.
__attribute__((target("avx2"))) inline void matte16(const float* pha, uint8_t* out) {
    const __m256 k255 = _mm256_set1_ps(255.0f);
    const __m256i lo = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_loadu_ps(pha), k255));
    const __m256i hi = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_loadu_ps(pha + 8), k255));
    const __m128i v = low_bytes(lo, hi);
    store_pixels(v, v, v, out);
}

}  // namespace
#endif

bool composite_row_plain(const ModelRow& row, const RowColour& bg, float largest, int w,
                         uint8_t* out) {
    if (largest > 0.0f)
        for (const float* v : {row.a, row.r, row.g, row.b})
            for (int x = 0; x < w; ++x)
                if (!(std::fabs(v[x]) <= largest)) return false;  // never converted
    for (int x = 0; x < w; ++x, out += 3) {
        const float a = row.a[x];
        const double rest = static_cast<double>(1.0f - a);
        const float* f[3] = {row.b, row.g, row.r};
        const double background[3] = {bg.b, bg.g, bg.r};
        for (int c = 0; c < 3; ++c) {
            const double v = (static_cast<double>(f[c][x] * a) + background[c] * rest) * 255.0;
            out[c] = static_cast<uint8_t>(static_cast<int32_t>(v));
        }
    }
    return true;
}

void matte_row_plain(const float* pha, int w, uint8_t* out) {
    for (int x = 0; x < w; ++x, out += 3)
        out[0] = out[1] = out[2] =
            static_cast<uint8_t>(static_cast<int64_t>(static_cast<double>(pha[x] * 255.0f)));
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) bool composite_row_x86_avx2(const ModelRow& row,
                                                            const RowColour& bg, float largest,
                                                            int w, uint8_t* out) {
    return largest > 0.0f ? composite_row_avx2_as<true>(row, bg, largest, w, out)
                          : composite_row_avx2_as<false>(row, bg, largest, w, out);
}

__attribute__((target("avx2"))) void matte_row_x86_avx2(const float* pha, int w, uint8_t* out) {
    int x = 0;
    for (; x + kStep <= w; x += kStep) matte16(pha + x, out + 3 * x);
    if (x < w) {
        const size_t n = static_cast<size_t>(w - x);
        float tail[kStep] = {};
        std::memcpy(tail, pha + x, n * sizeof(float));
        uint8_t pixels[3 * kStep];
        matte16(tail, pixels);
        std::memcpy(out + 3 * x, pixels, 3 * n);
    }
}
#else
// Never taken where processor_has_avx2() is false; the plain forms stand in.
bool composite_row_x86_avx2(const ModelRow& row, const RowColour& bg, float largest, int w,
                            uint8_t* out) {
    return composite_row_plain(row, bg, largest, w, out);
}

void matte_row_x86_avx2(const float* pha, int w, uint8_t* out) {
    matte_row_plain(pha, w, out);
}
#endif

}  // namespace inference_onnx_static
