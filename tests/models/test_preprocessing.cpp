/*
 * Checks the factors that bring a picture to a model's input size, and the conversion of
 * interleaved 8-bit B, G, R pixels into planar R, G, B floats. The factor cases come from one
 * table and are compared both as exact factors and as the rounded sides they lead to. The
 * conversion cases write known bytes into a frame and read the result back at plane start plus row
 * times width plus column. Both ways of calling the conversion are used: returning a new tensor,
 * and filling one the caller owns.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "models/preprocessing.h"

using inference_onnx_static::get_scale_factor;
using inference_onnx_static::Instructions;
using inference_onnx_static::normalize;

// x is the factor for the width and y the one for the height; they differ when the two sides are
// rounded by different amounts.
struct ScaleCase {
    int w, h;
    int target_w, target_h;
    double x, y;
};

class ScaleFactor : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleFactor, MatchesTable) {
    const ScaleCase c = GetParam();
    // The height is passed first, but the width's factor comes back first.
    const auto [x, y] = get_scale_factor(c.h, c.w, 512);
    EXPECT_DOUBLE_EQ(x, c.x);
    EXPECT_DOUBLE_EQ(y, c.y);
    // Multiplying a side by its factor and rounding gives back the target side.
    EXPECT_EQ(std::lround(c.w * x), c.target_w);
    EXPECT_EQ(std::lround(c.h * y), c.target_h);
}

// For 1280 x 720, the short side goes to 512, the long one to 1280 * 512 / 720 = 910.2, and the
// multiple of 32 below that is 896, hence the factor 896 / 1280. 600 x 400 is only cut down to
// multiples of 32, 576 x 384. A side of 20 beside one of 600 is cut to 0, so its factor is 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ScaleFactor,
    ::testing::Values(
        ScaleCase{1280, 720, 896, 512, 896.0 / 1280, 512.0 / 720},
        ScaleCase{720, 1280, 512, 896, 512.0 / 720, 896.0 / 1280},
        ScaleCase{4000, 3000, 672, 512, 0.168, 512.0 / 3000},
        ScaleCase{600, 400, 576, 384, 0.96, 0.96}, ScaleCase{512, 512, 512, 512, 1.0, 1.0},
        ScaleCase{300, 200, 768, 512, 2.56, 2.56}, ScaleCase{500, 20, 12800, 512, 25.6, 25.6},
        ScaleCase{20, 600, 0, 576, 0.0, 0.96},
        // square pictures take the landscape branch
        ScaleCase{1000, 1000, 512, 512, 0.512, 0.512}, ScaleCase{100, 100, 512, 512, 5.12, 5.12},
        // narrow and small on both sides: short side to 512, long side uncapped
        ScaleCase{10, 400, 512, 20480, 51.2, 51.2}));

TEST(Normalize, ShapeChannelOrderAndRange) {
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(0, 128, 255));  // B, G, R
    // One pixel with three different values, away from the diagonal, shows up swapped rows and
    // columns as well as swapped channels.
    frame.at<cv::Vec3b>(5, 7) = cv::Vec3b(10, 20, 30);
    // A plain cv::Mat copy would share the frame's pixels and change along with them, so the
    // comparison at the end needs a clone.
    const cv::Mat before = frame.clone();
    const auto t = normalize(frame);
    ASSERT_EQ(t.shape, (std::vector<int64_t>{1, 3, 720, 1280}));
    ASSERT_EQ(t.data.size(), 3u * 720 * 1280);
    const size_t plane = 720 * 1280;
    EXPECT_EQ(t.data[0], 1.0f);              // red 255 -> exactly 1
    EXPECT_EQ(t.data[plane], 128.0f / 255);  // green
    EXPECT_EQ(t.data[2 * plane], 0.0f);      // blue 0 -> exactly 0
    // Row 5, column 7 is element 5 * 1280 + 7 = 6407 of each plane.
    const size_t at = 5 * 1280 + 7;
    EXPECT_EQ(t.data[at], 30.0f / 255);
    EXPECT_EQ(t.data[plane + at], 20.0f / 255);
    EXPECT_EQ(t.data[2 * plane + at], 10.0f / 255);
    EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0.0);  // input untouched
}

// Every byte value in every channel through both forms, in rows long enough for the vector loops
// and with a tail they leave over.
TEST(Normalize, EveryByteValueIsATrueDivisionInEachForm) {
    cv::Mat frame(3, 256 + 13, CV_8UC3);
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x) {
            // A row of 269 columns runs through all 256 values, and 101 * y starts each row at
            // another one. As 7 is odd, 7 * v modulo 256 also takes every value once: v = 37 gives
            // 259 - 256 = 3.
            const int v = (x + 101 * y) % 256;
            frame.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v),
                          static_cast<uint8_t>((7 * v) % 256));
        }
    const size_t plane = static_cast<size_t>(frame.total());
    for (const Instructions instructions : {Instructions::best, Instructions::baseline}) {
        SCOPED_TRACE(instructions == Instructions::best ? "all instructions" : "baseline");
        // A new tensor for each form, so values left by the first pass cannot stand in for ones
        // the second did not write.
        inference_onnx_static::Tensor t;
        normalize(frame, t, instructions);
        ASSERT_EQ(t.data.size(), 3 * plane);
        for (int y = 0; y < frame.rows; ++y)
            for (int x = 0; x < frame.cols; ++x) {
                const cv::Vec3b px = frame.at<cv::Vec3b>(y, x);
                const size_t at = static_cast<size_t>(y * frame.cols + x);
                for (size_t c = 0; c < 3; ++c)  // planes R, G, B from bytes B, G, R
                    ASSERT_EQ(t.data[c * plane + at],
                              static_cast<float>(px[2 - static_cast<int>(c)]) / 255.0f)
                        << "row " << y << ", column " << x << ", plane " << c;
            }
    }
}

// The first call leaves 3 * 24 = 72 values, the second needs 3 * 6 = 18, so the size must shrink
// too. With planes of 6 values, blue starts at index 12.
TEST(Normalize, ReusedBufferTakesTheNewSize) {
    inference_onnx_static::Tensor t;
    normalize(cv::Mat(4, 6, CV_8UC3, cv::Scalar(1, 2, 3)), t);
    normalize(cv::Mat(2, 3, CV_8UC3, cv::Scalar(255, 0, 0)), t);
    EXPECT_EQ(t.shape, (std::vector<int64_t>{1, 3, 2, 3}));
    ASSERT_EQ(t.data.size(), 18u);
    EXPECT_EQ(t.data[0], 0.0f);
    EXPECT_EQ(t.data[12], 1.0f);
}
