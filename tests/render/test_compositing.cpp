/*
 * Blends planar float foregrounds over a plain colour and checks the 8-bit B, G, R pixels that
 * result, including how fractions are cut off and values beyond 255 wrap.
 */
#include <gtest/gtest.h>

#include <vector>

#include "render/compositing.h"

using namespace inference_onnx_static;

TEST(Compositing, AlphaZeroGivesTheBackgroundAndOneTheForeground) {
    const int h = 2, w = 2;
    std::vector<float> fgr = {0.5f, 0.5f, 0.5f, 0.5f,   // R
                              1.0f, 1.0f, 1.0f, 1.0f,   // G
                              0.2f, 0.2f, 0.2f, 0.2f};  // B
    // Row by row: (0, 1) is opaque, (1, 0) half transparent, and the other two show only the
    // background, whose red is 0.47 * 255 = 119.85, cut to 119.
    std::vector<float> pha = {0.0f, 1.0f, 0.5f, 0.0f};
    cv::Mat out;
    composite_over_background(fgr.data(), pha.data(), h, w, {0.47, 1.0, 0.6}, out);
    ASSERT_EQ(out.type(), CV_8UC3);
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(153, 255, 119));  // B, G, R of the green
    EXPECT_EQ(out.at<cv::Vec3b>(1, 1), cv::Vec3b(153, 255, 119));
    EXPECT_EQ(out.at<cv::Vec3b>(0, 1), cv::Vec3b(51, 255, 127));  // 0.2*255=51, 0.5*255=127.5
    // Half alpha: 0.25 + 0.235 = 0.485 -> 123.675 -> 123 (truncated, not rounded).
    EXPECT_EQ(out.at<cv::Vec3b>(1, 0)[2], 123);
}

TEST(Compositing, ValuesAboveRangeWrapInsteadOfClamping) {
    std::vector<float> fgr = {1.01f, 0.0f, 0.0f};
    std::vector<float> pha = {1.0f};
    cv::Mat out;
    // With alpha 1 the black background adds nothing, so the red byte comes from the foreground
    // alone.
    composite_over_background(fgr.data(), pha.data(), 1, 1, {0, 0, 0}, out);
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0)[2], static_cast<uint8_t>(257));  // 257.55 -> 257 -> 1
}
