// Pictures in step with their sound after a whole job, measured at a beep: each recording shows
// one red frame while a beep sounds, and every result must show it within one of its frames of
// hearing it, whatever happened to the source on the way (broken recordings made with ffmpeg).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/child_process.h"
#include "video/sound_marks.h"
#include "video/test_media.h"

namespace {

const std::vector<std::string> kBoth = {"output(+audio).mp4", "output(video).mp4"};
const std::vector<std::string> kAlpha = {"output(+audio).mp4", "output(alpha).mov",
                                         "output(alpha).webm", "output(video).mp4"};

struct SyncCase {
    const char* label;
    std::function<fs::path(const fs::path& dir)> source;
    int color;
    std::vector<std::string> out_has;  // lines the console must show
    size_t beeps;
    std::vector<std::string> out_lacks = {};
};
void PrintTo(const SyncCase& c, std::ostream* os) {
    *os << c.label;
}

class SoundSync : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SoundSync, EveryResultShowsTheFlashWithinOneFrameOfTheBeep) {
    const SyncCase& c = GetParam();
    ScratchDir dir;
    const fs::path source = c.source(dir.path());
    fs::create_directories(dir.path() / "weights");
    fs::create_symlink(fs::path(TEST_MODELS_DIR) / "counting.onnx",
                       dir.path() / "weights" / "model0.onnx");
    fs::create_directories(dir.path() / "out");
    const ProgramResult job = run_program({MATTING_TOOL_EXE, "--worker", "", source.string(), "out",
                                           "0", "0", std::to_string(c.color), "0"},
                                          dir.path().string());
    ASSERT_EQ(job.status, 0) << job.err;
    for (const std::string& text : c.out_has)
        EXPECT_NE(job.out.find(text), std::string::npos) << text << " in\n" << job.out;
    for (const std::string& text : c.out_lacks)
        EXPECT_EQ(job.out.find(text), std::string::npos) << text << " in\n" << job.out;
    const std::vector<std::string>& results = c.color == 2 ? kAlpha : kBoth;
    ASSERT_EQ(directory_names(dir.path() / "out"), results);

    for (const std::string& name : results) {
        SCOPED_TRACE(name);
        const fs::path file = dir.path() / "out" / name;
        const Marks found = marks(file, dir.path());
        if (name == "output(video).mp4") {
            EXPECT_EQ(found.flashes.size(), c.beeps);
            continue;
        }
        const double frame = 1.0 / stream_facts(file, "v").rate;
        ASSERT_EQ(found.beeps.size(), c.beeps);
        ASSERT_EQ(found.flashes.size(), c.beeps);
        for (size_t k = 0; k < c.beeps; ++k)
            EXPECT_NEAR(found.flashes[k], found.beeps[k], frame + 0.002) << "beep " << k + 1;
    }
}

// Sound packets 40 to 49 (0.93 s to 1.16 s) overwritten: their AAC frame headers cannot be
// decoded, and the sound after them must not move up into their place.
fs::path damaged_sound(const fs::path& dir) {
    const fs::path clip = recording(dir, "clip.mp4", {"-c:v", "mpeg4", "-c:a", "aac"});
    std::string bytes = read_all(clip);
    const auto places = packet_places(clip, "a");
    for (size_t k = 40; k < 50; ++k) {
        const auto [pos, size] = places.at(k);
        bytes.replace(pos, size, size, '\xff');
    }
    write_all(dir / "damaged.mp4", bytes);
    return dir / "damaged.mp4";
}

// The index in front, the file cut in the middle of the sound packet at 3 s.
fs::path cut_short(const fs::path& dir) {
    const fs::path clip =
        recording(dir, "clip.mp4", {"-c:v", "mpeg4", "-c:a", "aac", "-movflags", "+faststart"});
    const auto [pos, size] = packet_places(clip, "a").at(3 * 44100 / 1024);
    write_all(dir / "cut.mp4", read_all(clip).substr(0, pos + size / 2));
    return dir / "cut.mp4";
}

// MPEG-TS with a key frame every 2 s, H.264 (the decoder gives nothing before a key frame).
fs::path transport_stream(const fs::path& dir) {
    return recording(dir, "whole.ts", {"-c:v", "libx264", "-g", "50", "-bf", "0", "-c:a", "aac"});
}

// Cut at the 31st picture, 20 pictures before the next key frame.
fs::path cut_in_a_group(const fs::path& dir) {
    const fs::path whole = transport_stream(dir);
    const size_t at = packet_places(whole, "v").at(30).first;
    write_all(dir / "cut.ts", read_all(whole).substr(at));
    return dir / "cut.ts";
}

// The transport packets of pictures 31 to 36 (and the sound among them) lost.
fs::path lost_packets(const fs::path& dir) {
    const fs::path whole = transport_stream(dir);
    const auto places = packet_places(whole, "v");
    const std::string bytes = read_all(whole);
    write_all(dir / "lost.ts",
              bytes.substr(0, places.at(30).first) + bytes.substr(places.at(36).first));
    return dir / "lost.ts";
}

// Two recordings one after the other: every time steps back at the join.
fs::path joined(const fs::path& dir) {
    const std::string bytes = read_all(transport_stream(dir));
    write_all(dir / "joined.ts", bytes + bytes);
    return dir / "joined.ts";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoundSync,
    ::testing::Values(
        // A picture that lasts is not a frame that could not be read.
        SyncCase{"VariableRateKeepsEachPictureAtItsTime",
                 variable_rate,
                 0,
                 {"\r45/45 : "},
                 1,
                 {"could not be read"}},
        SyncCase{"VariableRateInTheTransparentVideos",
                 variable_rate,
                 2,
                 {"\r45/45 : "},
                 1,
                 {"could not be read"}},
        SyncCase{"RecordingCutInAGroupFillsItsLeadingFrames",
                 cut_in_a_group,
                 0,
                 {"\r50/", "20 frame(s) of the video could not be read"},
                 1},
        SyncCase{"LostTransportPacketsAreFilled",
                 lost_packets,
                 2,
                 {"frame(s) of the video could not be read", "!!! 完成 !!!\n"},
                 1},
        SyncCase{"JoinedRecordingsFollowOn", joined, 0, {"\r200/", "!!! 完成 !!!\n"}, 2},
        SyncCase{"JoinedRecordingsInTheTransparentVideos", joined, 2, {"!!! 完成 !!!\n"}, 2},
        SyncCase{"DamagedSoundPacketIsLeftOut",
                 damaged_sound,
                 2,
                 {"10 sound packet(s) of the video could not be decoded and were left out\n",
                  "!!! 完成 !!!\n"},
                 1},
        SyncCase{"FileCutInTheMiddleKeepsWhatItHas",
                 cut_short,
                 2,
                 {"1 sound packet(s) of the video could not be decoded and were left out\n",
                  "!!! 完成 !!!\n"},
                 1}),
    [](const auto& tested) { return std::string(tested.param.label); });

}  // namespace
