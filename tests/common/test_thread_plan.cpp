/*
 * Checks how the number of usable cores and the kind of job turn into sizes for the thread pools.
 * thread_plan takes just those two values, so a table of rows covers it, and each row also follows
 * the plan into the model session's options, before and after the model becomes the limit. A
 * separate test narrows the usable cores through on_cores to check that thread_plan_here reads the
 * affinity.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "common/available_cores.h"
#include "common/thread_plan.h"
#include "support/on_cores.h"

using namespace inference_onnx_static;

namespace {

struct PlanCase {
    int cores;
    JobKind kind;
    int model_threads;
    int opencv_threads;
    bool separate_encoder;
    bool separate_scaler;
    bool bound_spinning;  // once the model is the limit
    int mp4v_threads;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PlanCase; without it a failing row would print as raw bytes.
void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << c.cores << " cores, " << (c.kind == JobKind::video ? "video" : "image");
}

class Plans : public ::testing::TestWithParam<PlanCase> {};

}  // namespace

TEST_P(Plans, GiveEveryPoolAnExplicitSizeFromTheCores) {
    const PlanCase& c = GetParam();
    const ThreadPlan plan = thread_plan(c.cores, c.kind);
    EXPECT_EQ(plan.model_threads, c.model_threads);
    EXPECT_EQ(plan.opencv_threads, c.opencv_threads);
    EXPECT_EQ(plan.separate_encoder, c.separate_encoder);
    EXPECT_EQ(plan.mp4v_encoder_threads, c.mp4v_threads);
    EXPECT_EQ(plan.separate_scaler, c.separate_scaler);
    // Follows from the kind alone, so the table has no column for it.
    EXPECT_EQ(plan.helpers_behind_model, c.kind == JobKind::video);
    // Never left to the libraries, which would size them from the whole machine.
    EXPECT_EQ(plan.inter_op_threads, 1);
    EXPECT_FALSE(plan.model_spinning);
    const ort::ThreadOptions session = model_session_threads(plan);
    EXPECT_EQ(session.intra_op_threads, c.model_threads);
    EXPECT_EQ(session.inter_op_threads, 1);
    EXPECT_FALSE(session.spinning);
    // Once the model is the limit only spinning may change, and only where measured to help.
    const ort::ThreadOptions bound = bound_model_session_threads(plan);
    EXPECT_EQ(bound.intra_op_threads, c.model_threads);
    EXPECT_EQ(bound.inter_op_threads, 1);
    EXPECT_EQ(bound.spinning, c.bound_spinning);
    // The session is reopened in exactly the rows where its options change, and spinning is the
    // only one that can.
    EXPECT_EQ(reopens_when_bound(plan), c.bound_spinning);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Plans,
    ::testing::Values(
        // An unreadable affinity (0) still gives one thread of each, never the default.
        PlanCase{0, JobKind::video, 1, 1, false, false, false, 1},
        PlanCase{1, JobKind::video, 1, 1, false, false, false, 1},
        PlanCase{2, JobKind::video, 2, 1, true, false, false, 1},
        PlanCase{3, JobKind::video, 3, 1, true, false, false, 1},
        PlanCase{4, JobKind::video, 3, 1, true, false, false, 2},
        PlanCase{6, JobKind::video, 5, 1, true, false, false, 2},
        PlanCase{8, JobKind::video, 7, 1, true, false, true, 2},
        PlanCase{16, JobKind::video, 15, 1, true, false, true, 2},
        PlanCase{0, JobKind::image, 1, 1, false, false, false, 1},
        PlanCase{1, JobKind::image, 1, 1, false, false, false, 1},
        PlanCase{2, JobKind::image, 2, 2, false, false, false, 1},
        PlanCase{16, JobKind::image, 16, 16, false, false, false, 1}));

TEST(ThreadPlanHere, FollowsTheAffinityNotTheMachine) {
    const int cores = test_support::cores_here();
    // Three is the cap because from four cores on a video gives one core away, and model_threads
    // would no longer equal n for both kinds. A machine with one core simply runs n = 1 twice.
    for (const int n : {1, std::min(cores, 3)}) {
        SCOPED_TRACE(n);
        test_support::on_cores(n, [n] {
            EXPECT_EQ(available_cores(), n);
            EXPECT_EQ(thread_plan_here(JobKind::image).model_threads, n);
            EXPECT_EQ(thread_plan_here(JobKind::video).model_threads, n);  // below 4 cores
        });
    }
}

TEST(VideoModelThreads, LeaveOneCoreToReadingAndWritingFromFourCoresOn) {
    EXPECT_EQ(video_model_threads(15), 14);
    EXPECT_EQ(video_model_threads(6), 5);
    EXPECT_EQ(video_model_threads(4), 3);
    EXPECT_EQ(video_model_threads(3), 3);
    EXPECT_EQ(video_model_threads(1), 1);
    EXPECT_EQ(video_model_threads(0), 1);  // never 0, which would let the library pick
}
