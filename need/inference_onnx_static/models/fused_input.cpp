/*
 * Resizes an 8-bit three-channel picture and writes it into a tensor of three float planes, in one
 * pass over the rows where it can. The sizes and pixel type first choose a path: no resize, an
 * exact halving, a bilinear resize, or cv::resize followed by normalize. The two fused paths shape
 * the tensor first and then fill its rows in parallel, with a few rows of working memory at most
 * instead of a whole resized picture. The positions, weights and rounding must stay those of
 * cv::resize, or the paths would disagree.
 */
#include "models/fused_input.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "cpu/kernels.h"
#include "models/preprocessing.h"

namespace inference_onnx_static {

namespace {

constexpr int kChannels = 3;
constexpr int kCoefScale = 1 << 11;  // OpenCV's INTER_RESIZE_COEF_SCALE for 8-bit pictures
// Sides whose byte offsets, with the vector loads' reach, still fit an int.
constexpr int kMaxSide = INT_MAX / (4 * kChannels);

// Where each output column takes its two source pixels and their fixed-point weights, computed
// as cv::resize computes them (float positions, rounded weights, the edges clamped).
ResizeColumns make_columns(int source_width, int width, bool shuffles) {
    ResizeColumns c;
    c.offset.resize(static_cast<size_t>(width));
    // Eight shorts a column: its pair of weights stored four times over.
    c.alpha.resize(8 * static_cast<size_t>(width));
    c.two_taps = width;
    const double scale = 1. / (static_cast<double>(width) / source_width);
    for (int dx = 0; dx < width; ++dx) {
        // Pixel centres are mapped, not corners. From 4 columns to 3 the scale is 1.333, so column
        // 0 lands at 0.167 with weights 1707 and 341, and column 1 at 1.5 with 1024 and 1024.
        float fx = static_cast<float>((dx + 0.5) * scale - 0.5);
        int sx = cvFloor(fx);
        fx -= static_cast<float>(sx);
        // When enlarging, the first columns can fall left of the first pixel's centre: from 2
        // columns to 4, column 0 lands at -0.25 and takes pixel 0 alone.
        if (sx < 0) fx = 0, sx = 0;
        if (sx + 1 >= source_width) {
            // Keeps the first column that has no right neighbour. From there on the full weight is
            // on the last pixel, and a second tap would lie past the row.
            c.two_taps = std::min(c.two_taps, dx);
            fx = 0, sx = source_width - 1;
        }
        c.offset[static_cast<size_t>(dx)] = sx * kChannels;
        const short a0 = cv::saturate_cast<short>((1.f - fx) * kCoefScale);
        const short a1 = cv::saturate_cast<short>(fx * kCoefScale);
        for (size_t k = 0; k < 4; ++k) {
            c.alpha[8 * static_cast<size_t>(dx) + 2 * k] = a0;
            c.alpha[8 * static_cast<size_t>(dx) + 2 * k + 1] = a1;
        }
    }
    const int row_bytes = source_width * kChannels;
    // Counts the leading columns whose 8-byte read stays inside the row. From 4 columns to 3 a row
    // has 12 bytes and the offsets are 0, 3 and 6: the first two reads end at 8 and 11, the third
    // would end at 14, so the count is 2.
    while (c.vector_end < c.two_taps &&
           c.offset[static_cast<size_t>(c.vector_end)] + 8 <= row_bytes)
        ++c.vector_end;
    if (shuffles) add_row_shuffles(c, row_bytes);
    return c;
}

// The three planes of out, sized for the target.
struct Planes {
    float* r;
    float* g;
    float* b;
    // Floats from one row of a plane to the next; rows are packed without padding.
    size_t width;
    float* row(float* plane, int y) const { return plane + static_cast<size_t>(y) * width; }
};

// The planes lie one behind the other in R, G, B order. The pointers hold until out.data is next
// resized, so the shape must be final before rows are filled.
Planes shape_planes(cv::Size target, Tensor& out) {
    const size_t plane = static_cast<size_t>(target.width) * static_cast<size_t>(target.height);
    out.shape = {1, 3, target.height, target.width};
    out.data.resize(3 * plane);
    float* r = out.data.data();
    return {r, r + plane, r + 2 * plane, static_cast<size_t>(target.width)};
}

// Rows handed to cv::parallel_for_ in stripes of about cv::resize's size.
double stripes(cv::Size target) {
    // A 1280 x 720 target gives about 14 stripes.
    return target.area() / static_cast<double>(1 << 16);
}

void resize_bilinear(const cv::Mat& picture, cv::Size target, const Planes& planes,
                     ProcessorFeatures features) {
    // Worked out once for the whole picture and then just read, so the stripes can share it.
    const ResizeColumns columns = make_columns(picture.cols, target.width, features.ssse3);
    const double scale_y = 1. / (static_cast<double>(target.height) / picture.rows);
    const int bytes = target.width * kChannels;
    cv::parallel_for_(
        cv::Range(0, target.height),
        [&](const cv::Range& range) {
            // Two interpolated source rows, kept while the next output rows still use them.
            std::vector<int> store(2 * (static_cast<size_t>(bytes) + 4));
            int* rows[2] = {store.data(), store.data() + bytes + 4};
            // No clamped row number is -1, so a stripe's first row is always interpolated. Each
            // stripe has its own rows and depends on no other.
            int held[2] = {-1, -1};
            std::vector<uint8_t> blended(static_cast<size_t>(bytes));
            for (int dy = range.start; dy < range.end; ++dy) {
                float fy = static_cast<float>((dy + 0.5) * scale_y - 0.5);
                const int sy = cvFloor(fy);
                fy -= static_cast<float>(sy);
                const short b0 = cv::saturate_cast<short>((1.f - fy) * kCoefScale);
                const short b1 = cv::saturate_cast<short>(fy * kCoefScale);
                // Unlike the columns, the weights keep their fraction at the edges and the row
                // numbers are clamped. From 2 rows to 4, row 0 lands at -0.25: weights 512 and
                // 1536, both on source row 0.
                const int r0 = std::clamp(sy, 0, picture.rows - 1);
                const int r1 = std::clamp(sy + 1, 0, picture.rows - 1);
                if (held[0] != r0) {
                    // Going down, the lower row of one output row often becomes the upper row of
                    // the next; swapping the pointers saves interpolating it again.
                    if (held[1] == r0) {
                        std::swap(rows[0], rows[1]);
                        std::swap(held[0], held[1]);
                    } else {
                        interpolate_row(picture.ptr<uint8_t>(r0), columns, target.width, rows[0],
                                        features);
                        held[0] = r0;
                    }
                }
                // A row of weight 0 adds exactly 0 (whole factors such as 3 give them every row).
                const bool one_row = r1 == r0 || b1 == 0;
                if (!one_row && held[1] != r1) {
                    interpolate_row(picture.ptr<uint8_t>(r1), columns, target.width, rows[1],
                                    features);
                    held[1] = r1;
                }
                // When one row is enough it is passed twice, because rows[1] may still hold some
                // other source row.
                blend_rows(rows[0], one_row ? rows[0] : rows[1], b0, b1, bytes, blended.data(),
                           features);
                unit_row(blended.data(), target.width, planes.row(planes.r, dy),
                         planes.row(planes.g, dy), planes.row(planes.b, dy), features);
            }
        },
        stripes(target));
}

// Needs a source of exactly twice the target, which resize_path establishes: for 360 output rows
// the last one reads source rows 718 and 719, the end of the picture.
void resize_half(const cv::Mat& picture, cv::Size target, const Planes& planes,
                 ProcessorFeatures features) {
    cv::parallel_for_(
        cv::Range(0, target.height),
        [&](const cv::Range& range) {
            for (int dy = range.start; dy < range.end; ++dy)
                half_row(picture.ptr<uint8_t>(2 * dy), picture.ptr<uint8_t>(2 * dy + 1),
                         target.width, planes.row(planes.r, dy), planes.row(planes.g, dy),
                         planes.row(planes.b, dy), features);
        },
        stripes(target));
}

}  // namespace

// Picks the path from sizes and type alone, without touching pixels. Whatever the fused code does
// not cover, empty sizes included, goes to the library.
ResizePath resize_path(cv::Size source, int type, cv::Size target) {
    if (type != CV_8UC3 || source.width <= 0 || source.height <= 0 || target.width <= 0 ||
        target.height <= 0)
        return ResizePath::library;
    if (source == target) return ResizePath::same_size;
    if (source.width > kMaxSide || source.height > kMaxSide || target.width > kMaxSide ||
        target.height > kMaxSide)
        return ResizePath::library;
    // cv::resize works from the factors and derives its size from them again.
    const double inv_x = static_cast<double>(target.width) / source.width;
    const double inv_y = static_cast<double>(target.height) / source.height;
    // A target that does not survive the trip through the factors would be sized differently
    // there, so such a case is left to cv::resize itself.
    if (cv::saturate_cast<int>(source.width * inv_x) != target.width ||
        cv::saturate_cast<int>(source.height * inv_y) != target.height)
        return ResizePath::library;
    const double scale_x = 1. / inv_x, scale_y = 1. / inv_y;
    const int whole_x = cv::saturate_cast<int>(scale_x), whole_y = cv::saturate_cast<int>(scale_y);
    const bool whole =
        std::abs(scale_x - whole_x) < DBL_EPSILON && std::abs(scale_y - whole_y) < DBL_EPSILON;
    // Both factors must be 2: 1920 x 1080 to 960 x 540 is a half, while 960 x 1080 has factors 2
    // and 1 and goes the bilinear way, as does a whole factor of 3.
    if (whole && whole_x == 2 && whole_y == 2) return ResizePath::half;
    return ResizePath::bilinear;
}

// Buffer is written on the library path alone; a caller that passes the same one again lets OpenCV
// reuse its memory when the size has not changed.
void resize_normalize(const cv::Mat& picture, cv::Size target, Tensor& out, cv::Mat& buffer,
                      Instructions instructions) {
    switch (resize_path(picture.size(), picture.type(), target)) {
        case ResizePath::same_size:
            normalize(picture, out, instructions);
            return;
        case ResizePath::half:
            resize_half(picture, target, shape_planes(target, out), usable_features(instructions));
            return;
        case ResizePath::bilinear:
            resize_bilinear(picture, target, shape_planes(target, out),
                            usable_features(instructions));
            return;
        case ResizePath::library:
            break;
    }
    cv::resize(picture, buffer, target);
    normalize(buffer, out, instructions);
}

}  // namespace inference_onnx_static
