// The frame pipeline's hooks as a video job's thread plan sets them, for the worker and cut alike.
#include <gtest/gtest.h>

#include "common/thread_plan.h"
#include "models/model_one.h"
#include "video/planned_hooks.h"

using namespace inference_onnx_static;

namespace {

const std::string kCounting = std::string(TEST_MODELS_DIR) + "/counting.onnx";

TEST(PlannedHooks, CarryThePlansPoolsAndReopenTheModelOnlyWhereThePlanSaysSo) {
    for (const int cores : {1, 2, 3, 4, 7, 8, 16}) {
        SCOPED_TRACE(std::to_string(cores) + " cores");
        const ThreadPlan plan = thread_plan(cores, JobKind::video);
        RecurrentMattingModel model(kCounting, model_session_threads(plan));
        const FrameHooks hooks = planned_frame_hooks(plan, model);
        EXPECT_EQ(hooks.opencv_threads, plan.opencv_threads);
        EXPECT_EQ(hooks.helpers_behind_model, plan.helpers_behind_model);
        EXPECT_FALSE(hooks.read || hooks.stepped || hooks.deliver || hooks.release);
        ASSERT_EQ(static_cast<bool>(hooks.model_bound), reopens_when_bound(plan));
        EXPECT_EQ(reopens_when_bound(plan), cores >= 8);
        if (!hooks.model_bound) continue;
        Tensor src{{1, 3, 720, 1280}, std::vector<float>(3 * 720 * 1280, 0.5f)};
        EXPECT_EQ(model.step(src, RecurrentState::initial()).session, 1);
        hooks.model_bound();  // the session opened again, with the plan's threads for that case
        EXPECT_EQ(model.step(src, RecurrentState::initial()).session, 2);
    }
}

// The command line's H.264 encoder has threads of its own in the plan, as many as each
// transparent video's encoder was given for it.
TEST(PlannedHooks, H264EncoderThreadsAreThePlansOwn) {
    struct Case {
        int cores, threads;
    };
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{4, 2}, Case{7, 2}, Case{8, 4}, Case{15, 4}}) {
        const ThreadPlan plan = thread_plan(c.cores, JobKind::video);
        EXPECT_EQ(plan.h264_encoder_threads, c.threads) << c.cores;
        EXPECT_EQ(plan.h264_encoder_threads, plan.alpha_encoder_threads) << c.cores;
    }
}

}  // namespace
