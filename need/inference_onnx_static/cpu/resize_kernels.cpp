// The rows of resize-normalise: the x86 forms (SSE2, with SSSE3 shuffles and AVX where the
// processor has them) and the plain C++ forms, which give the same bytes and floats.
#include <array>
#include <cstdint>

#include "cpu/kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace inference_onnx_static {

namespace {

constexpr int kChannels = 3;
constexpr int kCoefScale = 1 << 11;  // OpenCV's INTER_RESIZE_COEF_SCALE for 8-bit pictures

float unit(int v) {
    return static_cast<float>(v) / 255.0f;
}

// ---- the plain forms ----

// Columns from dx on, one at a time.
void interpolate_columns(const uint8_t* s, const ResizeColumns& c, int dx, int width, int* h) {
    const int* offset = c.offset.data();
    const short* alpha = c.alpha.data();
    for (; dx < c.two_taps; ++dx) {
        const uint8_t* px = s + offset[dx];
        const int a0 = alpha[8 * dx];
        const int a1 = alpha[8 * dx + 1];
        int* out = h + kChannels * dx;
        out[0] = px[0] * a0 + px[3] * a1;
        out[1] = px[1] * a0 + px[4] * a1;
        out[2] = px[2] * a0 + px[5] * a1;
    }
    for (; dx < width; ++dx) {
        const uint8_t* px = s + offset[dx];
        int* out = h + kChannels * dx;
        out[0] = px[0] * kCoefScale;
        out[1] = px[1] * kCoefScale;
        out[2] = px[2] * kCoefScale;
    }
}

// Each sum cut by 4 bits, the high half of its product with the weight, the two added and
// rounded off by 2 bits.
void blend_bytes(const int* h0, const int* h1, short b0, short b1, int x, int bytes, uint8_t* row) {
    for (; x < bytes; ++x)
        row[x] = static_cast<uint8_t>(
            (((b0 * (h0[x] >> 4)) >> 16) + ((b1 * (h1[x] >> 4)) >> 16) + 2) >> 2);
}

void unit_pixels(const uint8_t* row, int x, int width, float* r, float* g, float* b) {
    for (; x < width; ++x) {
        b[x] = unit(row[kChannels * x]);
        g[x] = unit(row[kChannels * x + 1]);
        r[x] = unit(row[kChannels * x + 2]);
    }
}

void half_pixels(const uint8_t* s0, const uint8_t* s1, int dx, int width, float* r, float* g,
                 float* b) {
    for (; dx < width; ++dx) {
        const int at = 2 * kChannels * dx;
        const auto block = [&](int k) {
            return (s0[at + k] + s0[at + k + 3] + s1[at + k] + s1[at + k + 3] + 2) >> 2;
        };
        b[dx] = unit(block(0));
        g[dx] = unit(block(1));
        r[dx] = unit(block(2));
    }
}

#if defined(__x86_64__)
// ---- the x86 forms: SSE2 is the baseline; the forms marked with a target add what the
// processor has beyond it ----

inline __m128i load16(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

inline void store16(void* p, __m128i v) {
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

__attribute__((target("ssse3"))) void shuffle_row(const uint8_t* s, const ResizeColumns& c,
                                                  int* h) {
    const int loads = 3 * c.shuffled / 4;
    const int* base = c.shuffle_base.data();
    const uint8_t* mask = c.shuffle_mask.data();
    const short* alpha = c.shuffle_alpha.data();
    for (int i = 0; i < loads; ++i) {
        const __m128i pairs = _mm_shuffle_epi8(load16(s + base[i]), load16(mask + 16 * i));
        store16(h + 4 * i, _mm_madd_epi16(pairs, load16(alpha + 8 * i)));
    }
}

void interpolate_row_x86(const uint8_t* s, const ResizeColumns& c, int width, int* h) {
    // Locals, so the stores into h are not taken to change the tables.
    const int* offset = c.offset.data();
    const short* alpha = c.alpha.data();
    const int vector_end = c.vector_end;
    int dx = 0;
    if (c.shuffled > 0) {
        shuffle_row(s, c, h);
        dx = c.shuffled;
    }
    const __m128i zero = _mm_setzero_si128();
    for (; dx < vector_end; ++dx) {
        // Eight bytes from the left pixel widened to 16 bits; the same shifted by one pixel puts
        // each byte of the right pixel beside its left one, for one multiply-add per channel pair.
        const __m128i left = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + offset[dx])), zero);
        const __m128i pairs = _mm_unpacklo_epi16(left, _mm_srli_si128(left, 2 * kChannels));
        store16(h + kChannels * dx, _mm_madd_epi16(pairs, load16(alpha + 8 * dx)));
    }
    interpolate_columns(s, c, dx, width, h);
}

void blend_rows_x86(const int* h0, const int* h1, short b0, short b1, int bytes, uint8_t* row) {
    int x = 0;
    const __m128i w0 = _mm_set1_epi16(b0), w1 = _mm_set1_epi16(b1), two = _mm_set1_epi16(2);
    // Eight sums cut by 4 bits and packed to 16 bits, times the weight, high halves.
    const auto weighted = [](const int* sums, __m128i weight) {
        return _mm_mulhi_epi16(
            _mm_packs_epi32(_mm_srai_epi32(load16(sums), 4), _mm_srai_epi32(load16(sums + 4), 4)),
            weight);
    };
    const auto rounded = [&](int at) {
        const __m128i sum = _mm_adds_epi16(weighted(h0 + at, w0), weighted(h1 + at, w1));
        return _mm_srai_epi16(_mm_adds_epi16(sum, two), 2);
    };
    for (; x <= bytes - 16; x += 16) store16(row + x, _mm_packus_epi16(rounded(x), rounded(x + 8)));
    blend_bytes(h0, h1, b0, b1, x, bytes, row);
}

// Four ints / 255 rounded once to float: a double product is close enough never to round
// otherwise, and cheaper than dividing.
inline void store_units4(float* to, __m128i q) {
    const __m128d inverse = _mm_set1_pd(1.0 / 255.0);
    _mm_storeu_ps(
        to,
        _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(q), inverse)),
                      _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(q, 8)), inverse))));
}

// Eight 16-bit values / 255.
inline void store_word_units(float* to, __m128i v) {
    const __m128i zero = _mm_setzero_si128();
    store_units4(to, _mm_unpacklo_epi16(v, zero));
    store_units4(to + 4, _mm_unpackhi_epi16(v, zero));
}

// Sixteen bytes / 255.
inline void store_byte_units(float* to, __m128i v) {
    const __m128i zero = _mm_setzero_si128();
    store_word_units(to, _mm_unpacklo_epi8(v, zero));
    store_word_units(to + 8, _mm_unpackhi_epi8(v, zero));
}

// 48 interleaved bytes at p as their 16 first, 16 second and 16 third bytes, by SSE2's unpacks
// alone: each round takes every third byte one step nearer its place.
struct Deinterleaved {
    __m128i c0, c1, c2;
};

inline Deinterleaved deinterleave48(const uint8_t* p) {
    const auto round = [](__m128i a, __m128i b, __m128i c) {
        return Deinterleaved{_mm_unpacklo_epi8(a, _mm_unpackhi_epi64(b, b)),
                             _mm_unpacklo_epi8(_mm_unpackhi_epi64(a, a), c),
                             _mm_unpacklo_epi8(b, _mm_unpackhi_epi64(c, c))};
    };
    Deinterleaved t{load16(p), load16(p + 16), load16(p + 32)};
    for (int k = 0; k < 4; ++k) t = round(t.c0, t.c1, t.c2);
    return t;
}

// Per channel and per 16 of 48 interleaved bytes, the shuffle that takes out that channel's bytes.
using ChannelMasks = std::array<std::array<uint8_t, 16>, 3>;
const std::array<ChannelMasks, 3>& channel_masks() {
    static const std::array<ChannelMasks, 3> masks = [] {
        std::array<ChannelMasks, 3> m{};
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                for (int j = 0; j < 16; ++j) {
                    const int at = kChannels * j + c - 16 * k;
                    m[static_cast<size_t>(c)][static_cast<size_t>(k)][static_cast<size_t>(j)] =
                        at >= 0 && at < 16 ? static_cast<uint8_t>(at) : 0x80;
                }
        return m;
    }();
    return masks;
}

// One channel's 16 bytes out of 48 interleaved ones.
__attribute__((target("avx"))) inline __m128i channel(const __m128i (&t)[3],
                                                      const ChannelMasks& m) {
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(t[0], load16(m[0].data())),
                                     _mm_shuffle_epi8(t[1], load16(m[1].data()))),
                        _mm_shuffle_epi8(t[2], load16(m[2].data())));
}

// Four ints / 255 through doubles, as store_units4 does, in one vector.
__attribute__((target("avx"))) inline void store_units4_avx(float* to, __m128i q) {
    _mm_storeu_ps(
        to, _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(q), _mm256_set1_pd(1.0 / 255.0))));
}

__attribute__((target("avx"))) inline void store_byte_units_avx(float* to, __m128i v) {
    store_units4_avx(to, _mm_cvtepu8_epi32(v));
    store_units4_avx(to + 4, _mm_cvtepu8_epi32(_mm_srli_si128(v, 4)));
    store_units4_avx(to + 8, _mm_cvtepu8_epi32(_mm_srli_si128(v, 8)));
    store_units4_avx(to + 12, _mm_cvtepu8_epi32(_mm_srli_si128(v, 12)));
}

__attribute__((target("avx"))) int unit_row_avx(const uint8_t* row, int width, float* r, float* g,
                                                float* b) {
    const std::array<ChannelMasks, 3>& masks = channel_masks();
    int x = 0;
    for (; x <= width - 16; x += 16) {
        const uint8_t* p = row + kChannels * x;
        const __m128i t[3] = {load16(p), load16(p + 16), load16(p + 32)};
        store_byte_units_avx(b + x, channel(t, masks[0]));
        store_byte_units_avx(g + x, channel(t, masks[1]));
        store_byte_units_avx(r + x, channel(t, masks[2]));
    }
    return x;
}

// As half_row_x86 below, eight output pixels at a time.
__attribute__((target("avx"))) int half_row_avx(const uint8_t* s0, const uint8_t* s1, int width,
                                                float* r, float* g, float* b) {
    const std::array<ChannelMasks, 3>& masks = channel_masks();
    const __m128i low = _mm_set1_epi16(0xFF), two = _mm_set1_epi16(2);
    int dx = 0;
    for (; dx <= width - 8; dx += 8) {
        const uint8_t* p = s0 + 2 * kChannels * dx;
        const uint8_t* q = s1 + 2 * kChannels * dx;
        const __m128i t0[3] = {load16(p), load16(p + 16), load16(p + 32)};
        const __m128i t1[3] = {load16(q), load16(q + 16), load16(q + 32)};
        float* planes[3] = {b, g, r};
        for (size_t c = 0; c < 3; ++c) {
            const __m128i u = channel(t0, masks[c]), v = channel(t1, masks[c]);
            const __m128i sums = _mm_add_epi16(
                _mm_add_epi16(_mm_and_si128(u, low), _mm_srli_epi16(u, 8)),
                _mm_add_epi16(_mm_add_epi16(_mm_and_si128(v, low), _mm_srli_epi16(v, 8)), two));
            const __m128i averages = _mm_srli_epi16(sums, 2);
            store_units4_avx(planes[c] + dx, _mm_cvtepu16_epi32(averages));
            store_units4_avx(planes[c] + dx + 4, _mm_cvtepu16_epi32(_mm_srli_si128(averages, 8)));
        }
    }
    return dx;
}

void unit_row_x86(const uint8_t* row, int width, float* r, float* g, float* b, bool avx) {
    int x = avx ? unit_row_avx(row, width, r, g, b) : 0;
    for (; x <= width - 16; x += 16) {
        const Deinterleaved bgr = deinterleave48(row + kChannels * x);
        store_byte_units(b + x, bgr.c0);
        store_byte_units(g + x, bgr.c1);
        store_byte_units(r + x, bgr.c2);
    }
    unit_pixels(row, x, width, r, g, b);
}

void half_row_x86(const uint8_t* s0, const uint8_t* s1, int width, float* r, float* g, float* b,
                  bool avx) {
    int dx = avx ? half_row_avx(s0, s1, width, r, g, b) : 0;
    const __m128i low = _mm_set1_epi16(0xFF), two = _mm_set1_epi16(2);
    // A plane's 16 bytes of one row and of the next as 8 block sums, rounded.
    const auto average = [&](__m128i p, __m128i q) {
        const __m128i sums = _mm_add_epi16(
            _mm_add_epi16(_mm_and_si128(p, low), _mm_srli_epi16(p, 8)),
            _mm_add_epi16(_mm_add_epi16(_mm_and_si128(q, low), _mm_srli_epi16(q, 8)), two));
        return _mm_srli_epi16(sums, 2);
    };
    for (; dx <= width - 8; dx += 8) {
        const Deinterleaved p = deinterleave48(s0 + 2 * kChannels * dx);
        const Deinterleaved q = deinterleave48(s1 + 2 * kChannels * dx);
        store_word_units(b + dx, average(p.c0, q.c0));
        store_word_units(g + dx, average(p.c1, q.c1));
        store_word_units(r + dx, average(p.c2, q.c2));
    }
    half_pixels(s0, s1, dx, width, r, g, b);
}
#endif

}  // namespace

// Four output pixels as three loads of 16 source bytes, each shuffled into four pairs of bytes,
// as long as each load's bytes lie within it and within the row.
void add_row_shuffles(ResizeColumns& c, int row_bytes) {
    const int groups = c.two_taps / 4;
    for (int g = 0; g < groups; ++g) {
        std::array<int, 3> base{};
        std::array<uint8_t, 48> mask{};
        std::array<short, 24> alpha{};
        bool fits = true;
        for (int k = 0; k < 3 && fits; ++k) {
            base[static_cast<size_t>(k)] = c.offset[static_cast<size_t>(4 * g + 4 * k / 3)];
            fits = base[static_cast<size_t>(k)] + 16 <= row_bytes;
            for (int j = 0; j < 4 && fits; ++j) {
                const int value = 4 * k + j;
                const size_t dx = static_cast<size_t>(4 * g + value / 3);
                const int left = c.offset[dx] + value % 3 - base[static_cast<size_t>(k)];
                fits = left + 3 < 16;
                const size_t at = static_cast<size_t>(value);
                mask[4 * at] = static_cast<uint8_t>(left);
                mask[4 * at + 1] = 0x80;  // zero: the bytes widen to 16 bits
                mask[4 * at + 2] = static_cast<uint8_t>(left + 3);
                mask[4 * at + 3] = 0x80;
                alpha[2 * at] = c.alpha[8 * dx];
                alpha[2 * at + 1] = c.alpha[8 * dx + 1];
            }
        }
        if (!fits) break;
        c.shuffle_base.insert(c.shuffle_base.end(), base.begin(), base.end());
        c.shuffle_mask.insert(c.shuffle_mask.end(), mask.begin(), mask.end());
        c.shuffle_alpha.insert(c.shuffle_alpha.end(), alpha.begin(), alpha.end());
        c.shuffled = 4 * (g + 1);
    }
}

void interpolate_row(const uint8_t* s, const ResizeColumns& c, int width, int* h,
                     ProcessorFeatures features) {
#if defined(__x86_64__)
    if (features.sse2) return interpolate_row_x86(s, c, width, h);
#endif
    (void)features;
    interpolate_columns(s, c, 0, width, h);
}

void blend_rows(const int* h0, const int* h1, short b0, short b1, int bytes, uint8_t* row,
                ProcessorFeatures features) {
#if defined(__x86_64__)
    if (features.sse2) return blend_rows_x86(h0, h1, b0, b1, bytes, row);
#endif
    (void)features;
    blend_bytes(h0, h1, b0, b1, 0, bytes, row);
}

void unit_row(const uint8_t* row, int width, float* r, float* g, float* b,
              ProcessorFeatures features) {
#if defined(__x86_64__)
    if (features.sse2) return unit_row_x86(row, width, r, g, b, features.avx);
#endif
    (void)features;
    unit_pixels(row, 0, width, r, g, b);
}

void half_row(const uint8_t* s0, const uint8_t* s1, int width, float* r, float* g, float* b,
              ProcessorFeatures features) {
#if defined(__x86_64__)
    if (features.sse2) return half_row_x86(s0, s1, width, r, g, b, features.avx);
#endif
    (void)features;
    half_pixels(s0, s1, 0, width, r, g, b);
}

}  // namespace inference_onnx_static
