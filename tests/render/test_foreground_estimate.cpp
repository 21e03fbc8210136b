/*
 * Builds pictures from a known foreground, background and alpha, then checks how well the
 * foreground estimated from picture and alpha alone matches the known one. Each scene in the table
 * goes through two tests: one measures the error in the half-transparent pixels against that of
 * using the picture unchanged, the other checks the value range and the opaque pixels. The scenes
 * are computed from formulas without random numbers, so each run sees the same pixels. A separate
 * test covers the arguments that must be refused.
 */
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "render/foreground_estimate.h"

using namespace inference_onnx_static;

namespace {

// A picture made of known colours: image = alpha F + (1 - alpha) B.
struct Scene {
    cv::Mat image, fore, back, alpha;
};

struct SceneCase {
    std::string name;
    cv::Vec3f fore, back;  // base colours
    float texture;         // amplitude of the stripes laid over both
    float ramp;            // width of the outline's ramp, pixels
    bool strands;          // thin half-transparent lines beyond the outline, as hair gives
};
void PrintTo(const SceneCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr int kH = 240, kW = 320;

Scene make_scene(const SceneCase& c) {
    // The matrices start uninitialised; the loop below writes every pixel of all four.
    Scene s{cv::Mat(kH, kW, CV_32FC3), cv::Mat(kH, kW, CV_32FC3), cv::Mat(kH, kW, CV_32FC3),
            cv::Mat(kH, kW, CV_32FC1)};
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            // An ellipse about the picture's lower middle, alpha rising across its outline.
            const float d = std::sqrt(std::pow((fx - 160.0f) / 90.0f, 2.0f) +
                                      std::pow((fy - 150.0f) / 80.0f, 2.0f));
            // d is 1 on the outline, where alpha is 0.5. With a ramp of 20, alpha changes by 4 per
            // unit of d, reaching 1 at d = 0.875 and 0 at 1.125; on the vertical axis, where the
            // radius is 80, that is 20 pixels.
            float a = std::clamp(0.5f + (1.0f - d) * 80.0f / c.ramp, 0.0f, 1.0f);
            // Strands cover two columns in every nine, in a band just outside the upper outline.
            // Outside the outline the ramp's alpha is at most 0.5, so the maximum sets strand
            // pixels to 0.5.
            if (c.strands && fy < 150.0f && std::fmod(fx, 9.0f) < 1.5f && d > 1.0f && d < 1.3f)
                a = std::max(a, 0.5f);
            s.alpha.at<float>(y, x) = a;
            for (int k = 0; k < 3; ++k) {
                const float fk = static_cast<float>(k);
                // Each channel's stripes have their own width, and the background's differ from
                // the foreground's, so the channels do not simply follow one another.
                const float ff =
                    c.fore[k] + c.texture * std::sin(fx / (7.0f + 3.0f * fk) + fy / 23.0f);
                const float bb =
                    c.back[k] + c.texture * std::cos(fx / (5.0f + 2.0f * fk) - fy / 11.0f);
                // Clamped before mixing, so the picture is an exact blend of the stored colours
                // and stays within 0 to 1 itself. White with a texture of 0.3 would otherwise
                // reach 1.3.
                s.fore.at<cv::Vec3f>(y, x)[k] = std::clamp(ff, 0.0f, 1.0f);
                s.back.at<cv::Vec3f>(y, x)[k] = std::clamp(bb, 0.0f, 1.0f);
            }
            s.image.at<cv::Vec3f>(y, x) =
                a * s.fore.at<cv::Vec3f>(y, x) + (1.0f - a) * s.back.at<cv::Vec3f>(y, x);
        }
    return s;
}

// The error a composite over any new colour carries, alpha |F' - F| averaged over the
// channels, mean over the ramp's pixels.
double band_error(const cv::Mat& estimate, const Scene& s) {
    double sum = 0;
    int count = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float a = s.alpha.at<float>(y, x);
            // Nearly clear and nearly opaque pixels are left out, as their small errors would
            // dilute the mean.
            if (a <= 0.02f || a >= 0.98f) continue;
            const cv::Vec3f e = estimate.at<cv::Vec3f>(y, x) - s.fore.at<cv::Vec3f>(y, x);
            // At alpha 0.5, channel differences of 0.2, 0.1 and 0.3 add 0.5 * 0.6 / 3 = 0.1.
            sum += a * (std::abs(e[0]) + std::abs(e[1]) + std::abs(e[2])) / 3.0;
            ++count;
        }
    return count ? sum / count : 0.0;
}

class ForegroundEstimate : public ::testing::TestWithParam<SceneCase> {};

}  // namespace

TEST_P(ForegroundEstimate, TakesTheOldBackgroundOutOfTheRamp) {
    const Scene s = make_scene(GetParam());
    const cv::Mat f = estimate_foreground(s.image, s.alpha);
    ASSERT_EQ(f.type(), CV_32FC3);
    ASSERT_EQ(f.size(), s.image.size());
    // The picture itself taken as the foreground is the yardstick: its error is the old background
    // still mixed into the ramp.
    const double frame = band_error(s.image, s), estimated = band_error(f, s);
    // A scene with almost no such error would make the relative limit below meaningless. If that
    // error is 0.1, the estimate must stay under 0.035.
    ASSERT_GT(frame, 0.02) << "the scene shows no background in its ramp";
    EXPECT_LT(estimated, 0.35 * frame) << "frame " << frame << ", estimate " << estimated;
}

TEST_P(ForegroundEstimate, KeepsThePictureWhereOpaqueAndStaysInRange) {
    const Scene s = make_scene(GetParam());
    const cv::Mat f = estimate_foreground(s.image, s.alpha);
    int opaque = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const cv::Vec3f v = f.at<cv::Vec3f>(y, x);
            for (int k = 0; k < 3; ++k) {
                ASSERT_GE(v[k], 0.0f) << y << "," << x;
                ASSERT_LE(v[k], 1.0f) << y << "," << x;
            }
            // The exact comparison works because the clamp in make_scene returns precisely 1.0f
            // inside the ellipse.
            if (s.alpha.at<float>(y, x) == 1.0f) {
                ASSERT_EQ(v, s.image.at<cv::Vec3f>(y, x)) << y << "," << x;
                ++opaque;
            }
        }
    // Makes sure the equality above was really tried, on more than 7680 of the 76800 pixels.
    EXPECT_GT(opaque, kH * kW / 10);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, ForegroundEstimate,
    ::testing::Values(
        SceneCase{"flat_wide_ramp", {0.9f, 0.6f, 0.3f}, {0.1f, 0.3f, 0.8f}, 0.0f, 20.0f, false},
        SceneCase{"striped_narrow_ramp_strands",
                  {0.8f, 0.5f, 0.35f},
                  {0.2f, 0.6f, 0.5f},
                  0.1f,
                  8.0f,
                  true},
        // Saturated colours, where the split overshoots 0..1 unless clamped.
        SceneCase{
            "white_on_dark_stripes", {1.0f, 1.0f, 1.0f}, {0.3f, 0.3f, 0.3f}, 0.3f, 12.0f, true},
        SceneCase{
            "dark_on_bright", {0.15f, 0.1f, 0.05f}, {0.95f, 0.95f, 0.9f}, 0.04f, 15.0f, false}),
    [](const ::testing::TestParamInfo<SceneCase>& tested) { return tested.param.name; });

// Each refused call differs from the accepted one in a single argument: the picture's type, the
// alpha's type, one extra alpha column, or a box with a zero side. A box of 1 by 1 is still
// allowed.
TEST(ForegroundEstimateInputs, RefusesOtherTypesSizesAndBoxes) {
    const cv::Mat image(8, 8, CV_32FC3, cv::Scalar::all(0.5)), alpha(8, 8, CV_32FC1, 0.5);
    EXPECT_THROW(estimate_foreground(cv::Mat(8, 8, CV_8UC3), alpha), std::invalid_argument);
    EXPECT_THROW(estimate_foreground(image, cv::Mat(8, 8, CV_8UC1)), std::invalid_argument);
    EXPECT_THROW(estimate_foreground(image, cv::Mat(8, 9, CV_32FC1, 0.5)), std::invalid_argument);
    EXPECT_THROW(estimate_foreground(image, alpha, {0, 7}), std::invalid_argument);
    EXPECT_NO_THROW(estimate_foreground(image, alpha, {1, 1}));
}
