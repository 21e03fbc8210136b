// The blur's frames, handed from the reader thread to the deliveries in order.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cut/reduced_frames.h"

using inference_onnx_static::ReadOutcome;
using inference_onnx_static::cut::ReducedFrames;

namespace {

cv::Mat numbered(int n) {
    return cv::Mat(1, 1, CV_32S, cv::Scalar(n));
}

struct PairingCase {
    const char* label;
    std::string reads;           // F frame, H held, U unreadable, D dropped, E the end (failed)
    std::vector<int> delivered;  // the read each delivery's frame was reduced from
};
void PrintTo(const PairingCase& c, std::ostream* os) {
    *os << c.label;
}

ReadOutcome outcome_of(char c) {
    switch (c) {
        case 'F':
            return ReadOutcome::frame;
        case 'H':
            return ReadOutcome::held;
        case 'U':
            return ReadOutcome::unreadable;
        case 'D':
            return ReadOutcome::dropped;
        default:
            return ReadOutcome::failed;
    }
}

class ReducedPairing : public ::testing::TestWithParam<PairingCase> {};

}  // namespace

// Each delivery, in the pipeline's order, gets the frame of the step it shows: a frame its own,
// a held or unreadable one the frame before's (the first frame's for those before it), and a
// dropped frame, matted but not delivered, none. Every read offers a frame numbered by its
// place, so a frame kept for a read that is not delivered shows in the numbers.
TEST_P(ReducedPairing, EachDeliveryGetsTheFrameOfTheStepItShows) {
    const PairingCase& c = GetParam();
    ReducedFrames frames;
    for (size_t k = 0; k < c.reads.size(); ++k)
        frames.after_read(outcome_of(c.reads[k]), numbered(static_cast<int>(k)));
    std::vector<int> seen;
    for (size_t k = 0; k < c.delivered.size(); ++k)
        seen.push_back(frames.next_delivery().at<int>(0));
    EXPECT_EQ(seen, c.delivered);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ReducedPairing,
    ::testing::Values(PairingCase{"FramesInTurn", "FFFE", {0, 1, 2}},
                      PairingCase{"HeldAndUnreadableShowTheFrameBefore", "FHUFHE", {0, 0, 0, 3, 3}},
                      PairingCase{"DroppedFramesAreNotDelivered", "FDDFHDFE", {0, 3, 3, 6}},
                      PairingCase{"BeforeTheFirstFrameTheFirstIsShown", "UUFDFE", {2, 2, 2, 4}},
                      PairingCase{"AfterTheLastFrameItLasts", "FDFHHE", {0, 2, 2, 2}}),
    [](const auto& tested) { return std::string(tested.param.label); });

// The reader pushes while the deliveries take: a step is delivered only after its frame was
// read, as in the pipeline; every frame arrives once and in order.
TEST(ReducedFrames, FramesPushedOnOneThreadArriveInOrderOnAnother) {
    constexpr int kFrames = 2000;
    ReducedFrames frames;
    std::atomic<int> pushed{0};
    std::thread reader([&frames, &pushed] {
        for (int n = 0; n < kFrames; ++n) {
            frames.after_read(ReadOutcome::frame, numbered(n));
            pushed.store(n + 1);
        }
    });
    std::vector<int> seen;
    for (int k = 0; k < kFrames; ++k) {
        while (pushed.load() <= k) std::this_thread::yield();
        seen.push_back(frames.next_delivery().at<int>(0));
    }
    reader.join();
    for (int n = 0; n < kFrames; ++n) ASSERT_EQ(seen[static_cast<size_t>(n)], n);
}
