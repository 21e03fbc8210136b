#pragma once
// The engine's one CPU edge: what the processor has, and every pixel loop that has x86 vector
// forms, each beside a plain C++ form that gives the same bytes and floats. Callers pick nothing
// themselves: they pass the Instructions they were given and the kernel takes the best form that
// allows on this processor. Detection happens here once (cpu/features.cpp).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace inference_onnx_static {

// The instructions the pixel loops may use: all the processor has, only the baseline the build
// targets (SSE2 on x86-64), or none (the plain C++ forms), so that tests check each on one
// machine.
enum class Instructions { best, baseline, plain };

// What the processor has beyond the build's baseline, as far as the kernels use it.
struct ProcessorFeatures {
    bool sse2 = false;   // x86-64's baseline: every x86-64 processor has it
    bool ssse3 = false;  // byte shuffles
    bool avx = false;    // four doubles at once (and SSE4.1's widening)
    bool avx2 = false;   // eight 32-bit integers at once
};

// The processor's features, read once.
ProcessorFeatures processor_features();
bool processor_has_avx2();

// The features a kernel may use under instructions on this processor.
ProcessorFeatures usable_features(Instructions instructions);

// ---- resize-normalise (models/fused_input.cpp): cv::resize's fixed-point arithmetic ----

// Where each output column takes its two source pixels and their fixed-point weights.
struct ResizeColumns {
    std::vector<int> offset;   // byte offset of the left pixel in a source row
    std::vector<short> alpha;  // per column its two weights four times over, for the vector loop
    int two_taps = 0;          // columns from here on take the last source pixel alone
    int vector_end = 0;        // columns before it may load 8 bytes from their offset
    // Byte shuffles for processors that have them: per four output bytes a 16-byte load, the
    // mask that pairs each byte's left and right source bytes, and their weights.
    int shuffled = 0;  // columns made by the shuffles, a multiple of 4
    std::vector<int> shuffle_base;
    std::vector<uint8_t> shuffle_mask;
    std::vector<short> shuffle_alpha;
};

// Adds the byte shuffles for a source row of row_bytes to columns whose offsets and weights are
// set (used only where features.ssse3).
void add_row_shuffles(ResizeColumns& c, int row_bytes);

// One source row interpolated across: per output byte the weighted sum, weights summing to 2048.
// h needs one int beyond the row for the vector loop's spare lane.
void interpolate_row(const uint8_t* s, const ResizeColumns& c, int width, int* h,
                     ProcessorFeatures features);

// Two interpolated rows blended into bytes with cv::resize's own rounding.
void blend_rows(const int* h0, const int* h1, short b0, short b1, int bytes, uint8_t* row,
                ProcessorFeatures features);

// A row of BGR bytes into the R, G and B planes, each byte divided by 255 as normalize does.
void unit_row(const uint8_t* row, int width, float* r, float* g, float* b,
              ProcessorFeatures features);

// Two source rows halved both ways into the planes: each 2x2 block's sum rounded off by 2 bits,
// as cv::resize's fast area path does.
void half_row(const uint8_t* s0, const uint8_t* s1, int width, float* r, float* g, float* b,
              ProcessorFeatures features);

// ---- normalize (models/preprocessing.cpp) ----

// One B, G, R row into its three planes, each byte a true division by 255.
void normalize_row(const uint8_t* px, size_t w, float* r, float* g, float* b,
                   ProcessorFeatures features);

// ---- the composite and the matte picture (render/row_kernels.cpp) ----

// One row of model one's output: the R, G, B foreground planes and the alpha, w values each.
struct ModelRow {
    const float* r;
    const float* g;
    const float* b;
    const float* a;
};

// A flat colour, 0..1 per channel.
struct RowColour {
    double r, g, b;
};

// (f x a + bg x (1 - a)) x 255 with f x a and 1 - a in single precision, the rest in double,
// truncated and wrapped as an 8-bit integer, w B, G, R pixels. With largest > 0 it tells whether
// every value was finite and of a magnitude of at most largest (the bytes unusable when not).
bool composite_row_plain(const ModelRow& row, const RowColour& bg, float largest, int w,
                         uint8_t* out);
bool composite_row_x86_avx2(const ModelRow& row, const RowColour& bg, float largest, int w,
                            uint8_t* out);

// pha x 255 (single precision) truncated, wrapped as an 8-bit integer, as three equal channels.
void matte_row_plain(const float* pha, int w, uint8_t* out);
void matte_row_x86_avx2(const float* pha, int w, uint8_t* out);

}  // namespace inference_onnx_static
