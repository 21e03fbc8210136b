// A picture's size is reported as its header gives it, up to the largest a PNG may declare.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "image/picture_header.h"
#include "image/picture_limits.h"

using namespace inference_onnx_static;

namespace {

std::string big_endian(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// The signature and an IHDR chunk: enough for the header reader.
std::string png_header(uint32_t width, uint32_t height) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + big_endian(13) + "IHDR" + big_endian(width) +
           big_endian(height) + std::string("\x08\x02\x00\x00\x00", 5) + big_endian(0);
}

}  // namespace

TEST(PictureSizes, ReportedAsTheHeaderGivesThem) {
    const struct {
        uint32_t width, height;
        const char* refusal;
    } cases[] = {
        {2147483647, 10, "too large (2147483647 x 10 pixels; at most 1073 megapixels are decoded)"},
        {1073741825, 2, "too large (1073741825 x 2 pixels; at most 1073 megapixels are decoded)"},
        {10, 2147483647, "too large (10 x 2147483647 pixels; at most 1073 megapixels are decoded)"},
        {40000, 30000, "too large (40000 x 30000 pixels; at most 1073 megapixels are decoded)"},
    };
    for (const auto& c : cases) {
        const PictureHeader header = read_picture_header(png_header(c.width, c.height));
        ASSERT_TRUE(header.size) << c.width;
        EXPECT_EQ(header.size->width, static_cast<int>(c.width));
        EXPECT_EQ(header.size->height, static_cast<int>(c.height));
        EXPECT_EQ(picture_size_refusal(*header.size, kDecoderPixelLimit),
                  std::optional<std::string>(c.refusal));
    }
    // Beyond what PNG allows (and an int holds) the largest int stands for it.
    const PictureHeader beyond = read_picture_header(png_header(4294967295u, 3));
    ASSERT_TRUE(beyond.size);
    EXPECT_EQ(beyond.size->width, std::numeric_limits<int>::max());
}
