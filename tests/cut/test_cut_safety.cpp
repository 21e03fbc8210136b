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
