// The transparent videos' encoder threads come from the same plan as every other pool.
#include <gtest/gtest.h>

#include "common/thread_plan.h"
#include "video/alpha_video.h"

using namespace inference_onnx_static;

TEST(ThreadPlanAlpha, EncodersTakeTwoThreadsOnlyWhereTheModelLeavesCoresToSpare) {
    const struct {
        int cores;
        int encoder_threads;
    } cases[] = {{0, 1}, {1, 1}, {2, 1}, {4, 1}, {7, 1}, {8, 2}, {15, 2}, {64, 2}};
    for (const auto& c : cases) {
        const ThreadPlan plan = thread_plan(c.cores, JobKind::video);
        EXPECT_EQ(plan.alpha_encoder_threads, c.encoder_threads) << c.cores << " cores";
        // The alpha code's own helper answers from the plan, not beside it.
        EXPECT_EQ(alpha_encoder_threads(c.cores), plan.alpha_encoder_threads) << c.cores;
    }
}
