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

// What a picture of a given size may take in memory is image/picture_limits.h's policy.

}  // namespace inference_onnx_static
