// The transparent videos' encoder threads come from the same plan as every other pool.
#include <gtest/gtest.h>

#include "common/thread_plan.h"
#include "video/alpha_video.h"

using namespace inference_onnx_static;

TEST(ThreadPlanAlpha, EncodersShareTheirWorkFromTwoCoresOnAndMoreFromEight) {
    const struct {
        int cores;
        int encoder_threads;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 2}, {7, 2}, {8, 4}, {15, 4}, {64, 4}};
    for (const auto& c : cases) {
        const ThreadPlan plan = thread_plan(c.cores, JobKind::video);
        EXPECT_EQ(plan.alpha_encoder_threads, c.encoder_threads) << c.cores << " cores";
        // The alpha code's own helper answers from the plan, not beside it.
        EXPECT_EQ(alpha_encoder_threads(c.cores), plan.alpha_encoder_threads) << c.cores;
    }
}
