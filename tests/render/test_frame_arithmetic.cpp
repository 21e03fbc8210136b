// The per-frame arithmetic of the video job, against the formulas written out plainly: the
// vectorised and table-driven forms must give every value bit for bit.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <vector>

#include "models/preprocessing.h"
#include "render/compositing.h"

using namespace inference_onnx_static;

namespace {

struct Size {
    int h, w;
};

class FrameArithmetic : public ::testing::TestWithParam<Size> {};

}  // namespace

TEST_P(FrameArithmetic, CompositeMatchesTheFormulaForEveryPixel) {
    const auto [h, w] = GetParam();
    const size_t plane = static_cast<size_t>(h) * static_cast<size_t>(w);
    std::vector<float> fgr(3 * plane), pha(plane);
    cv::RNG rng(3);
    for (float& v : fgr) v = rng.uniform(-0.05f, 1.05f);  // a little outside 0..1: wraps
    for (size_t i = 0; i < plane; ++i) {
        const int kind = rng.uniform(0, 4);
        pha[i] = kind == 0 ? 0.0f : kind == 1 ? 1.0f : rng.uniform(0.0f, 1.0f);
    }
    const BackgroundRgb bg{0.47, 1.0, 0.6};
    cv::Mat out;
    composite_over_background(fgr.data(), pha.data(), h, w, bg, out);
    ASSERT_EQ(out.size(), cv::Size(w, h));
    const double bg_of[3] = {bg.r, bg.g, bg.b};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i =
                static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            for (int c = 0; c < 3; ++c) {  // c: R, G, B plane; the picture holds B, G, R
                const float a = pha[i];
                const double v = (static_cast<double>(fgr[static_cast<size_t>(c) * plane + i] * a) +
                                  bg_of[c] * static_cast<double>(1.0f - a)) *
                                 255.0;
                ASSERT_EQ(out.at<cv::Vec3b>(y, x)[2 - c], truncate_to_u8(v))
                    << "pixel " << x << ", " << y << ", plane " << c;
            }
        }
}

TEST_P(FrameArithmetic, NormalizeMatchesTheFormulaForEveryValue) {
    const auto [h, w] = GetParam();
    cv::Mat frame(h, w, CV_8UC3);
    cv::randu(frame, 0, 256);
    frame.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 128, 255);
    const Tensor t = normalize(frame);
    ASSERT_EQ(t.shape, (std::vector<int64_t>{1, 3, h, w}));
    const size_t plane = static_cast<size_t>(h) * static_cast<size_t>(w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = static_cast<size_t>(c) * plane +
                                 static_cast<size_t>(y) * static_cast<size_t>(w) +
                                 static_cast<size_t>(x);
                const float expected =
                    static_cast<float>(frame.at<cv::Vec3b>(y, x)[2 - c]) / 255.0f;
                ASSERT_EQ(t.data[i], expected) << "pixel " << x << ", " << y << ", plane " << c;
            }
}

// Odd widths leave a tail after the vector loops; 1280 x 720 is the model's frame.
INSTANTIATE_TEST_SUITE_P(Sizes, FrameArithmetic,
                         ::testing::Values(Size{1, 1}, Size{3, 7}, Size{17, 33}, Size{720, 1280}));
