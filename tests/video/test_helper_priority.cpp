// The video job's reader and writer threads step behind the model's only when asked and only
// when its first frames show it to be the slowest stage by far; the thread that steps the model
// keeps its priority.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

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
    int bound_calls = 0;  // times the pipeline said the model is the limit
};

// Runs frames through the pipeline and notes the threads' priorities at the last frame.
Observed run(const std::string& model_name, bool allowed, int frames, int read_sleep_ms) {
    RecurrentMattingModel model(std::string(TEST_MODELS_DIR) + "/" + model_name, 2);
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
    hooks.deliver = [&](const StepResult&) { writer = this_thread_niceness(); };
    hooks.helpers_behind_model = allowed;
    hooks.model_bound = [&seen] { ++seen.bound_calls; };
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

TEST(HelperPriority, ReaderAndWriterStepBehindAHeavyModel) {
    const int base = this_thread_niceness();
    const Observed seen = run("heavy.onnx", true, 9, 0);
    EXPECT_EQ(seen.reader, lowered(base));
    EXPECT_EQ(seen.writer, lowered(base));
    EXPECT_EQ(seen.stepping, base);
    EXPECT_EQ(this_thread_niceness(), base);
    EXPECT_EQ(seen.bound_calls, 1);
}

TEST(HelperPriority, HelpersKeepTheirPriorityWhenTheyAreTheLimitOrNotAsked) {
    const int base = this_thread_niceness();
    // The counting model's step is far shorter than a read of 20 ms.
    const Observed slow_reads = run("counting.onnx", true, 9, 20);
    EXPECT_EQ(slow_reads.reader, base);
    EXPECT_EQ(slow_reads.writer, base);
    EXPECT_EQ(slow_reads.bound_calls, 0);
    const Observed not_asked = run("heavy.onnx", false, 9, 0);
    EXPECT_EQ(not_asked.reader, base);
    EXPECT_EQ(not_asked.writer, base);
    EXPECT_EQ(not_asked.bound_calls, 0);
}
