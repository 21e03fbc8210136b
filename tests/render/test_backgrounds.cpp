#include <gtest/gtest.h>

#include <optional>

#include "render/backgrounds.h"
#include "render/compositing.h"

using namespace inference_onnx_static;

namespace {

struct ColourCase {
    ResultKind kind;
    int color;
    std::optional<cv::Vec3b> bgr;  // the 8-bit background a pixel with alpha 0 gets, in the
                                   // file's order; none: the matte picture
};
void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << "kind " << static_cast<int>(c.kind) << " color " << c.color;
}

class Backgrounds : public ::testing::TestWithParam<ColourCase> {};

TEST_P(Backgrounds, GiveTheTablesEightBitColourWhereAlphaIsZero) {
    const std::optional<BackgroundRgb> background =
        background_for(GetParam().kind, GetParam().color);
    ASSERT_EQ(background.has_value(), GetParam().bgr.has_value());
    if (!background) return;
    const float fgr[3] = {0.9f, 0.8f, 0.7f}, pha[1] = {0.0f};
    cv::Mat out;
    composite_over_background(fgr, pha, 1, 1, *background, out);
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), *GetParam().bgr);
}

constexpr ResultKind kVideo = ResultKind::video, kOne = ResultKind::model_one_picture,
                     kTwo = ResultKind::model_two_picture;

INSTANTIATE_TEST_SUITE_P(
    Cases, Backgrounds,
    ::testing::Values(
        // a video has no alpha: every other code is black
        ColourCase{kVideo, 0, cv::Vec3b{153, 255, 119}},
        ColourCase{kVideo, 1, cv::Vec3b{255, 51, 51}}, ColourCase{kVideo, 2, cv::Vec3b{0, 0, 0}},
        ColourCase{kVideo, -1, cv::Vec3b{0, 0, 0}}, ColourCase{kVideo, 7, cv::Vec3b{0, 0, 0}},
        // the same codes give other colours in pictures, and the matte beyond 0 and 1
        ColourCase{kOne, 0, cv::Vec3b{153, 255, 119}},
        ColourCase{kOne, 1, cv::Vec3b{255, 119, 153}}, ColourCase{kOne, 2, std::nullopt},
        ColourCase{kOne, -1, std::nullopt}, ColourCase{kTwo, 0, cv::Vec3b{153, 255, 51}},
        ColourCase{kTwo, 1, cv::Vec3b{255, 153, 51}}, ColourCase{kTwo, 2, std::nullopt},
        ColourCase{kTwo, 7, std::nullopt}));

}  // namespace
