// Colours through every kind of video result, from sources tagged BT.601 and BT.709, in full and
// limited range, and untagged, decoded as players decode the tags: flat saturated patches keep
// their colour within 2 in each channel. The decoding here is FFmpeg's raw Y, U, V and the
// textbook formulas, not the program's own converter.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "video/colour_oracle.h"
#include "video/test_media.h"

namespace {

struct SourceCase {
    const char* label;
    int width, height;
    colour_oracle::Encoding encoding;  // how the source's Y, U, V are made from the patches
    bool tagged;                       // the matrix and range written into the file
};
void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.label;
}

// The program folder: the copying model as model one, its results in out/.
class ColourTable : public ::testing::TestWithParam<SourceCase> {
  protected:
    void SetUp() override {
        fs::create_directories(dir_.path() / "weights");
        fs::create_symlink(fs::path(TEST_MODELS_DIR) / "copy_opaque.onnx",
                           dir_.path() / "weights" / "model0.onnx");
    }
    ScratchDir dir_;
};

// Every result of the source, each decoded as its tags say, against the source decoded so.
TEST_P(ColourTable, FlatPatchesKeepTheirColourInEveryResult) {
    const SourceCase& c = GetParam();
    const fs::path& root = dir_.path();
    const fs::path source = root / "source.mp4";
    colour_oracle::make_patch_clip(source, c.width, c.height, c.encoding, c.tagged);

    if (!c.tagged) {
        ASSERT_EQ(colour_oracle::tags_of(source).matrix, "unknown");
    }
    const std::vector<colour_oracle::Rgb> shown = colour_oracle::patch_colours(source);
    // The oracle reads the source back as it was made.
    for (size_t k = 0; k < shown.size(); ++k)
        for (size_t ch = 0; ch < 3; ++ch)
            ASSERT_NEAR(shown[k][ch], colour_oracle::kPatches[k][ch], 2.0)
                << "source patch " << k << " channel " << ch;

    // The transparent job writes all four video results of the worker.
    fs::create_directories(root / "out");
    const ProgramResult worker =
        run_program({MATTING_TOOL_EXE, "--worker", "", source.string(), "out", "0", "0", "2", "0"},
                    root.string());
    ASSERT_EQ(worker.status, 0) << worker.out << worker.err;
    const ProgramResult cut = run_program(
        {MATTING_TOOL_EXE, "cut", "-j", "2", "-q", "-b", "green", "-o", "cut", source.string()},
        root.string());
    ASSERT_EQ(cut.status, 0) << cut.out << cut.err;

    const std::vector<fs::path> results = {
        root / "out" / "output(video).mp4", root / "out" / "output(+audio).mp4",
        root / "out" / "output(alpha).mov", root / "out" / "output(alpha).webm",
        root / "cut" / "source_green.mp4"};
    for (const fs::path& result : results) {
        SCOPED_TRACE(result.filename().string());
        const colour_oracle::Tags tags = colour_oracle::tags_of(result);
        // One matrix and range for every result, and the tags that say so.
        EXPECT_EQ(tags.matrix, "bt709");
        EXPECT_EQ(tags.range, "tv");
        EXPECT_EQ(tags.primaries, "bt709");
        EXPECT_EQ(tags.transfer, "bt709");
        const std::vector<colour_oracle::Rgb> got = colour_oracle::patch_colours(result);
        ASSERT_EQ(got.size(), shown.size());
        for (size_t k = 0; k < got.size(); ++k)
            for (size_t ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(got[k][ch], shown[k][ch], 2.0)
                    << "patch " << k << " channel " << ch << ": " << colour_oracle::text(got[k])
                    << " against " << colour_oracle::text(shown[k]);
    }
}

using colour_oracle::Encoding;

INSTANTIATE_TEST_SUITE_P(
    Cases, ColourTable,
    ::testing::Values(SourceCase{"Bt709LimitedHd", 1280, 720, {"bt709", false}, true},
                      SourceCase{"Bt709LimitedSd", 640, 360, {"bt709", false}, true},
                      SourceCase{"Bt601LimitedSd", 640, 480, {"smpte170m", false}, true},
                      SourceCase{"Bt601LimitedHd", 1280, 720, {"smpte170m", false}, true},
                      SourceCase{"Bt709FullHd", 1280, 720, {"bt709", true}, true},
                      SourceCase{"Bt601FullSd", 640, 480, {"smpte170m", true}, true},
                      // untagged: BT.601 below 720 rows and BT.709 from there, as Chromium
                      SourceCase{"UntaggedSd", 640, 480, {"smpte170m", false}, false},
                      SourceCase{"UntaggedHd", 1280, 720, {"bt709", false}, false}),
    [](const auto& tested) { return std::string(tested.param.label); });

// Where the matte is 0 the transparent videos hold black, not the old picture: a player or
// editor that ignores alpha shows black there. The counting model's matte is the frame's red:
// the left half (no red) is clear, its foreground still green; the right half shows.
TEST(BlackUnderAlphaZero, InTheMovAndTheWebm) {
    ScratchDir dir;
    const fs::path& root = dir.path();
    fs::create_directories(root / "weights");
    fs::create_symlink(fs::path(TEST_MODELS_DIR) / "counting.onnx",
                       root / "weights" / "model0.onnx");
    fs::create_directories(root / "out");
    const colour_oracle::Rgb clear{0, 200, 100}, shown{255, 100, 50};
    const fs::path source = root / "source.mp4";
    colour_oracle::make_patch_clip(source, 640, 360, {"smpte170m", false}, true,
                                   {clear, clear, shown, shown});
    const ProgramResult worker =
        run_program({MATTING_TOOL_EXE, "--worker", "", source.string(), "out", "0", "0", "2", "0"},
                    root.string());
    ASSERT_EQ(worker.status, 0) << worker.out << worker.err;
    for (const char* name : {"output(alpha).mov", "output(alpha).webm"}) {
        SCOPED_TRACE(name);
        // The clear half less the model's blend at the edge; the colour as decoded, alpha aside.
        const colour_oracle::Rgb under = colour_oracle::columns_colour(root / "out" / name, 0, 300);
        for (size_t ch = 0; ch < 3; ++ch) EXPECT_LE(under[ch], 2.0) << colour_oracle::text(under);
        // Where the matte shows, the foreground's colour stays (straight alpha): red and green
        // as the source's, blue the counting model's own.
        const colour_oracle::Rgb kept =
            colour_oracle::columns_colour(root / "out" / name, 340, 640);
        EXPECT_NEAR(kept[0], 255, 3.0) << colour_oracle::text(kept);
        EXPECT_NEAR(kept[1], 100, 3.0) << colour_oracle::text(kept);
    }
}

// The oracle's own rule for untagged pictures, and its formulas on known values.
TEST(ColourOracle, DecodesKnownValuesByTheTextbook) {
    using colour_oracle::to_rgb;
    // BT.709 limited: the green of a shot that came out of the old converter as (55, 212, 62).
    const colour_oracle::Rgb green = to_rgb(144.03, 85.78, 69.96, "bt709", false);
    EXPECT_NEAR(green[0], 45, 0.2);
    EXPECT_NEAR(green[1], 189, 0.2);
    EXPECT_NEAR(green[2], 60, 0.2);
    // The same values read as BT.601 give the shifted colour players show for the wrong tag.
    const colour_oracle::Rgb shifted = to_rgb(144.03, 85.78, 69.96, "smpte170m", false);
    EXPECT_GT(shifted[1], 210);
    // Full range: 255 is white, 0 black.
    EXPECT_NEAR(to_rgb(255, 128, 128, "bt709", true)[0], 255, 1e-6);
    EXPECT_NEAR(to_rgb(16, 128, 128, "bt709", false)[2], 0, 1e-6);
    EXPECT_EQ(colour_oracle::player_matrix("unknown", 720, "h264"), "bt709");
    EXPECT_EQ(colour_oracle::player_matrix("unknown", 719, "h264"), "smpte170m");
    EXPECT_EQ(colour_oracle::player_matrix("unknown", 1080, "vp9"), "smpte170m");
    EXPECT_EQ(colour_oracle::player_matrix("bt470bg", 1080, "h264"), "smpte170m");
}

}  // namespace
