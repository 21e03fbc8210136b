// The video job's helper threads step behind the model's when asked, and only they do: the
// thread that runs the job (and steps the model) keeps its priority.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "common/thread_priority.h"
#include "models/model_one.h"
#include "video/frame_pipeline.h"
#include "video/picture_sink.h"

using namespace inference_onnx_static;

namespace {

int lowered(int base) {
    return std::min(base + kHelperNiceness, 19);  // the kernel's ceiling
}

class Helpers : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P(Helpers, PipelineReaderAndWriterRunBehindTheModelOnlyWhenAsked) {
    const bool behind = GetParam();
    const int base = this_thread_niceness();
    RecurrentMattingModel model(std::string(TEST_MODELS_DIR) + "/counting.onnx");
    std::atomic<int> reader_nice{-100}, writer_nice{-100}, stepping_nice{-100};
    int reads = 0;
    FrameHooks hooks;
    hooks.read = [&](cv::Mat& frame) {
        reader_nice = this_thread_niceness();
        if (reads++ == 3) return ReadOutcome::closed;
        frame = cv::Mat(RecurrentMattingModel::kFrameSize, CV_8UC3, cv::Scalar(0, 0, 255));
        return ReadOutcome::frame;
    };
    hooks.stepped = [&](int, double) { stepping_nice = this_thread_niceness(); };
    hooks.deliver = [&](const StepResult&) { writer_nice = this_thread_niceness(); };
    hooks.helpers_behind_model = behind;
    EXPECT_EQ(run_frame_pipeline(model, hooks).frames, 3);
    EXPECT_EQ(reader_nice, behind ? lowered(base) : base);
    EXPECT_EQ(writer_nice, behind ? lowered(base) : base);
    EXPECT_EQ(stepping_nice, base);
    EXPECT_EQ(this_thread_niceness(), base);
}

TEST_P(Helpers, SinkThreadRunsBehindTheModelButNeverTheCallersThread) {
    const bool own_thread = GetParam();
    const int base = this_thread_niceness();
    int write_nice = -100;
    PictureSink sink([&](const cv::Mat&) { write_nice = this_thread_niceness(); }, own_thread,
                     true);
    sink.put(cv::Mat(2, 2, CV_8UC1, cv::Scalar(0)));
    sink.finish();
    EXPECT_EQ(write_nice, own_thread ? lowered(base) : base);
    EXPECT_EQ(this_thread_niceness(), base);
}

INSTANTIATE_TEST_SUITE_P(OnOrOff, Helpers, ::testing::Bool());
