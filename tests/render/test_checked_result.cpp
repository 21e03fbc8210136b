// Model one's picture with its values checked in the composite's pass: the same picture as
// unchecked, the same error as the separate check.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "models/output_check.h"
#include "render/checked_result.h"
#include "support/made_up_result.h"

using namespace inference_onnx_static;

namespace {

// Both checks are given this same string, so their error texts can be compared whole.
const char* const kModel = "weights/model_one.onnx";

// Foreground and alpha of odd sizes (vector tails), values inside the range, some outside 0 to 1.
StepResult result_of(int h, int w) {
    // The Mats below must refer to this result's own memory, or the fills would not reach what is
    // returned. The seed is fixed, so every call with the same size gives the same values.
    StepResult out = made_up_result(h, w);
    cv::Mat fgr = fgr_planes(out), pha = pha_plane(out);
    cv::RNG rng(7);
    rng.fill(fgr, cv::RNG::UNIFORM, -1.5, 2.5);
    rng.fill(pha, cv::RNG::UNIFORM, -0.5, 1.5);
    // Set after the random fill, which would overwrite them. Both limits themselves must be
    // accepted, one at the very first value and one at the very last.
    fgr.at<float>(0, 0) = kLargestModelValue;
    pha.at<float>(h - 1, w - 1) = -kLargestModelValue;
    return out;
}

// Gives the text of the separate check's error, or an empty string when it accepts the values.
// Exceptions of other types pass through and fail the test.
std::string separate_check_error(const StepResult& out) {
    try {
        check_model_one_output(out, kModel);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

class CheckedPicture : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override { cv::setNumThreads(GetParam()); }
    // The thread count is a setting of the whole process, so it is put back to one for the tests
    // that follow.
    void TearDown() override { cv::setNumThreads(1); }
};

TEST_P(CheckedPicture, CleanValuesGiveTheUncheckedPictureByteForByte) {
    const StepResult out = result_of(23, 67);
    for (const std::optional<BackgroundRgb>& background :
         {std::optional<BackgroundRgb>{},
          std::optional<BackgroundRgb>{BackgroundRgb{0.47, 1.0, 0.6}},
          std::optional<BackgroundRgb>{BackgroundRgb{0.0, 0.0, 1.0}}})
        for (const cv::Size size : {cv::Size(67, 23), cv::Size(131, 45)}) {
            // Separate buffers, so that neither render can overwrite the picture of the other
            // before they are compared.
            RenderBuffers checked_buffers, plain_buffers;
            const cv::Mat& checked =
                render_checked_model_one(out, background, size, checked_buffers, kModel);
            const cv::Mat& plain = render_model_one(out, background, size, plain_buffers);
            ASSERT_EQ(checked.size(), size);
            EXPECT_EQ(cv::norm(checked, plain, cv::NORM_INF), 0.0)
                << (background ? "over a background" : "matte") << " at " << size;
        }
}

struct Fault {
    const char* label;
    float value;
    int plane;  // 0..2 foreground R, G, B; 3 alpha
    int at;     // 0 first, 1 middle, 2 last value of the plane
};

constexpr float kInf = std::numeric_limits<float>::infinity();
// NaN needs its own rows because every ordered comparison with it is false: a test such as v >
// limit would let it through. -3e38 is huge but still finite.
const Fault kFaults[] = {
    {"NaNFirstRed", std::nanf(""), 0, 0},      {"InfinityMiddleGreen", kInf, 1, 1},
    {"MinusInfinityLastBlue", -kInf, 2, 2},    {"TooLargeAlphaFirst", 4096.0f, 3, 0},
    {"NaNAlphaLast", std::nanf(""), 3, 2},     {"JustBeyondTheLimitRed", 2048.5f, 0, 2},
    {"HugeNegativeAlphaMiddle", -3e38f, 3, 1},
};

TEST_P(CheckedPicture, FaultsEndWithTheSeparateChecksErrorWithOrWithoutABackground) {
    for (const Fault& fault : kFaults) {
        const int h = 23, w = 67;
        // A fresh result for each fault, so that it holds one bad value only.
        StepResult out = result_of(h, w);
        const size_t plane = static_cast<size_t>(h * w);
        // With 23 x 67 = 1541 values in a plane, these are 0, 770 + 3 = 773 and 1540.
        const size_t at = fault.at == 0 ? 0 : fault.at == 1 ? plane / 2 + 3 : plane - 1;
        // The colour planes lie one after another: the last blue value is at 2 * 1541 + 1540 =
        // 4622.
        float* values = fault.plane < 3 ? out.fgr.data() + static_cast<size_t>(fault.plane) * plane
                                        : out.pha.data();
        values[at] = fault.value;
        const std::string expected = separate_check_error(out);
        ASSERT_FALSE(expected.empty()) << fault.label;
        for (const std::optional<BackgroundRgb>& background :
             {std::optional<BackgroundRgb>{},
              std::optional<BackgroundRgb>{BackgroundRgb{0.47, 1.0, 0.6}}}) {
            RenderBuffers buffers;
            try {
                render_checked_model_one(out, background, cv::Size(w, h), buffers, kModel);
                // Reached only when nothing was thrown; without it a missed fault would pass
                // unnoticed.
                ADD_FAILURE() << fault.label << ": no error";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), expected) << fault.label;
            }
        }
    }
}

// One thread and four must give the same pictures and the same errors.
INSTANTIATE_TEST_SUITE_P(OpenCvThreads, CheckedPicture, ::testing::Values(1, 4));

}  // namespace
