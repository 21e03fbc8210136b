#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "video/picture_sink.h"

using namespace inference_onnx_static;

namespace {

class Sinks : public ::testing::TestWithParam<bool> {};

// The value a whole picture holds, or -1 when its pixels differ (written while overwritten).
int uniform_value(const cv::Mat& picture) {
    double low = 0, high = 0;
    cv::minMaxLoc(picture, &low, &high);
    return low == high ? static_cast<int>(low) : -1;
}

}  // namespace

TEST_P(Sinks, WriteEveryPictureInOrderAndWhole) {
    std::vector<int> written;
    // Writing is slower than rendering, so a buffer reused too early would show.
    PictureSink sink(
        [&written](const cv::Mat& picture) {
            const int before = uniform_value(picture);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            written.push_back(uniform_value(picture) == before ? before : -1);
        },
        GetParam());
    for (int k = 0; k < 40; ++k) {
        cv::Mat& picture = sink.buffers().merge_frame;
        picture.create(32, 32, CV_8UC1);  // the same buffer again every second picture
        picture.setTo(k);
        sink.put(picture);
    }
    sink.finish();
    std::vector<int> expected;
    for (int k = 0; k < 40; ++k) expected.push_back(k);
    EXPECT_EQ(written, expected);
}

TEST_P(Sinks, HandTheWritersErrorToTheCaller) {
    int calls = 0;
    PictureSink sink(
        [&calls](const cv::Mat&) {
            if (++calls == 3) throw std::runtime_error("disk full");
        },
        GetParam());
    const cv::Mat picture(4, 4, CV_8UC1, cv::Scalar(1));
    bool thrown = false;
    try {
        for (int k = 0; k < 6; ++k) sink.put(picture);
        sink.finish();
    } catch (const std::runtime_error& e) {
        thrown = true;
        EXPECT_STREQ(e.what(), "disk full");
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(calls, 3);  // nothing more is written after the failed picture
}

INSTANTIATE_TEST_SUITE_P(OwnThreadOrNot, Sinks, ::testing::Bool());
