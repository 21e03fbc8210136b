#pragma once
#include <cstdint>

#include "cpu/kernels.h"
#include "render/backgrounds.h"

namespace inference_onnx_static {

// One row of the composite, written as w B, G, R pixels: (f x a + bg x (1 - a)) x 255 with
// f x a and 1 - a in single precision, the rest in double, truncated and wrapped as an 8-bit
// integer. With largest > 0 it tells whether every value was finite and of a magnitude of at
// most largest; when not, the row's bytes are not to be used.
bool composite_row(const ModelRow& row, const BackgroundRgb& bg, float largest, int w,
                   uint8_t* out);

// One row of the matte picture: pha x 255 (single precision) truncated, wrapped as an 8-bit
// integer, as three equal channels.
void matte_row(const float* pha, int w, uint8_t* out);

// The two forms behind those (cpu/kernels.h), which give the same bytes: the portable one, and
// the AVX2 one taken where the processor has it (processor_has_avx2()).
bool composite_row_portable(const ModelRow& row, const BackgroundRgb& bg, float largest, int w,
                            uint8_t* out);
bool composite_row_avx2(const ModelRow& row, const BackgroundRgb& bg, float largest, int w,
                        uint8_t* out);
void matte_row_portable(const float* pha, int w, uint8_t* out);
void matte_row_avx2(const float* pha, int w, uint8_t* out);

}  // namespace inference_onnx_static
