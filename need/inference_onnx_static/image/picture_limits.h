#pragma once
// The image jobs' memory and size policy: how many pixels a picture may have to be decoded at
// all, and which sizes model two refuses. The sizes come from image/picture_header.h, read
// before any pixel is decoded.
#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace inference_onnx_static {

// OpenCV's decoders refuse pictures of more pixels than this (CV_IO_MAX_IMAGE_PIXELS).
constexpr uint64_t kDecoderPixelLimit = uint64_t{1} << 30;
// The limit when the memory available cannot be read.
constexpr uint64_t kUnknownMemoryPixelLimit = 100'000'000;
// Left to the models' sessions and the libraries before any picture is held.
constexpr uint64_t kMemoryReserve = uint64_t{1} << 30;
// Never below this, however little memory there seems to be.
constexpr uint64_t kSmallestPixelLimit = 1'000'000;

// The bytes an image job holds at its peak per pixel of the decoded picture, by its model and
// whether it writes the transparent result (measured; see docs/reliability.md).
uint64_t bytes_per_picture_pixel(int model, bool transparent);

// The most pixels a picture may have to be decoded at all: what the memory available holds
// beside the reserve at bytes_per_pixel, within what OpenCV decodes.
uint64_t picture_pixel_limit(std::optional<uint64_t> available_bytes, uint64_t bytes_per_pixel);

// Why a picture of this size is refused before it is decoded; nothing when it may be decoded.
std::optional<std::string> picture_size_refusal(cv::Size size, uint64_t pixel_limit);

// Why model two must not work on a picture of im_w x im_h: a working picture far beyond the
// input's own size (as a 1 x 511 strip stretched to 512 x 261632); nothing when it may.
std::optional<std::string> model_two_size_refusal(int im_h, int im_w);

}  // namespace inference_onnx_static
