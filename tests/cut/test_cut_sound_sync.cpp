// The H.264 file of `matting_tool cut` in step with its sound: a variable-rate recording's one
// red picture must show within one frame of its beep, over a flat colour and over the blur (whose
// reduced frames must stay with their steps when pictures are left out or last).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "video/sound_marks.h"
#include "video/test_media.h"

namespace {

struct CutSyncCase {
    const char* background;
    const char* suffix;  // of the result's name
};
void PrintTo(const CutSyncCase& c, std::ostream* os) {
    *os << c.background;
}

class CutSoundSync : public ::testing::TestWithParam<CutSyncCase> {};

}  // namespace

TEST_P(CutSoundSync, TheVariableRateFlashStaysWithinOneFrameOfTheBeep) {
    const CutSyncCase& c = GetParam();
    ScratchDir dir;
    const fs::path source = variable_rate(dir.path());
    fs::create_directories(dir.path() / "weights");
    fs::create_symlink(fs::path(TEST_MODELS_DIR) / "counting.onnx",
                       dir.path() / "weights" / "model0.onnx");
    const ProgramResult job = run_program(
        {MATTING_TOOL_EXE, "cut", "-j", "2", "-b", c.background, "-o", "out", source.string()},
        dir.path().string());
    ASSERT_EQ(job.status, 0) << job.out << job.err;
    const fs::path file = dir.path() / "out" / (std::string("vfr_") + c.suffix + ".mp4");
    const Marks found = marks(file, dir.path());
    const double frame = 1.0 / stream_facts(file, "v").rate;
    ASSERT_EQ(found.beeps.size(), 1u);
    ASSERT_EQ(found.flashes.size(), 1u);
    EXPECT_NEAR(found.flashes[0], found.beeps[0], frame + 0.002);
}

INSTANTIATE_TEST_SUITE_P(Backgrounds, CutSoundSync,
                         ::testing::Values(CutSyncCase{"green", "green"},
                                           CutSyncCase{"blur:40", "blur"}),
                         [](const auto& tested) { return std::string(tested.param.suffix); });
