/*
 * Pins the exact text of the video result paths: a slash and a fixed name are appended to the
 * folder without tidying, so "out/" keeps a double slash and an empty folder gives a path at the
 * root.
 */
#include <gtest/gtest.h>

#include "media/source_audio.h"
#include "video/output_names.h"

using namespace inference_onnx_static;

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
    // Only the file name's "(video)" may change; the folder "a (video)" must stay.
    EXPECT_EQ(audio_result_path(GetParam().produced), GetParam().with_audio);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultPaths,
    ::testing::Values(
        PathCase{"./outputs", "./outputs/output(video).mp4", "./outputs/output(+audio).mp4"},
        PathCase{"out/", "out//output(video).mp4", "out//output(+audio).mp4"},
        PathCase{"", "/output(video).mp4", "/output(+audio).mp4"},
        PathCase{"a (video)", "a (video)/output(video).mp4", "a (video)/output(+audio).mp4"}));
