/*
 * Checks the small rules of a video job by calling their functions directly with plain values, so
 * no model runs and no clip is made. Most rules are tables: a case struct feeds a parameterised
 * test, and a new case is one more row. Texts and paths are compared exactly, down to the carriage
 * return and doubled slashes. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "audio/source_audio.h"
#include "video/video_rules.h"

using namespace inference_onnx_static;

struct TimeCase {
    double ms;
    const char* text;  // what Python prints for round(ms, 5)
};
void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << c.ms << " ms";
}

class ModelTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ModelTime, IsRoundedToFiveDecimalsInShortestForm) {
    EXPECT_EQ(format_model_time(GetParam().ms), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelTime,
    ::testing::Values(TimeCase{35.123456, "35.12346"}, TimeCase{40.0, "40.0"}, TimeCase{0.1, "0.1"},
                      TimeCase{0.0, "0.0"}, TimeCase{100.000004, "100.0"},
                      TimeCase{1234.5678949, "1234.56789"},
                      TimeCase{12345678.123456, "12345678.12346"},
                      // ties as the binary value lies: 0.123455 is stored just below the half
                      TimeCase{0.123455, "0.12345"}, TimeCase{0.1234550001, "0.12346"},
                      TimeCase{0.0001, "0.0001"}, TimeCase{0.000095, "0.0001"},
                      // below 0.0001 the exponent form, as Python's repr
                      TimeCase{0.000014, "1e-05"}, TimeCase{0.000074, "7e-05"},
                      TimeCase{0.000004, "0.0"}));

TEST(ProgressText, StartsWithCarriageReturnAndHasNoLineEnd) {
    EXPECT_EQ(progress_text(1, 24, 40.0), "\r1/24 : 40.0 ms");
    // A total of 0 is printed as it stands, and the time is rounded as in the table above.
    EXPECT_EQ(progress_text(12, 0, 3.14159265), "\r12/0 : 3.14159 ms");
}

struct SideCase {
    int source, quarter;
};
void PrintTo(const SideCase& c, std::ostream* os) {
    *os << "side " << c.source;
}

class PreviewSide : public ::testing::TestWithParam<SideCase> {};

TEST_P(PreviewSide, IsAQuarterRoundedHalfToEven) {
    EXPECT_EQ(preview_side(GetParam().source), GetParam().quarter);
}

// Halves decide the even side: 642 / 4 = 160.5 gives 160, but 646 / 4 = 161.5 gives 162. A side of
// 2 gives 0.5 and so 0.
INSTANTIATE_TEST_SUITE_P(Cases, PreviewSide,
                         ::testing::Values(SideCase{640, 160}, SideCase{642, 160},
                                           SideCase{646, 162}, SideCase{644, 161},
                                           SideCase{360, 90}, SideCase{2, 0}, SideCase{6, 2},
                                           SideCase{7, 2}, SideCase{0, 0}));

struct PathCase {
    const char* output_dir;
    const char* produced;
    const char* with_audio;
};
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << '"' << c.output_dir << '"';
}

class ResultPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(ResultPaths, AreJoinedAsTextNextToEachOther) {
    EXPECT_EQ(produced_video_path(GetParam().output_dir), GetParam().produced);
    EXPECT_EQ(audio_result_path(GetParam().produced), GetParam().with_audio);
}

// A trailing slash is doubled, not merged, and an empty directory leaves a path from the root. The
// last row shows that "(video)" is replaced in the file name only, not in the directory.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResultPaths,
    ::testing::Values(
        PathCase{"./outputs", "./outputs/output(video).mp4", "./outputs/output(+audio).mp4"},
        PathCase{"out/", "out//output(video).mp4", "out//output(+audio).mp4"},
        PathCase{"", "/output(video).mp4", "/output(+audio).mp4"},
        PathCase{"a (video)", "a (video)/output(video).mp4", "a (video)/output(+audio).mp4"}));

TEST(VideoModelThreads, LeaveOneCoreToReadingAndWritingFromFourCoresOn) {
    EXPECT_EQ(video_model_threads(15), 14);
    EXPECT_EQ(video_model_threads(6), 5);
    EXPECT_EQ(video_model_threads(4), 3);
    // Below four cores none is held back, so three and four cores both give 3 threads.
    EXPECT_EQ(video_model_threads(3), 3);
    EXPECT_EQ(video_model_threads(1), 1);
    EXPECT_EQ(video_model_threads(0), 1);  // never 0, which would let the library pick
}
