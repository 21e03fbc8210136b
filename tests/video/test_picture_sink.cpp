/*
 * Sends numbered or random pictures through the two sinks and checks what the writer callback
 * receives: the right order, whole pictures, the right size, and no further calls after it throws.
 * Most tests draw into the sink's own buffer, put it, and call finish before they look at the
 * collected results, since the callback may run on another thread. The same expectations are run
 * for each choice of threads, so threading must not change the outcome.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <ostream>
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
    // Called without locations, minMaxLoc takes its extremes over all channels together, so this
    // works for the three-channel pictures too.
    cv::minMaxLoc(picture, &low, &high);
    return low == high ? static_cast<int>(low) : -1;
}

}  // namespace

TEST_P(Sinks, WriteEveryPictureInOrderAndWhole) {
    std::vector<int> written;
    // Writing is slower than rendering, so a buffer reused too early would show.
    PictureSink sink(
        [&written](const cv::Mat& picture) {
            // The value is read before and after the sleep. If the buffer is redrawn in between,
            // the two differ and -1 is recorded, which matches no expected entry.
            const int before = uniform_value(picture);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            written.push_back(uniform_value(picture) == before ? before : -1);
        },
        GetParam());
    for (int k = 0; k < 40; ++k) {
        // Fetched anew each round because the sink changes which buffer it offers after a put.
        cv::Mat& picture = sink.buffers().merge_frame;
        // create keeps the existing memory when size and type already match, so a reused buffer
        // really is overwritten in place.
        picture.create(32, 32, CV_8UC1);  // the same buffer again every second picture
        picture.setTo(k);
        sink.put(picture);
    }
    // The last pictures may still be waiting for the writer; the list is complete only after this
    // returns.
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
    // With a thread of its own, the writer can fail after put has returned, so the error may come
    // out of a later put or of finish. Both are inside the try.
    try {
        for (int k = 0; k < 6; ++k) sink.put(picture);
        sink.finish();
    } catch (const std::runtime_error& e) {
        thrown = true;
        EXPECT_STREQ(e.what(), "disk full");
    }
    // Without the flag, a sink that swallowed the error would skip the catch block and its check
    // unnoticed.
    EXPECT_TRUE(thrown);
    EXPECT_EQ(calls, 3);  // nothing more is written after the failed picture
}

INSTANTIATE_TEST_SUITE_P(OwnThreadOrNot, Sinks, ::testing::Bool());

namespace {

struct ScalingCase {
    bool own_scaler;
    bool own_encoder;
};
void PrintTo(const ScalingCase& c, std::ostream* os) {
    *os << "scaler " << (c.own_scaler ? "own" : "caller's") << " thread, encoder "
        << (c.own_encoder ? "own" : "caller's") << " thread";
}

class Scaling : public ::testing::TestWithParam<ScalingCase> {};

// Width 24, height 18: a 16x12 or 8x6 picture is enlarged to this, and a picture already this size
// needs no scaling.
const cv::Size kWritten(24, 18);

// The sizes rendered, frame by frame: scaled, already at the written size, and the two mixed
// (a buffer written as it is, then one scaled, is where reuse goes wrong first).
const std::vector<std::vector<cv::Size>> kSizeRuns = {
    {cv::Size(16, 12)},
    {kWritten},
    {kWritten, cv::Size(16, 12), cv::Size(16, 12), kWritten, cv::Size(8, 6), kWritten, kWritten},
};

}  // namespace

TEST_P(Scaling, WriteEveryPictureScaledInOrderAndWhole) {
    for (const std::vector<cv::Size>& sizes : kSizeRuns) {
        SCOPED_TRACE(sizes.size());
        std::vector<int> written;
        std::vector<cv::Size> written_sizes;
        // Writing is slower than rendering, so a buffer reused too early would show.
        ScalingSink sink(
            [&](const cv::Mat& picture) {
                const int before = uniform_value(picture);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                written.push_back(uniform_value(picture) == before ? before : -1);
                written_sizes.push_back(picture.size());
            },
            kWritten, GetParam().own_scaler, GetParam().own_encoder);
        std::vector<int> expected;
        for (int k = 0; k < 30; ++k) {
            cv::Mat& picture = sink.buffers().merge_frame;
            // Sizes repeat in turn: in the run of seven, picture 8 takes entry 1, which is 16x12.
            // Thirty pictures pass through that run more than four times.
            picture.create(sizes[static_cast<size_t>(k) % sizes.size()], CV_8UC3);
            // A picture of one value keeps that value when resized, so the number still identifies
            // it after scaling.
            picture.setTo(cv::Scalar::all(k));
            sink.put(picture);
            expected.push_back(k);
        }
        sink.finish();
        EXPECT_EQ(written, expected);
        EXPECT_EQ(written_sizes, std::vector<cv::Size>(expected.size(), kWritten));
    }
}

TEST_P(Scaling, WriteTheBytesOfOneResize) {
    std::vector<cv::Mat> written;
    // Cloned because the sink may reuse the picture's memory once the callback returns.
    ScalingSink sink([&written](const cv::Mat& picture) { written.push_back(picture.clone()); },
                     kWritten, GetParam().own_scaler, GetParam().own_encoder);
    std::vector<cv::Mat> expected;
    for (int k = 0; k < 4; ++k) {
        cv::Mat& picture = sink.buffers().merge_frame;
        // Rows come first: the pictures grow from 16x12 to 25x15, so the last one is shrunk in
        // width while it is stretched in height.
        picture.create(12 + k, 16 + 3 * k, CV_8UC3);
        cv::randu(picture, 0, 256);
        expected.emplace_back();
        // The reference is made before the put, after which the buffer belongs to the sink again.
        // Random pixels make a different interpolation or a second resize show up.
        cv::resize(picture, expected.back(), kWritten);
        sink.put(picture);
    }
    sink.finish();
    // The loop below indexes both lists, so unequal lengths must stop the test here.
    ASSERT_EQ(written.size(), expected.size());
    for (size_t k = 0; k < written.size(); ++k)
        EXPECT_EQ(cv::norm(written[k], expected[k], cv::NORM_INF), 0.0) << k;
}

TEST_P(Scaling, HandTheWritersErrorToTheCaller) {
    int calls = 0;
    ScalingSink sink(
        [&calls](const cv::Mat&) {
            if (++calls == 3) throw std::runtime_error("disk full");
        },
        kWritten, GetParam().own_scaler, GetParam().own_encoder);
    bool thrown = false;
    try {
        for (int k = 0; k < 6; ++k) {
            cv::Mat& picture = sink.buffers().merge_frame;
            // Scaled and unscaled pictures alternate, so the failing third one (k = 2) is scaled
            // and its neighbours are not.
            picture.create(k % 2 == 0 ? cv::Size(8, 6) : kWritten, CV_8UC3);
            picture.setTo(cv::Scalar::all(1));
            sink.put(picture);
        }
        sink.finish();
    } catch (const std::runtime_error& e) {
        thrown = true;
        EXPECT_STREQ(e.what(), "disk full");
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(calls, 3);  // nothing more is written after the failed picture
}

// All four pairings, from everything on the caller's thread to one thread for each stage.
INSTANTIATE_TEST_SUITE_P(Threads, Scaling,
                         ::testing::Values(ScalingCase{false, false}, ScalingCase{false, true},
                                           ScalingCase{true, false}, ScalingCase{true, true}));
