#pragma once
#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace inference_onnx_static {

// Reads up to n bytes at offset into dst; returns how many it got (fewer at the file's end).
using ByteReader = std::function<size_t(uint64_t offset, uint8_t* dst, size_t n)>;

// What a picture file's header says of its size, read without decoding any pixels.
struct PictureHeader {
    bool known_format = false;     // a format whose header is read here
    std::optional<cv::Size> size;  // width x height, when the header could be read
};

// Reads the size from the header of a PNG, JPEG, BMP, PBM/PGM/PPM/PAM/PFM, WebP, TIFF,
// Sun raster, Radiance HDR or JPEG 2000 file. Other formats are not known_format.
PictureHeader read_picture_header(const ByteReader& read);

// The same over bytes in memory.
PictureHeader read_picture_header(const std::string& bytes);

// The same from a file, read in small pieces.
PictureHeader read_picture_header_of(const std::string& path);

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
