#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "image/picture_header.h"

namespace inference_onnx_static {

// The text every result of the image job carries where its format has a place for one: a PNG
// tEXt chunk "Software" right after the header chunk, a JPEG comment right after the JFIF
// segment. Other formats are written as OpenCV encodes them.
inline constexpr char kResultMarkKeyword[] = "Software";
inline constexpr char kResultMarkText[] = "matting_tool image job result";

// The encoded picture with the mark put in, when it is a PNG or a JPEG; otherwise unchanged.
std::vector<uint8_t> with_result_mark(std::vector<uint8_t> bytes);

// True when the file's chunks (PNG) or segments (JPEG) before the pixels hold the mark.
bool has_result_mark(const ByteReader& read);
bool has_result_mark(const std::vector<uint8_t>& bytes);
bool has_result_mark_of(const std::string& path);

}  // namespace inference_onnx_static
