// Video jobs with the alpha code run by the program itself, started as a worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "common/pending_output.h"

#include "support/child_process.h"
#include "video/test_media.h"

using inference_onnx_static::FolderLock;

namespace {

const std::string kStart = "---------- 1.开始处理... ----------\n";
const std::string kAudioStep = "---------- 2.压制视频... ----------\n";
const std::string kNoSound = "源视频没有声音, output(+audio).mp4 只有画面\n";
const std::string kMovDone = "已生成透明视频 output(alpha).mov\n";
const std::string kWebmDone = "已生成透明视频 output(alpha).webm\n";
const std::string kDone = "!!! 完成 !!!\n";

// The text after the last frame's progress.
std::string after_frames(const std::string& out) {
    const size_t skip = out.find("skip!\n");
    return skip == std::string::npos ? out : out.substr(skip);
}

// A program folder with the counting model as model one, and a folder for the results.
class AlphaWorker : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_.path() / "weights");
        fs::create_symlink(fs::path(TEST_MODELS_DIR) / "counting.onnx",
                           dir_.path() / "weights" / "model0.onnx");
        fs::create_directories(out());
    }
    fs::path out() const { return dir_.path() / "out"; }
    std::vector<std::string> job(const fs::path& clip) const {
        return {MATTING_TOOL_EXE, "--worker", "", clip.string(), "out", "0", "0", "2", "0"};
    }

    ScratchDir dir_;
};

}  // namespace

TEST_F(AlphaWorker, PrintsOneLineForEachTransparentVideoBeforeTheEnd) {
    const struct {
        const char* name;
        const char* audio;
        std::string tail;
    } cases[] = {
        {"sound.mp4", "aac", "skip!\n" + kAudioStep + kMovDone + kWebmDone + kDone},
        {"mute.mp4", "", "skip!\n" + kAudioStep + kNoSound + kMovDone + kWebmDone + kDone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out());
        fs::create_directories(out());
        const fs::path clip = make_clip(dir_.path(), {c.name, 642, 360, "30000/1001", 12, c.audio});
        const ProgramResult result = run_program(job(clip), dir_.path().string());
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out.rfind(kStart, 0), 0u) << result.out;
        EXPECT_EQ(after_frames(result.out), c.tail);
        EXPECT_EQ(result.err, "");  // the encoders print nothing of their own
        EXPECT_EQ(directory_names(out()),
                  (std::vector<std::string>{"output(+audio).mp4", "output(alpha).mov",
                                            "output(alpha).webm", "output(video).mp4"}));
    }
}

TEST_F(AlphaWorker, KilledJobLeavesNoTransparentVideoUnderItsFinalName) {
    // A page of room holds the worker within two pages of progress (a few hundred frames) of
    // the fifth frame, so the kill comes part-way however fast it runs.
    const fs::path clip = make_clip(dir_.path(), {"long.mp4", 320, 180, "25", 700, "aac"});
    ChildProcess running(job(clip), dir_.path().string(), {}, 4096);
    ASSERT_TRUE(running.read_until("\r5/"));
    running.kill_now();
    running.finish();
    const std::vector<std::string> names = directory_names(out());
    for (const std::string& name : names) EXPECT_EQ(name[0], '.') << name;
    // Both were being written, under hidden names: the job's own, or with several cores its
    // segments' (kept for a resume, or under way).
    for (const char* extension : {".mov", ".webm"}) {
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [extension](const std::string& n) {
            const std::string ext(extension);
            const bool hidden_part = n.rfind(".output(alpha).part", 0) == 0 ||
                                     n.rfind(".output(video).mp4.segment-", 0) == 0 ||
                                     n.rfind("..output(video).mp4.segment-", 0) == 0;
            return hidden_part && n.size() > ext.size() &&
                   n.compare(n.size() - ext.size(), ext.size(), ext) == 0;
        })) << extension;
    }
}

TEST_F(AlphaWorker, FileThatCannotBeWrittenIsAClearErrorAndTheOtherResultsStay) {
    const fs::path clip = make_clip(dir_.path(), {"sound.mp4", 642, 360, "30000/1001", 24, "aac"});
    // Files may grow to 200 KB (400 blocks of 512 bytes), as on a nearly full disk: the ProRes
    // file needs about 470 KB, the others less than 60. Writes past it fail, the program goes on.
    std::vector<std::string> argv = {"sh", "-c", "trap '' XFSZ; ulimit -f 400; exec \"$@\"", "sh"};
    const std::vector<std::string> worker = job(clip);
    argv.insert(argv.end(), worker.begin(), worker.end());
    // An earlier job's set: none of its names may stay beside this job's files.
    for (const char* name :
         {"output(+audio).mp4", "output(alpha).mov", "output(alpha).webm", "output(video).mp4"})
        std::ofstream(out() / name) << "earlier";
    const ProgramResult result = run_program(argv, dir_.path().string());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("output(alpha).mov"), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(after_frames(result.out), "skip!\n" + kAudioStep + kWebmDone);
    EXPECT_EQ(directory_names(out()),
              (std::vector<std::string>{"output(+audio).mp4", "output(alpha).webm",
                                        "output(video).mp4"}));
    EXPECT_EQ(stream_facts(out() / "output(+audio).mp4", "v").packets, 24);
    EXPECT_EQ(stream_facts(out() / "output(alpha).webm", "v").packets, 24);
}

namespace {

// True once the process waits in /proc/locks for a lock another holds ("->" marks a waiter).
bool waits_for_a_lock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string id = " " + std::to_string(pid) + " ";
    while (std::getline(locks, line))
        if (line.find("->") != std::string::npos && line.find(id) != std::string::npos) return true;
    return false;
}

// True once the process has ended (a zombie until it is reaped) or is gone.
bool has_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t paren = text.rfind(')');
    return paren == std::string::npos || text.substr(paren + 2, 1) == "Z";
}

}  // namespace

TEST_F(AlphaWorker, TheSetIsRenamedWholeUnderTheFolderLock) {
    const fs::path clip = make_clip(dir_.path(), {"sound.mp4", 320, 180, "25", 6, "aac"});
    std::optional<FolderLock> other_job(std::in_place, out().string());
    ChildProcess running(job(clip), dir_.path().string());
    // However fast the job, it renames nothing while another job holds the folder.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!waits_for_a_lock(running.pid()) && !has_ended(running.pid()) &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(waits_for_a_lock(running.pid()));
    for (const std::string& name : directory_names(out())) EXPECT_EQ(name[0], '.') << name;
    other_job.reset();
    EXPECT_EQ(running.finish(), 0) << running.err();
    EXPECT_EQ(directory_names(out()),
              (std::vector<std::string>{"output(+audio).mp4", "output(alpha).mov",
                                        "output(alpha).webm", "output(video).mp4"}));
}
