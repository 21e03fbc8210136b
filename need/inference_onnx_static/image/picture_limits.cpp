#include "image/picture_limits.h"

#include <algorithm>

#include "common/console_texts.h"
#include "models/model_two.h"

namespace inference_onnx_static {

uint64_t bytes_per_picture_pixel(int model, bool transparent) {
    // Model two's input is made from the whole picture in double precision; the transparent
    // result decodes the file a second time, as RGBA, and mixes a copy.
    if (model != 0) return 32;
    return transparent ? 24 : 8;
}

uint64_t picture_pixel_limit(std::optional<uint64_t> available_bytes, uint64_t bytes_per_pixel) {
    if (!available_bytes) return kUnknownMemoryPixelLimit;
    const uint64_t room = *available_bytes > kMemoryReserve ? *available_bytes - kMemoryReserve : 0;
    const uint64_t held = room / std::max<uint64_t>(bytes_per_pixel, 1);
    return std::clamp(held, kSmallestPixelLimit, kDecoderPixelLimit);
}

std::optional<std::string> picture_size_refusal(cv::Size size, uint64_t pixel_limit) {
    const uint64_t pixels = static_cast<uint64_t>(size.width) * static_cast<uint64_t>(size.height);
    if (pixels <= pixel_limit) return std::nullopt;
    return too_large_reason(size.width, size.height, pixel_limit / 1'000'000);
}

std::optional<std::string> model_two_size_refusal(int im_h, int im_w) {
    const cv::Size working = model_two_input_size(im_h, im_w);
    const uint64_t own = static_cast<uint64_t>(im_h) * static_cast<uint64_t>(im_w);
    const uint64_t work =
        static_cast<uint64_t>(working.width) * static_cast<uint64_t>(working.height);
    // Small pictures are enlarged to a side of 512; a strip up to 64 times longer than that
    // side (500 x 20 becomes 12800 x 512) still fits, only a very thin one grows beyond.
    const uint64_t allowed = std::max<uint64_t>(16 * own, 64 * 512 * 512);
    if (work <= allowed) return std::nullopt;
    return too_thin_for_model_two_reason(im_w, im_h, working.width, working.height);
}

}  // namespace inference_onnx_static
