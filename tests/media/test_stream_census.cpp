// A file the video job cannot open is named for what it holds: sound only, no streams, or
// nothing FFmpeg reads.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "media/stream_census.h"
#include "support/child_process.h"
#include "video/test_media.h"

namespace {

// Runs ffmpeg quietly and overwrites an existing output. A failed run throws, so a fixture that
// could not be made ends the test here and is not mistaken for a wrong message from the tool.
void run_ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramResult made = run_program(argv);
    if (made.status != 0) throw std::runtime_error("ffmpeg failed: " + made.err);
}

// One row for the message function. An empty census stands for a file that could not be read at
// all. In a filled one the numbers are picture streams, sound streams and others, so {0, 2, 1} is
// two sound streams and a subtitle.
struct MessageCase {
    const char* label;
    std::optional<media::StreamCensus> census;
    std::string message;
};

TEST(UnopenableVideo, MessageSaysWhatTheFileHolds) {
    // A picture stream in the census gives the same plain message as no census, because "holds
    // only sound" would then be untrue. The one and two stream rows pin the singular and plural
    // wording.
    const MessageCase cases[] = {
        {"unreadable", std::nullopt, "cannot open the input video in/a.m4a"},
        {"has a video stream OpenCV refused", media::StreamCensus{1, 1, 0},
         "cannot open the input video in/a.m4a"},
        {"one sound stream", media::StreamCensus{0, 1, 0},
         "the input video in/a.m4a holds only sound (1 sound stream, no picture stream): choose a "
         "video file"},
        {"two sound streams and a subtitle", media::StreamCensus{0, 2, 1},
         "the input video in/a.m4a holds only sound (2 sound streams, no picture stream): choose "
         "a video file"},
        {"only subtitles", media::StreamCensus{0, 0, 1},
         "the input video in/a.m4a holds no picture stream: choose a video file"},
    };
    for (const MessageCase& c : cases)
        EXPECT_EQ(media::unopenable_video_message("in/a.m4a", c.census), c.message) << c.label;
}

// One file handed to the worker as its video. An empty make list means that ffmpeg is not run and
// a line of plain text is written under the name instead.
struct FileCase {
    const char* name;
    std::vector<std::string> make;  // ffmpeg's arguments before the file name
    std::string error;              // the worker's line
};

class SoundOnlyFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(SoundOnlyFile, GivenAsTheVideoIsNamedForWhatItHolds) {
    const FileCase& c = GetParam();
    const ScratchDir dir;
    fs::create_directories(dir.path() / "weights");
    fs::create_directories(dir.path() / "out");
    // The model is linked into the scratch directory, which is the worker's working directory, so
    // a relative weights path resolves there.
    fs::create_symlink(fs::path(TEST_MODELS_DIR) / "counting.onnx",
                       dir.path() / "weights" / "model0.onnx");
    if (c.make.empty()) {
        std::ofstream(dir.path() / c.name) << "not a video";
    } else {
        std::vector<std::string> args = c.make;
        // The output name goes last because ffmpeg applies the options before a file name to that
        // file.
        args.push_back((dir.path() / c.name).string());
        run_ffmpeg(args);
    }
    // The video is passed by its bare name and found through the working directory, so the
    // expected message holds "sound.m4a" and no scratch path that changes from run to run.
    const ProgramResult r = run_program(
        {MATTING_TOOL_EXE, "--worker", "", c.name, "out", "0", "0", "0", "0"}, dir.path().string());
    EXPECT_EQ(r.status, 1);
    // The prefix and the line break are part of the search, so extra text after the expected
    // message on that line fails the test.
    EXPECT_NE(r.err.find("matting_tool: " + c.error + "\n"), std::string::npos) << r.err;
    // A refused video must leave no partial result behind in the output directory.
    EXPECT_EQ(directory_names(dir.path() / "out"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Files, SoundOnlyFile,
    ::testing::Values(
        FileCase{"sound.m4a",
                 {"-f", "lavfi", "-i", "sine=d=0.5", "-c:a", "aac"},
                 "the input video sound.m4a holds only sound (1 sound stream, no picture stream): "
                 "choose a video file"},
        FileCase{"sound.mp4",
                 {"-f", "lavfi", "-i", "sine=d=0.5", "-c:a", "aac"},
                 "the input video sound.mp4 holds only sound (1 sound stream, no picture stream): "
                 "choose a video file"},
        FileCase{"sound.wav",
                 {"-f", "lavfi", "-i", "sine=d=0.5"},
                 "the input video sound.wav holds only sound (1 sound stream, no picture stream): "
                 "choose a video file"},
        FileCase{"text.mp4", {}, "cannot open the input video text.mp4"}),
    [](const auto& tested) {
        // Test names may not contain a dot, so "sound.m4a" becomes "sound_m4a". The extension has
        // to stay, since three cases share the stem "sound" and names must be unique.
        std::string name = tested.param.name;
        return name.substr(0, name.find('.')) + "_" + name.substr(name.find('.') + 1);
    });

}  // namespace
