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
#include "video/test_media.h"

namespace {

const std::vector<std::string> kBoth = {"output(+audio).mp4", "output(video).mp4"};
const std::vector<std::string> kAlpha = {"output(+audio).mp4", "output(alpha).mov",
                                         "output(alpha).webm", "output(video).mp4"};

void run_ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramResult made = run_program(argv);
    if (made.status != 0) throw std::runtime_error("ffmpeg failed: " + made.err);
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// Black 160 x 90 pictures at 25 fps, 4 s, one red (frame 60 unless retimed), and a 1 kHz beep
// from 2.4 s to 2.5 s over a faint hum (so that silent sound packets are not a few bytes each).
fs::path recording(const fs::path& dir, const std::string& name,
                   const std::vector<std::string>& codecs, const std::string& pictures_timing = "",
                   int red_frame = 60) {
    std::vector<std::string> args = {
        "-f",
        "lavfi",
        "-i",
        "color=c=black:s=160x90:r=25,geq=r='if(eq(N," + std::to_string(red_frame) +
            "),255,0)':g=0:b=0",
        "-f",
        "lavfi",
        "-i",
        "aevalsrc='if(between(t,2.4,2.5),sin(2*PI*1000*t),0.001*sin(2*PI*300*t))':s=44100:d=4",
        "-t",
        "4"};
    if (!pictures_timing.empty())
        args.insert(args.end(), {"-vf", pictures_timing, "-fps_mode", "passthrough"});
    args.insert(args.end(), codecs.begin(), codecs.end());
    args.push_back((dir / name).string());
    run_ffmpeg(args);
    return dir / name;
}

// Where each packet of a stream ("v" or "a") begins in the file, and its size.
std::vector<std::pair<size_t, size_t>> packet_places(const fs::path& file,
                                                     const std::string& kind) {
    const ProgramResult probe =
        run_program({"ffprobe", "-v", "quiet", "-select_streams", kind + ":0", "-show_entries",
                     "packet=pos,size", "-of", "compact=p=0:nk=0", file.string()});
    std::vector<std::pair<size_t, size_t>> places;
    std::istringstream lines(probe.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t pos = line.find("pos="), size = line.find("size=");
        if (pos == std::string::npos || size == std::string::npos) continue;
        places.emplace_back(std::strtoul(line.c_str() + pos + 4, nullptr, 10),
                            std::strtoul(line.c_str() + size + 5, nullptr, 10));
    }
    return places;
}

// The times of every red frame and of every beep's start, in the file's own timestamps.
struct Marks {
    std::vector<double> flashes, beeps;
};

std::vector<double> printed_times(const fs::path& file, const std::string& key) {
    std::vector<double> times;
    std::istringstream lines(read_all(file));
    std::string line, time;
    double value = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("frame:", 0) == 0) time = line.substr(line.find("pts_time:") + 9);
        const size_t eq = line.find(key + "=");
        if (eq != 0) continue;
        value = std::atof(line.c_str() + key.size() + 1);
        if (key == "lavfi.signalstats.VAVG") {
            if (value > 180) times.push_back(std::atof(time.c_str()));
        } else {
            times.push_back(value);
        }
    }
    return times;
}

Marks marks(const fs::path& file, const fs::path& scratch) {
    const fs::path pictures = scratch / "pictures.txt", sound = scratch / "sound.txt";
    // ffmpeg itself, which decodes past a damaged packet with a warning as players do.
    run_ffmpeg({"-copyts", "-i", file.string(), "-map", "0:v", "-vf",
                "format=yuv420p,signalstats,metadata=mode=print:key=lavfi.signalstats.VAVG:file=" +
                    pictures.string(),
                "-f", "null", "-", "-map", "0:a?", "-af",
                "silencedetect=n=-30dB:d=0.02,ametadata=mode=print:key=lavfi.silence_end:file=" +
                    sound.string(),
                "-f", "null", "-"});
    Marks found{printed_times(pictures, "lavfi.signalstats.VAVG"),
                printed_times(sound, "lavfi.silence_end")};
    // One red frame per beep: a picture held over several frames counts once.
    std::vector<double> first_of_each;
    for (const double t : found.flashes)
        if (first_of_each.empty() || t - first_of_each.back() > 0.5) first_of_each.push_back(t);
    found.flashes = first_of_each;
    return found;
}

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

// 30 pictures at 30 fps, then 5 fps: the capture reports the average rate, about 10.3.
fs::path variable_rate(const fs::path& dir) {
    return recording(dir, "vfr.mp4",
                     {"-c:v", "mpeg4", "-enc_time_base", "1/30000", "-c:a", "aac",
                      "-video_track_timescale", "30000"},
                     "settb=1/30000,setpts='if(lt(N,30),N/30,1+(N-30)/5)/TB'", 37);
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
