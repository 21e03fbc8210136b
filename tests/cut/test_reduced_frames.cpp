// The blur's frames, handed from the reader thread to the deliveries in order.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cut/reduced_frames.h"

using inference_onnx_static::cut::ReducedFrames;

namespace {

cv::Mat numbered(int n) {
    return cv::Mat(1, 1, CV_32S, cv::Scalar(n));
}

}  // namespace

// Each new step takes the next frame; the same step delivered again keeps its frame.
TEST(ReducedFrames, EachStepTakesTheNextFrameAndARepeatKeepsIt) {
    ReducedFrames frames;
    for (int n = 0; n < 3; ++n) frames.push(numbered(n));
    const int steps[] = {0, 1, 2};
    // Addresses of outputs: a repeat of step 1, and step 2 at the address step 0 had.
    const void* ids[] = {&steps[0], &steps[1], &steps[1], &steps[0]};
    const int expected[] = {0, 1, 1, 2};
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ(frames.for_step(ids[k]).at<int>(0), expected[k]) << "delivery " << k;
}

// The reader pushes while the deliveries take: a step is delivered only after its frame was
// read, as in the pipeline; every frame arrives once and in order.
TEST(ReducedFrames, FramesPushedOnOneThreadArriveInOrderOnAnother) {
    constexpr int kFrames = 2000;
    ReducedFrames frames;
    std::atomic<int> pushed{0};
    std::thread reader([&frames, &pushed] {
        for (int n = 0; n < kFrames; ++n) {
            frames.push(numbered(n));
            pushed.store(n + 1);
        }
    });
    const int ids[2] = {0, 1};  // two steps' outputs alternate between two addresses
    std::vector<int> seen;
    for (int k = 0; k < kFrames; ++k) {
        while (pushed.load() <= k) std::this_thread::yield();
        seen.push_back(frames.for_step(&ids[k % 2]).at<int>(0));
    }
    reader.join();
    for (int n = 0; n < kFrames; ++n) ASSERT_EQ(seen[static_cast<size_t>(n)], n);
}
