// The blur's frames, handed from the reader thread to the deliveries in order.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "cut/reduced_frames.h"
#include "video/frame_pipeline.h"

using inference_onnx_static::FrameHooks;
using inference_onnx_static::ReadOutcome;
using inference_onnx_static::RecurrentMattingModel;
using inference_onnx_static::StepResult;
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

// Through the pipeline itself with the counting model, whose matte is the frame's red: every
// delivery's reduced frame is of the picture its matte shows, while steps left out hand their
// outputs' buffers on and held frames deliver a step again.
TEST(ReducedFrames, StayWithTheirStepsThroughThePipeline) {
    RecurrentMattingModel model(std::string(TEST_MODELS_DIR) + "/counting.onnx", 1);
    const std::string reads = "UFDDFHDFDDDFHHFDFHFDDFE";
    ReducedFrames frames;
    FrameHooks hooks;
    hooks.read = [&reads, &frames, k = size_t{0}](cv::Mat& frame) mutable {
        const ReadOutcome outcome = outcome_of(reads.at(k));
        const int red = 10 * static_cast<int>(k + 1);  // each read a red of its own
        if (outcome == ReadOutcome::frame || outcome == ReadOutcome::dropped)
            frame = cv::Mat(36, 64, CV_8UC3, cv::Scalar(0, 0, red));
        frames.after_read(outcome, outcome == ReadOutcome::frame ? numbered(red) : cv::Mat());
        ++k;
        return outcome;
    };
    hooks.stepped = [](int, double) {};
    std::vector<int> shown, paired;
    hooks.deliver = [&](const StepResult& result) {
        shown.push_back(static_cast<int>(std::lround(result.pha.data()[0] * 255)));
        paired.push_back(frames.next_delivery().at<int>(0));
    };
    run_frame_pipeline(model, hooks);
    ASSERT_EQ(shown.size(), 13u);  // a delivery for every read but the dropped ones and the end
    EXPECT_EQ(paired, shown);
}
