// `matting_tool cut` as safe as the window's jobs: no result replaced that another run put in
// place, none left that the report does not name, hidden parts cleaned up, signals and
// unwritable output handled.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/patience.h"
#include "video/sound_marks.h"
#include "video/test_media.h"

namespace {

// Processes waiting for the flock of the file with this inode, as the kernel lists them.
int lock_waiters(ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string tail = ":" + std::to_string(inode) + " ";
    int waiting = 0;
    for (std::string line; std::getline(locks, line);)
        if (line.find(" -> FLOCK ") != std::string::npos && line.find(tail) != std::string::npos)
            ++waiting;
    return waiting;
}

// The output folder's lock, held by the test: every run waits at its rename until released.
class HeldFolder {
  public:
    explicit HeldFolder(const fs::path& dir)
        : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        struct stat st {};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || ::flock(fd_, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + dir.string());
        inode_ = st.st_ino;
    }
    ~HeldFolder() { release(); }
    // True once that many processes wait for the lock; false if they never came.
    bool wait_for_waiters(int count) const {
        const auto give_up =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
        while (lock_waiters(inode_) < count)
            if (std::chrono::steady_clock::now() > give_up)
                return false;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
    ino_t inode_ = 0;
};

class CutSafety : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root() / "weights");
        fs::create_symlink(fs::path(TEST_MODELS_DIR) / "counting.onnx",
                           root() / "weights" / "model0.onnx");
        fs::create_symlink(fs::path(TEST_MODELS_DIR) / "single_image.onnx",
                           root() / "weights" / "model1.onnx");
    }
    const fs::path& root() const { return dir_.path(); }
    fs::path out() const { return root() / "out"; }
    fs::path picture(const fs::path& folder, const std::string& name, cv::Size size) const {
        fs::create_directories(root() / folder);
        cv::Mat half(size, CV_8UC3, cv::Scalar(0, 0, 0));
        half(cv::Rect(0, 0, size.width / 2, size.height)).setTo(cv::Scalar(0, 0, 255));
        const fs::path path = folder / name;
        cv::imwrite((root() / path).string(), half);
        return path;
    }
    fs::path clip(const fs::path& folder, const std::string& name, cv::Size size,
                  int frames = 4) const {
        fs::create_directories(root() / folder);
        make_clip(root() / folder, {name, size.width, size.height, "25", frames, "aac"});
        return folder / name;
    }
    std::vector<std::string> cut_command(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {MATTING_TOOL_EXE, "cut", "-j", "1"});
        return arguments;
    }
    ProgramResult cut(std::vector<std::string> arguments) const {
        return run_program(cut_command(std::move(arguments)), root().string());
    }
    // The size of a result: a picture's, or a video's first picture stream.
    cv::Size size_of(const std::string& name) const {
        const fs::path path = out() / name;
        if (path.extension() == ".png") return cv::imread(path.string()).size();
        const StreamFacts v = stream_facts(path, "v");
        return {v.width, v.height};
    }

    ScratchDir dir_;
};

}  // namespace

// Two runs into one folder, both past their check before either has a result, both held at the
// rename: without -f the later one fails and the earlier one's set stays whole; with -f the
// set is one run's.
TEST_F(CutSafety, TwoRunsHeldAtTheRenameNeverBothReportOneResult) {
    const cv::Size small(64, 48), large(96, 64);
    const struct {
        const char* label;
        bool video;
        std::string background;
        std::vector<std::string> results;
        bool overwrite;
    } cases[] = {
        {"picture", false, "green", {"x_green.png"}, false},
        {"video", true, "green", {"x_green.mp4"}, false},
        {"transparent videos", true, "alpha", {"x_alpha.mov", "x_alpha.webm"}, false},
        {"transparent videos with -f", true, "alpha", {"x_alpha.mov", "x_alpha.webm"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(out());
        fs::create_directories(out());
        const fs::path inputs[2] = {
            c.video ? clip("a", "x.mp4", small) : picture("a", "x.png", small),
            c.video ? clip("b", "x.mp4", large) : picture("b", "x.png", large)};
        HeldFolder held(out());
        std::vector<std::unique_ptr<ChildProcess>> runs;
        for (const fs::path& input : inputs) {
            std::vector<std::string> arguments = {"-b", c.background, "-o", "out", input.string()};
            if (c.overwrite) arguments.push_back("-f");
            runs.push_back(std::make_unique<ChildProcess>(cut_command(arguments), root().string()));
        }
        ASSERT_TRUE(held.wait_for_waiters(2));
        held.release();
        const int status[2] = {runs[0]->finish(), runs[1]->finish()};
        EXPECT_EQ(directory_names(out()), c.results);
        if (c.overwrite) {
            EXPECT_EQ(status[0], 0) << runs[0]->err();
            EXPECT_EQ(status[1], 0) << runs[1]->err();
            for (const std::string& name : c.results)
                EXPECT_EQ(size_of(name), size_of(c.results[0])) << name;
            continue;
        }
        ASSERT_EQ(status[0] + status[1], 1) << runs[0]->err() << runs[1]->err();
        const size_t winner = status[0] == 0 ? 0 : 1;
        EXPECT_EQ(runs[1 - winner]->err(),
                  "matting_tool cut: " + inputs[1 - winner].string() +
                      ": its result exists (--overwrite replaces it, --skip-existing leaves it): "
                      "out/" +
                      c.results[0] + "\n");
        for (const std::string& name : c.results)
            EXPECT_EQ(size_of(name), winner == 0 ? small : large) << name;
    }
}

// A transparent source beyond what the transparent videos take is refused before any file is
// made, as the window's job refuses it (an 8K source used to peak at 7 GB and fail at its end,
// leaving a .webm behind).
TEST_F(CutSafety, TooLargeForTheTransparentVideosIsRefusedUpFront) {
    const fs::path input = clip("in", "wide.mp4", {5200, 2880}, 1);
    const ProgramResult result = cut({"--json", "-q", "-b", "alpha", "-o", "out", input.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "matting_tool cut: in/wide.mp4: the transparent videos take at most 5120 x 2880 "
              "pixels (or as many in another shape); the input video is 5200 x 2880\n");
    EXPECT_NE(result.out.find("\"outputs\":[]"), std::string::npos) << result.out;
    EXPECT_TRUE(directory_names(out()).empty());
}

// Of the transparent pair, a file that cannot be put in place takes the other with it: what is
// in place is what the JSON line names.
TEST_F(CutSafety, NoResultStaysThatTheReportDoesNotName) {
    const fs::path input = clip("in", "x.mp4", {64, 48});
    fs::create_directories(out() / "x_alpha.webm" / "in the way");
    const ProgramResult result =
        cut({"--json", "-q", "-f", "-b", "alpha", "-o", "out", input.string()});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.out.find("\"outputs\":[]"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("x_alpha.webm"), std::string::npos) << result.err;
    EXPECT_EQ(directory_names(out()), std::vector<std::string>{"x_alpha.webm"});  // the folder
}

// A run starts by removing the hidden parts that killed runs left in its output folder, and
// nothing else.
TEST_F(CutSafety, LeftoversOfKilledRunsAreRemovedAtTheStart) {
    const fs::path input = picture("in", "p.png", {64, 48});
    fs::create_directories(out());
    const std::vector<std::string> kept = {".mine.part4194305.mp4", "notes.txt"};
    for (const std::string& name : {std::string(".v_alpha.part4194305-000000000001.mov"),
                                    std::string(".p_green.part4194305-7.png")})
        std::ofstream(out() / name) << "left by a killed run";
    for (const std::string& name : kept) std::ofstream(out() / name) << "the user's";
    const ProgramResult result = cut({"-q", "-o", "out", input.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(directory_names(out()),
              (std::vector<std::string>{".mine.part4194305.mp4", "notes.txt", "p_green.png"}));
}

// A closed terminal (SIGHUP) stops the run as Ctrl+C does: the unfinished video's hidden
// files are removed and the run says where it stopped.
TEST_F(CutSafety, HangUpStopsLikeCtrlCAndLeavesNoPart) {
    const fs::path video = clip("in", "long.mp4", {64, 48}, 700);
    for (const char* background : {"green", "alpha"}) {
        SCOPED_TRACE(background);
        fs::remove_all(out());
        ChildProcess running(cut_command({"-b", background, "-o", "out", video.string()}),
                             root().string());
        ASSERT_TRUE(running.read_until("frame 1/700"));
        running.send_signal(SIGHUP);
        EXPECT_EQ(running.finish(), 1) << running.err();
        EXPECT_TRUE(directory_names(out()).empty());
        EXPECT_NE(running.out().find("[1/1] in/long.mp4 stopped at frame "), std::string::npos)
            << running.out();
    }
}

// Standard output that takes nothing (a full disk, /dev/full) fails the run with one line,
// whether it was to hold the JSON lines or the summary; the results are still made.
TEST_F(CutSafety, UnwritableStandardOutputFailsTheRunWithOneLine) {
    const fs::path input = picture("in", "p.png", {64, 48});
    const struct {
        const char* label;
        std::vector<std::string> options;
    } cases[] = {
        {"JSON lines", {"--json", "-q"}},
        {"progress and summary", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(out());
        std::vector<std::string> command = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
        for (const std::string& a : cut_command(c.options)) command.push_back(a);
        for (const char* a : {"-o", "out"}) command.push_back(a);
        command.push_back(input.string());
        const ProgramResult result = run_program(command, root().string());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err,
                  "matting_tool cut: cannot write to standard output: no space left on device\n");
        EXPECT_EQ(directory_names(out()), std::vector<std::string>{"p_green.png"});
    }
}

// The frames the source could not give and the sound packets left out are counted in the
// input's line and its JSON object, as the window's job counts them; a clean variable rate
// with B-frames repairs nothing.
TEST_F(CutSafety, RepairsAreCountedInTheLineAndTheJson) {
    fs::create_directories(root() / "in");
    // Pictures lasting 1/30 s and 1/20 s in turn, stored out of order (B-frames).
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=60", "-frames:v", "40", "-vf",
                "settb=1/90000,setpts='(floor(N/2)*(1/30+1/20)+mod(N,2)/30)/TB'", "-fps_mode",
                "passthrough", "-c:v", "libx264", "-bf", "3", "-pix_fmt", "yuv420p",
                "-video_track_timescale", "90000", (root() / "in" / "vfr.mp4").string()});
    // Picture 20's packet and sound packets 40 to 49 overwritten: they cannot be decoded.
    const fs::path whole =
        recording(root() / "in", "whole.mp4", {"-c:v", "libx264", "-c:a", "aac"});
    std::string bytes = read_all(whole);
    const auto damage = [&bytes](std::pair<size_t, size_t> place) {
        bytes.replace(place.first, place.second, place.second, '\xff');
    };
    damage(packet_places(whole, "v").at(20));
    for (size_t k = 40; k < 50; ++k) damage(packet_places(whole, "a").at(k));
    write_all(root() / "in" / "damaged.mp4", bytes);
    const struct {
        const char* input;
        int filled, dropped;
        std::string line_end;
    } cases[] = {
        {"in/vfr.mp4", 0, 0, "done: out/vfr_green.mp4\n"},
        {"in/damaged.mp4", 1, 10,
         "done: out/damaged_green.mp4 · 1 frame(s) filled where the source gave no picture · 10 "
         "sound packet(s) left out as damaged\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const ProgramResult result = cut({"--json", "-o", "out", c.input});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find(c.line_end), std::string::npos) << result.err;
        EXPECT_NE(result.out.find(",\"filled_frames\":" + std::to_string(c.filled) +
                                  ",\"dropped_sound_packets\":" + std::to_string(c.dropped) + ","),
                  std::string::npos)
            << result.out;
    }
}

// Run again into its own input folder, a run passes over the results it made there (marked
// when written) with one line each, instead of matting them again.
TEST_F(CutSafety, OwnResultsInAnInputFolderArePassedOver) {
    clip("in", "v.mp4", {64, 48});
    picture("in", "p.png", {64, 48});
    const ProgramResult first = cut({"-q", "-o", "in", "in"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::vector<std::string> after_first = directory_names(root() / "in");
    EXPECT_EQ(after_first,
              (std::vector<std::string>{"p.png", "p_green.png", "v.mp4", "v_green.mp4"}));
    const ProgramResult again = cut({"-f", "-o", "in", "in"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(directory_names(root() / "in"), after_first);
    EXPECT_NE(again.out.find("in/p_green.png is a result of an earlier run: it is not matted "
                             "again\nin/v_green.mp4 is a result of an earlier run: it is not "
                             "matted again\n"),
              std::string::npos)
        << again.out;
    EXPECT_NE(again.out.find("2 of 2 input(s) gave their results"), std::string::npos);
    // The transparent videos are marked too.
    const ProgramResult alpha = cut({"-q", "-b", "alpha", "-o", "in", "in/v.mp4"});
    ASSERT_EQ(alpha.status, 0) << alpha.err;
    const ProgramResult over = cut({"-s", "-b", "alpha", "-o", "in", "in"});
    EXPECT_NE(over.out.find("in/v_alpha.mov is a result of an earlier run"), std::string::npos)
        << over.out;
    EXPECT_NE(over.out.find("in/v_alpha.webm is a result of an earlier run"), std::string::npos);
}
