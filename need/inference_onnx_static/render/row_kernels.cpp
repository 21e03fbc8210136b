/*
 * Sends each row of the composite or of the matte picture to the AVX2 pixel loop or the portable
 * one. The choice is asked of processor_has_avx2() on every call and nothing is kept between
 * calls, so rows may run on several threads at once.
 */
#include "render/row_kernels.h"

namespace inference_onnx_static {

namespace {

RowColour colour_of(const BackgroundRgb& bg) {
    return {bg.r, bg.g, bg.b};
}

}  // namespace

bool composite_row_portable(const ModelRow& row, const BackgroundRgb& bg, float largest, int w,
                            uint8_t* out) {
    return composite_row_plain(row, colour_of(bg), largest, w, out);
}

// Call this only where processor_has_avx2() is true; a processor without AVX2 stops at its first
// such instruction.
bool composite_row_avx2(const ModelRow& row, const BackgroundRgb& bg, float largest, int w,
                        uint8_t* out) {
    return composite_row_x86_avx2(row, colour_of(bg), largest, w, out);
}

void matte_row_portable(const float* pha, int w, uint8_t* out) {
    matte_row_plain(pha, w, out);
}

void matte_row_avx2(const float* pha, int w, uint8_t* out) {
    matte_row_x86_avx2(pha, w, out);
}

bool composite_row(const ModelRow& row, const BackgroundRgb& bg, float largest, int w,
                   uint8_t* out) {
    return processor_has_avx2() ? composite_row_avx2(row, bg, largest, w, out)
                                : composite_row_portable(row, bg, largest, w, out);
}

void matte_row(const float* pha, int w, uint8_t* out) {
    if (processor_has_avx2())
        matte_row_avx2(pha, w, out);
    else
        matte_row_portable(pha, w, out);
}

}  // namespace inference_onnx_static
