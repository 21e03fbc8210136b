/*
 * Runs a table of machines and jobs through picture_batch_plan and compares the number of pictures
 * worked on together, and the threads given to each, with exact expected values. Every row must
 * also keep within its cores and memory, and a plan for a single picture must agree with
 * thread_plan for an image job.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>

#include "common/thread_plan.h"

namespace inference_onnx_static {
namespace {

// A 64-bit constant, so that products such as 64 * kGiB (2^36) do not overflow.
constexpr uint64_t kGiB = uint64_t{1} << 30;

// The inputs of one plan, from cores to preview, followed by the three results expected of it. An
// empty memory means the amount could not be found out, and then the pictures go one at a time.
struct BatchCase {
    const char* why;
    int cores;
    std::optional<uint64_t> memory;
    uint64_t bytes_per_pixel;
    size_t entries;
    bool preview;
    int pictures;
    int model_threads;
    int opencv_threads;
};
// GoogleTest finds this by the type's namespace and prints the reason for a failing row instead of
// its raw bytes.
void PrintTo(const BatchCase& c, std::ostream* os) {
    *os << c.why;
}

class PictureBatchPlans : public ::testing::TestWithParam<BatchCase> {};

TEST_P(PictureBatchPlans, SplitTheCoresAndTheMemoryAmongThePictures) {
    const BatchCase& c = GetParam();
    const PictureBatchPlan plan =
        picture_batch_plan(c.cores, c.memory, c.bytes_per_pixel, c.entries, c.preview);
    EXPECT_EQ(plan.pictures, c.pictures);
    EXPECT_EQ(plan.model_threads, c.model_threads);
    EXPECT_EQ(plan.opencv_threads, c.opencv_threads);
    // The pictures in flight never take more threads than the cores, nor more memory than there is.
    EXPECT_LE(plan.pictures * plan.model_threads, std::max(c.cores, 1));
    // A single picture gets the whole memory figure, empty if it was unknown.
    if (plan.pictures == 1) {
        EXPECT_EQ(plan.memory_per_picture, c.memory);
        // One picture at a time is the plan an image job has always had.
        const ThreadPlan one = thread_plan(c.cores, JobKind::image);
        EXPECT_EQ(plan.model_threads, one.model_threads);
        EXPECT_EQ(plan.opencv_threads, one.opencv_threads);
    } else {
        // Must hold before the share is read below. With 6 GiB and three pictures, a share may be
        // 2 GiB at most.
        ASSERT_TRUE(plan.memory_per_picture.has_value());
        EXPECT_LE(*plan.memory_per_picture * static_cast<uint64_t>(plan.pictures), *c.memory);
    }
}

// The last three numbers are pictures, model threads and OpenCV threads. Cores, entries and memory
// each cap the pictures, and the cores are then divided among them, rounding down: 8 cores with
// three entries give 8 / 3 = 2 threads each, while room for two shares gives 8 / 2 = 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, PictureBatchPlans,
    ::testing::Values(
        BatchCase{"unreadable affinity", 0, 16 * kGiB, 8, 12, false, 1, 1, 1},
        BatchCase{"2 cores: one at a time", 2, 16 * kGiB, 8, 12, false, 1, 2, 2},
        BatchCase{"3 cores: one at a time", 3, 16 * kGiB, 8, 12, false, 1, 3, 3},
        BatchCase{"4 cores: two pictures of 2 threads", 4, 16 * kGiB, 8, 12, false, 2, 2, 1},
        BatchCase{"5 cores: the odd core to the writing", 5, 16 * kGiB, 8, 12, false, 2, 2, 1},
        BatchCase{"8 cores: four pictures", 8, 16 * kGiB, 8, 12, false, 4, 2, 1},
        BatchCase{"8 cores, three entries", 8, 16 * kGiB, 8, 3, false, 3, 2, 1},
        BatchCase{"8 cores, one entry: all its cores", 8, 16 * kGiB, 8, 1, false, 1, 8, 8},
        BatchCase{"8 cores, preview shown", 8, 16 * kGiB, 8, 12, true, 1, 8, 8},
        BatchCase{"8 cores, memory unknown", 8, std::nullopt, 8, 12, false, 1, 8, 8},
        // A share is the reserve and a 24 MP photo at the job's bytes per pixel.
        BatchCase{"8 cores, room for two shares", 8, 3 * kGiB, 8, 12, false, 2, 4, 1},
        BatchCase{"8 cores, room for one share", 8, kGiB + kGiB / 2, 8, 12, false, 1, 8, 8},
        BatchCase{"8 cores, model two's heavy pixels", 8, 6 * kGiB, 32, 12, false, 3, 2, 1},
        BatchCase{"16 cores, plenty of memory", 16, 64 * kGiB, 8, 100, false, 8, 2, 1}));

}  // namespace
}  // namespace inference_onnx_static
