// The video job's reader and writer threads step behind the model's only when asked and only
// when its first frames show it to be the slowest stage by far; the thread that steps the model
// keeps its priority.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_priority.h"
#include "models/model_one.h"
#include "video/frame_pipeline.h"
#include "video/helper_yield.h"

using namespace inference_onnx_static;

namespace {

int lowered(int base) {
    return std::min(base + kHelperNiceness, 19);  // the kernel's ceiling
}

struct YieldCase {
    double step, read, deliver;
    bool yields;
};

class ModelBound : public ::testing::TestWithParam<YieldCase> {};

struct Observed {
    int reader = -100, writer = -100, stepping = -100;
    int bound_calls = 0;               // times the pipeline said the model is the limit
    std::vector<StageTimes> measured;  // what the pipeline measured, frame by frame
};

// Runs frames through the counting model and notes the threads' priorities at the last frame.
// The decision reads `times` for every frame instead of the measured ones; the read and the
// delivery sleep for at least `read_sleep_ms` and `deliver_sleep_ms`.
Observed run(bool allowed, const StageTimes& times, int frames, int read_sleep_ms = 0,
             int deliver_sleep_ms = 0) {
    RecurrentMattingModel model(std::string(TEST_MODELS_DIR) + "/counting.onnx", 2);
    Observed seen;
    std::atomic<int> reader{-100}, writer{-100}, stepping{-100};
    int reads = 0;
    FrameHooks hooks;
    hooks.read = [&](cv::Mat& frame) {
        std::this_thread::sleep_for(std::chrono::milliseconds(read_sleep_ms));
        reader = this_thread_niceness();
        if (reads++ == frames) return ReadOutcome::closed;
        frame = cv::Mat(RecurrentMattingModel::kFrameSize, CV_8UC3, cv::Scalar(0, 0, 255));
        return ReadOutcome::frame;
    };
    hooks.stepped = [&](int, double) { stepping = this_thread_niceness(); };
    hooks.deliver = [&](const StepResult&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(deliver_sleep_ms));
        writer = this_thread_niceness();
    };
    hooks.helpers_behind_model = allowed;
    hooks.model_bound = [&seen] { ++seen.bound_calls; };
    hooks.decision_times = [&seen, times](const StageTimes& measured) {
        seen.measured.push_back(measured);
        return times;
    };
    EXPECT_EQ(run_frame_pipeline(model, hooks).frames, frames);
    seen.reader = reader;
    seen.writer = writer;
    seen.stepping = stepping;
    return seen;
}

}  // namespace

TEST_P(ModelBound, WhenTheStepTakesTwiceTheSlowerHelper) {
    const YieldCase& c = GetParam();
    EXPECT_EQ(model_bound(c.step, c.read, c.deliver), c.yields);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModelBound,
                         ::testing::Values(YieldCase{100, 5, 20, true}, YieldCase{40, 5, 20, true},
                                           YieldCase{39, 5, 20, false}, YieldCase{39, 20, 5, false},
                                           YieldCase{8, 2, 10, false}, YieldCase{0, 0, 0, true}));

TEST(HelperYield, DecidesOnceFromTheMediansAfterTheFirstFrame) {
    HelperYield yield(true);
    yield.record(1, 100, 100);  // the warm-up frame: left out
    for (size_t k = 0; k + 1 < HelperYield::kFramesWatched; ++k) yield.record(100, 5, 5);
    EXPECT_FALSE(yield.take_decision());  // one frame short
    yield.record(1, 50, 50);              // one outlier does not move the median
    EXPECT_TRUE(yield.take_decision());
    EXPECT_FALSE(yield.take_decision());  // already done
    HelperYield off(false);
    for (int k = 0; k < 10; ++k) off.record(100, 1, 1);
    EXPECT_FALSE(off.take_decision());
}

TEST(HelperPriority, ReaderAndWriterStepBehindAModelThatIsTheLimit) {
    const int base = this_thread_niceness();
    const Observed seen = run(true, {100, 5, 5}, 9);
    EXPECT_EQ(seen.reader, lowered(base));
    EXPECT_EQ(seen.writer, lowered(base));
    EXPECT_EQ(seen.stepping, base);
    EXPECT_EQ(this_thread_niceness(), base);
    EXPECT_EQ(seen.bound_calls, 1);
}

TEST(HelperPriority, HelpersKeepTheirPriorityWhenTheyAreTheLimitOrNotAsked) {
    const int base = this_thread_niceness();
    for (const StageTimes& helpers_limit : {StageTimes{1, 20, 1}, StageTimes{30, 5, 20}}) {
        const Observed seen = run(true, helpers_limit, 9);
        EXPECT_EQ(seen.reader, base);
        EXPECT_EQ(seen.writer, base);
        EXPECT_EQ(seen.bound_calls, 0);
    }
    const Observed not_asked = run(false, {100, 5, 5}, 9);
    EXPECT_EQ(not_asked.reader, base);
    EXPECT_EQ(not_asked.writer, base);
    EXPECT_EQ(not_asked.bound_calls, 0);
}

// Without a test's times, the decision reads each frame's own: its read and preparation, and the
// delivery of the frame before it (none before the first). Sleeps give only lower bounds.
TEST(HelperPriority, TheDecisionReadsEachFramesMeasuredTimes) {
    const int frames = 4;
    const Observed seen = run(true, {}, frames, 15, 10);
    ASSERT_EQ(seen.measured.size(), static_cast<size_t>(frames));
    for (size_t k = 0; k < seen.measured.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k + 1));
        EXPECT_GE(seen.measured[k].step_ms, 0.0);
        EXPECT_GE(seen.measured[k].read_ms, 15.0);
        if (k == 0)
            EXPECT_EQ(seen.measured[k].deliver_ms, 0.0);
        else
            EXPECT_GE(seen.measured[k].deliver_ms, 10.0);
    }
}
