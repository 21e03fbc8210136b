// Video jobs under faults: results whole or absent, one clear line, the right exit status.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "support/child_process.h"
#include "video/test_media.h"

namespace {

// Compared whole with directory_names, so the names must stand in sorted order: '+' comes before
// 'v'.
const std::vector<std::string> kBoth = {"output(+audio).mp4", "output(video).mp4"};
const std::vector<std::string> kVideoOnly = {"output(video).mp4"};

// A file that cannot be opened reads as an empty string, so a result that has vanished differs
// from any non-empty expected text.
std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void run_ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramResult made = run_program(argv);
    // Throwing stops a test whose clip was not made, instead of letting the worker fail on it for
    // another reason.
    if (made.status != 0) throw std::runtime_error("ffmpeg failed: " + made.err);
}

// Overwrites the chosen video packets (every one when which is empty) with 0xff bytes: the
// container stays whole, the frames in them cannot be decoded.
void damage_packets(const fs::path& file, const std::vector<int>& which) {
    const ProgramResult probe =
        run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                     "packet=pos,size", "-of", "csv=p=0", file.string()});
    std::string bytes = read_all(file);
    std::istringstream lines(probe.out);
    std::string line;
    // The index counts packets in the order ffprobe lists them, from 0: {20} means the 21st
    // packet.
    for (int index = 0; std::getline(lines, line); ++index) {
        if (!which.empty() && std::find(which.begin(), which.end(), index) == which.end()) continue;
        long size = 0, pos = 0;
        if (std::sscanf(line.c_str(), "%ld,%ld", &size, &pos) != 2) continue;  // size,pos order
        // The replacement is as long as what it covers, so all later offsets and the container's
        // index stay right. A line "1200,48" turns bytes 48 to 1247 into 0xff.
        bytes.replace(static_cast<size_t>(pos), static_cast<size_t>(size),
                      static_cast<size_t>(size), '\xff');
    }
    // The temporary stream is closed at the end of this statement, so the whole file is written
    // before anything reads it.
    std::ofstream(file, std::ios::binary) << bytes;
}

// A clip from FFmpeg's test pattern (detailed, so results take room) with n sound channels.
fs::path pattern_clip(const fs::path& dir, const std::string& name, int frames, int channels,
                      const std::string& audio_codec, const std::string& video_codec = "mpeg4",
                      const std::string& size = "160x90") {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=s=" + size + ":r=25"};
    if (channels > 0) {
        std::string exprs;
        // aevalsrc makes one channel for each expression between bars: two channels give
        // "sin(440*2*PI*t)|sin(440*2*PI*t)".
        for (int c = 0; c < channels; ++c) exprs += (c ? "|" : "") + std::string("sin(440*2*PI*t)");
        args.insert(args.end(),
                    {"-f", "lavfi", "-i",
                     "aevalsrc=exprs=" + exprs + ":s=44100:d=" + std::to_string(frames / 25.0)});
        // Added after the sound input, so it counts as an output option. With no channels, the
        // codec argument is not used.
        args.insert(args.end(), {"-c:a", audio_codec});
    }
    args.insert(args.end(), {"-frames:v", std::to_string(frames), "-c:v", video_codec});
    args.push_back((dir / name).string());
    run_ffmpeg(args);
    return dir / name;
}

// A working directory like the program's folder, with a small test model as model one.
class ReliabilityJob : public ::testing::Test {
  protected:
    // Runs once per test suite, and the suites derived from this fixture inherit it, so each of
    // them makes the clips anew and drops them at its end. Tests share these files and must not
    // change them; one that needs its own makes or copies it in dir_.
    static void SetUpTestSuite() {
        clips_ = std::make_unique<ScratchDir>();
        const fs::path& dir = clips_->path();
        // One damaged packet out of 50 should cost one picture, which the damaged-packet case
        // checks as 49 of 50 read.
        damage_packets(pattern_clip(dir, "damaged.mp4", 50, 1, "aac", "libx264"), {20});
        damage_packets(pattern_clip(dir, "unreadable.mp4", 10, 0, "", "libx264"), {});
        // One second of sound starting at 1.0 ends with the pictures, 50 frames at 25 being 2
        // seconds.
        make_clip(dir, {"late_sound.mp4", 160, 90, "25", 50, "aac", 1.0, 1.0});
        pattern_clip(dir, "channels16.mkv", 25, 16, "pcm_s16le");
        pattern_clip(dir, "channels9.mkv", 25, 9, "pcm_s16le");
        make_clip(dir, {"plain.mp4", 160, 90, "25", 10, "aac"});
        // Nobody writes to this pipe, so a worker that opened it for reading in the usual way
        // would wait forever instead of failing.
        if (mkfifo((dir / "pipe.mp4").c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    }
    static void TearDownTestSuite() { clips_.reset(); }

    // The worker finds the model by its fixed relative path, so the link's name stays the same
    // whichever model it points to. create_symlink throws if the link exists: call this once per
    // test.
    void use_model(const std::string& name) {
        fs::create_directories(dir_.path() / "weights");
        fs::create_symlink(fs::path(TEST_MODELS_DIR) / name,
                           dir_.path() / "weights" / "model0.onnx");
    }
    static fs::path clip(const std::string& name) { return clips_->path() / name; }
    // Runs the worker to its end in the test's own directory, against which a relative output is
    // resolved. The callers create the output folder first.
    ProgramResult job(const std::string& video, const std::string& output, bool show = false,
                      const std::vector<std::string>& env = {}) {
        return run_program(
            {MATTING_TOOL_EXE, "--worker", "", video, output, show ? "1" : "0", "0", "0", "0"},
            dir_.path().string(), env);
    }

    static std::unique_ptr<ScratchDir> clips_;
    // googletest builds a new fixture object for each test, so no test sees another's weights or
    // results.
    ScratchDir dir_;
};

std::unique_ptr<ScratchDir> ReliabilityJob::clips_;

// The worker's own error line, if any: "matting_tool: ..." (libraries may print above it).
std::string own_error(const std::string& err) {
    // Takes everything from the first match to the end of the text, not just one line, so whatever
    // is printed after the error is kept for the caller's line count.
    const size_t at = err.find("matting_tool: ");
    return at == std::string::npos ? "" : err.substr(at);
}

// The table below fills these members by position, so their order is part of it; new ones belong
// at the end, with a default.
struct FaultCase {
    const char* label;
    std::string video;  // a clip's name; "@name" a copy of it in the working directory
    std::string model;
    int status;
    std::string error;  // what the worker's one error line holds; empty: no error line
    std::vector<std::string> out_has;
    std::vector<std::string> left;  // the output folder afterwards
    int video_packets = -1;         // of output(video).mp4, when set
    // NAN stands for "not checked" because 0.0 is a real expectation: sound and pictures starting
    // together.
    double sound_offset = NAN;      // sound start less picture start in output(+audio).mp4
    std::string output = "out";
    bool show = false;
    std::vector<std::string> env = {};
};
// googletest finds this overload through the type's namespace and prints the label in failure
// messages instead of the object's raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.label;
}

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class VideoFaults : public ReliabilityJob, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(VideoFaults, EndWithTheRightStatusAndOnlyWholeResults) {
    const FaultCase& c = GetParam();
    use_model(c.model);
    fs::create_directories(dir_.path() / c.output);
    std::string video = clip(c.video).string();
    if (c.video[0] == '@') {
        video = c.video.substr(1);
        // For "@clip:plain.mp4", video is now "clip:plain.mp4" and the source is the part after
        // the first colon, "plain.mp4". Without a colon, find gives npos, npos + 1 wraps to 0 and
        // the whole name is the source.
        fs::copy_file(clip(video.substr(video.find(':') + 1)), dir_.path() / video);
    }
    const ProgramResult result = job(video, c.output, c.show, c.env);

    EXPECT_EQ(result.status, c.status) << result.err;
    const std::string error = own_error(result.err);
    if (c.error.empty()) {
        EXPECT_EQ(error, "") << result.err;
    } else {
        EXPECT_NE(error.find(c.error), std::string::npos) << result.err;
        // The text runs on to the end of the error output, so a single newline means that nothing
        // followed the error line.
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    }
    for (const std::string& text : c.out_has)
        EXPECT_NE(result.out.find(text), std::string::npos) << text << " in\n" << result.out;
    const fs::path out = dir_.path() / c.output;
    // The whole list is compared, so an extra file fails the test just as an absent one does.
    EXPECT_EQ(directory_names(out), c.left);  // no hidden file is left either
    if (c.video_packets >= 0) {
        EXPECT_EQ(stream_facts(out / "output(video).mp4", "v").packets, c.video_packets);
    }
    if (!std::isnan(c.sound_offset)) {
        const StreamFacts sound = stream_facts(out / "output(+audio).mp4", "a");
        ASSERT_TRUE(sound.present);
        // Both starts come from the same file, so a shift common to sound and pictures cancels
        // out. The tolerance lies between one AAC frame of 1024 samples at 44100 Hz, about 0.023
        // s, and one picture at 25 per second, 0.04 s.
        EXPECT_NEAR(sound.start - stream_facts(out / "output(+audio).mp4", "v").start,
                    c.sound_offset, 0.03);
    }
}

// Fields left out at the end of a case keep their defaults, which switch off the packet count and
// the sound offset checks. The case with colons writes NAN only to reach the output field behind
// it. The nine-channel case shows that status 1 can still leave a result: the silent video is
// whole and stays, and only the copy with sound is absent. The labels become test names, so they
// must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoFaults,
    ::testing::Values(
        // one frame's packet damaged: 49 of 50 decode, the 50 frames keep their timing
        FaultCase{"DamagedPacketKeepsEveryFrame",
                  "damaged.mp4",
                  "counting.onnx",
                  0,
                  "",
                  {"\r49/50 : ", "1 frame(s) of the video could not be read", "!!! 完成 !!!\n"},
                  kBoth,
                  50},
        FaultCase{"NoFrameReadableLeavesNoVideo",
                  "unreadable.mp4",
                  "counting.onnx",
                  1,
                  "unreadable.mp4 could be read",
                  {},
                  {}},
        FaultCase{"SoundStartingLateKeepsItsDelay",
                  "late_sound.mp4",
                  "counting.onnx",
                  0,
                  "",
                  {"!!! 完成 !!!\n"},
                  kBoth,
                  50,
                  1.0},
        FaultCase{"SixteenChannelsConverted",
                  "channels16.mkv",
                  "counting.onnx",
                  0,
                  "",
                  {"!!! 完成 !!!\n"},
                  kBoth,
                  25,
                  0.0},
        FaultCase{"NineChannelsRefusedClearly",
                  "channels9.mkv",
                  "counting.onnx",
                  1,
                  "the AAC encoder cannot take its 9 channels",
                  {},
                  kVideoOnly,
                  25},
        FaultCase{"NamedPipeIsNotOpened",
                  "pipe.mp4",
                  "counting.onnx",
                  1,
                  "pipe.mp4: not a regular file",
                  {},
                  {}},
        FaultCase{"ColonsInRelativePathsAreFiles",
                  "@clip:plain.mp4",
                  "counting.onnx",
                  0,
                  "",
                  {"!!! 完成 !!!\n"},
                  kBoth,
                  10,
                  NAN,
                  "out:1"},
        FaultCase{
            "ModelGivingNaNEndsTheJobNamingIt",
            "plain.mp4",
            "non_finite.onnx",
            1,
            "model one (./weights/model0.onnx): it returned NaN or infinite values in its alpha",
            {},
            {}}),
    [](const auto& tested) { return std::string(tested.param.label); });

// The transparent videos keep all 16 channels too: PCM in the .mov, Opus (mapping family 255)
// in the .webm, whose planes past the eighth are read through extended_data.
TEST_F(ReliabilityJob, SixteenChannelsReachTheTransparentVideos) {
    use_model("counting.onnx");
    fs::create_directories(dir_.path() / "out");
    // Started directly because job() always passes 0 as the next to last argument, and this run
    // needs 2 there.
    const ProgramResult result =
        run_program({MATTING_TOOL_EXE, "--worker", "", clip("channels16.mkv").string(), "out", "0",
                     "0", "2", "0"},
                    dir_.path().string());
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* name : {"output(alpha).mov", "output(alpha).webm"}) {
        const ProgramResult probe = run_program({"ffprobe", "-v", "error", "-select_streams", "a",
                                                 "-show_entries", "stream=channels", "-of",
                                                 "csv=p=0", (dir_.path() / "out" / name).string()});
        // The probe prints one line for each sound stream, so the exact text also shows that there
        // is just one.
        EXPECT_EQ(probe.out, "16\n") << name << ": " << probe.err;
    }
}

TEST_F(ReliabilityJob, PreviewWithoutDisplaySaysSoInOneLine) {
    use_model("counting.onnx");
    fs::create_directories(dir_.path() / "out");
    // Qt picks its platform plugin from this variable; a name that matches none leaves the preview
    // without a display, even on a machine that has one.
    const ProgramResult result =
        job(clip("plain.mp4").string(), "out", true, {"QT_QPA_PLATFORM=no-such-platform"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");  // checked before the job starts
    EXPECT_NE(result.err.find("no display could be opened"), std::string::npos) << result.err;
    // Counts the whole error output, not just the worker's own part, so a line printed by a
    // library would fail the test too.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// A tiny file system of its own, mounted for as long as the object lives.
class TinyDisk {
  public:
    TinyDisk(const fs::path& at, size_t bytes) : at_(at) {
        fs::create_directories(at);
        const std::string options = "size=" + std::to_string(bytes);
        // Mounting can be refused, even to root in a container. The failure is kept for the test
        // to read, not thrown, so that it can skip and say why; errno is read before another call
        // can change it.
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~TinyDisk() {
        // MNT_DETACH takes the mount out of the tree even while something still uses it. The
        // folder must be free again before the fixture's ScratchDir removes it, and a disk local
        // to the test body is destroyed before the fixture.
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same place a second time.
    TinyDisk(const TinyDisk&) = delete;
    TinyDisk& operator=(const TinyDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

  private:
    fs::path at_;
    bool mounted_ = false;
    std::string why_;
};

struct DiskCase {
    const char* label;
    // Relative to a measured result, so the cases hold whatever size the encoder gives: below 1
    // the video itself does not fit, and between 1 and 2 it fits but a second copy of its pictures
    // does not.
    double room;                   // the disk's size in units of one job's video result
    std::string failing;           // the result named in the error
    bool video_replaced;           // whether output(video).mp4 holds the new result afterwards
    const char* size = "320x180";  // odd sizes are always encoded by FFmpeg's encoder directly
};
void PrintTo(const DiskCase& c, std::ostream* os) {
    *os << c.label;
}

class FullDisk : public ReliabilityJob, public ::testing::WithParamInterface<DiskCase> {};

// Runs the same job twice: first with room to spare, to learn the size of its video, then on a
// disk sized from that. Both runs must use the same clip, or the ratio means nothing.
TEST_P(FullDisk, LeavesTheEarlierResultsAndSaysTheDiskIsFull) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "NOT TESTED without root: a full disk is a small tmpfs, and mounting it "
                        "needs root";
    use_model("counting.onnx");
    // The clip lies outside the tiny disk, so it takes none of the room being tested.
    const std::string video =
        pattern_clip(dir_.path(), "busy.mp4", 40, 1, "aac", "mpeg4", GetParam().size).string();
    fs::create_directories(dir_.path() / "roomy");
    const ProgramResult roomy = job(video, "roomy");
    ASSERT_EQ(roomy.status, 0) << roomy.err;
    const auto one_result = fs::file_size(dir_.path() / "roomy" / "output(video).mp4");

    const fs::path out = dir_.path() / "tiny";
    // With a result of 100000 bytes, 0.5 gives a disk of 50000 bytes and 1.6 one of 160000.
    const TinyDisk disk(out,
                        static_cast<size_t>(GetParam().room * static_cast<double>(one_result)));
    if (!disk.mounted())
        GTEST_SKIP() << "NOT TESTED: running as root, but a small tmpfs could not be mounted "
                        "here: "
                     << disk.why();
    const std::string earlier = "an earlier good result";
    // Written after the mount, which would otherwise hide them. These few bytes also take room on
    // the disk.
    for (const std::string& name : kBoth) std::ofstream(out / name) << earlier;

    const ProgramResult result = job(video, "tiny");
    EXPECT_EQ(result.status, 1);
    // Compares everything from the error line to the end, so the path must appear as it was given,
    // relative, and nothing may follow.
    EXPECT_EQ(own_error(result.err), "matting_tool: cannot write tiny/" + GetParam().failing +
                                         ": no space left on device\n")
        << result.err;
    EXPECT_EQ(result.out.find("!!! 完成 !!!"), std::string::npos);
    // The video was finished and took its name before the sound step ran out of room, so the new
    // one, with all 40 pictures, is expected to stay.
    if (GetParam().video_replaced) {
        // The earlier copy with sound would belong to another job's video: it goes.
        EXPECT_EQ(directory_names(out), std::vector<std::string>{"output(video).mp4"});
        EXPECT_EQ(stream_facts(out / "output(video).mp4", "v").packets, 40);
    } else {
        // The new video never became whole, so both earlier files must still be there with their
        // old contents.
        EXPECT_EQ(directory_names(out), kBoth);  // and no hidden file
        EXPECT_EQ(read_all(out / "output(+audio).mp4"), earlier);
        EXPECT_EQ(read_all(out / "output(video).mp4"), earlier);
    }
}

// The odd size repeats the first case through the other encoding path, with a disk sized from its
// own roomy run.
INSTANTIATE_TEST_SUITE_P(
    Cases, FullDisk,
    ::testing::Values(DiskCase{"NoRoomForTheVideo", 0.5, "output(video).mp4", false},
                      DiskCase{"NoRoomForTheCopyWithSound", 1.6, "output(+audio).mp4", true},
                      DiskCase{"NoRoomForAnOddSizedVideo", 0.5, "output(video).mp4", false,
                               "321x181"}),
    [](const auto& tested) { return std::string(tested.param.label); });

}  // namespace

namespace {

TEST_F(ReliabilityJob, KilledDuringTheSoundStepLeavesTheEarlierPair) {
    use_model("counting.onnx");
    // Two minutes of sound to convert: the sound step outlasts the kill.
    const fs::path video = dir_.path() / "long_sound.mov";
    // Ten pictures are done quickly, while 120 seconds of PCM still have to be encoded, so nearly
    // all of the job's time falls in the sound step.
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc=s=160x90:r=25", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=44100:duration=120", "-frames:v", "10", "-c:v",
                "mpeg4", "-c:a", "pcm_s16le", video.string()});
    const fs::path out = dir_.path() / "out";
    fs::create_directories(out);
    const std::string earlier = "an earlier good result";
    for (const std::string& name : kBoth) std::ofstream(out / name) << earlier;

    // Started as a running child because the test has to act in the middle of the job, where
    // run_program would return only after its end.
    ChildProcess running(
        {MATTING_TOOL_EXE, "--worker", "", video.string(), "out", "0", "0", "0", "0"},
        dir_.path().string());
    // Waits for the heading of the sound step. A kill before it would leave the earlier files
    // alone too, but would prove nothing about this step.
    ASSERT_TRUE(running.read_until("2.压制视频"));
    running.kill_now();
    running.finish();
    // On a fast machine the job may finish first; the new pair is then rightly in place, so the
    // test skips instead of failing. The output is looked at only after finish().
    if (running.out().find("!!! 完成 !!!") != std::string::npos)
        GTEST_SKIP() << "the sound step ended before the kill";
    // Neither new file took a final name: the pair is renamed together, after the sound step.
    for (const std::string& name : kBoth) EXPECT_EQ(read_all(out / name), earlier) << name;
}

}  // namespace
