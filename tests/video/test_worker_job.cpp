// Whole video jobs run by the program itself, started as a worker from its command line.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fstream>
#include <memory>
#include <regex>

#include "support/child_process.h"
#include "video/test_media.h"

namespace {

// Runs the built executable with `--worker` and its job values in a scratch working directory,
// then judges the run from outside by exit status, console text, standard error and the files in
// out/. Frame times differ between runs, so masked() reduces them to a marker and frames_text()
// builds the matching expected text. The source clips are made once per suite and only read by the
// jobs, while each test has its own working directory. The parameterized fixtures add fault cases
// and preview cases to the same setup, and two further tests cover a killed job and two jobs
// sharing one output folder.
const std::string kStart = "---------- 1.开始处理... ----------\n";
const std::string kAudioStep = "---------- 2.压制视频... ----------\n";
const std::string kDone = "!!! 完成 !!!\n";
const std::string kNoSound = "源视频没有声音, output(+audio).mp4 只有画面\n";
// Compared whole with directory_names(), so the order counts ('+' sorts before 'v') and an extra
// file fails the test as surely as a missing one.
const std::vector<std::string> kBothResults = {"output(+audio).mp4", "output(video).mp4"};

// The console text with every model time replaced by <t>; each time must have the printed form.
std::string masked(const std::string& out) {
    // The time is caught as any run of non-blanks and checked separately, so a badly printed time
    // is reported by itself instead of slipping through unmasked. "\r3/24 : 35.1 ms" becomes
    // "\r3/24 : <t> ms".
    static const std::regex progress(R"((\r\d+/\d+ : )(\S+)( ms))");
    // Accepts 35.1 or 4e-05, but not a bare 35.
    static const std::regex time_form(R"(\d+\.\d+|\de-05)");
    std::string result;
    auto it = std::sregex_iterator(out.begin(), out.end(), progress);
    // Offset of the first character of out not yet in result. Text between two matches is copied
    // as it stands, so stray output still breaks the comparison.
    size_t copied = 0;
    for (; it != std::sregex_iterator(); ++it) {
        EXPECT_TRUE(std::regex_match((*it)[2].str(), time_form)) << (*it)[2].str();
        result += out.substr(copied, static_cast<size_t>(it->position()) - copied) +
                  (*it)[1].str() + "<t>" + (*it)[3].str();
        copied = static_cast<size_t>(it->position() + it->length());
    }
    // The rest after the last time; with no match at all this is the whole text.
    return result + out.substr(copied);
}

// Built in the form masked() returns: frames_text(2, 24) gives "\r1/24 : <t> ms\r2/24 : <t> ms".
// There is no line end, which is why callers append "skip!\n" directly.
std::string frames_text(int frames, int reported) {
    std::string text;
    for (int k = 1; k <= frames; ++k)
        text += "\r" + std::to_string(k) + "/" + std::to_string(reported) + " : <t> ms";
    return text;
}

// A working directory like the program's own folder, with the counting model as model one.
class WorkerJob : public ::testing::Test {
  protected:
    // GoogleTest calls this once per suite, so the derived fixtures JobFaults and Preview each
    // make their own set of clips in the shared static clips_.
    static void SetUpTestSuite() {
        clips_ = std::make_unique<ScratchDir>();
        const fs::path& dir = clips_->path();
        make_clip(dir, {"sound.mp4", 642, 360, "30000/1001", 24, "aac"});
        make_clip(dir, {"portrait.mp4", 360, 640, "30000/1001", 20});
        const fs::path flac = make_clip(dir, {"flac.mkv", 160, 90, "25", 10, "flac"});
        std::ifstream in(flac, std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        // The replacement has the same six bytes of length, so sizes and offsets stored in the
        // container stay true and only the codec name changes. If the name were absent, find()
        // would give npos and replace() would throw.
        bytes.replace(bytes.find("A_FLAC"), 6, "A_FLAX");  // a sound codec nobody can decode
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a test opens it.
        std::ofstream(dir / "unknown_sound.mkv", std::ios::binary) << bytes;
    }
    static void TearDownTestSuite() { clips_.reset(); }

    void SetUp() override {
        fs::create_directories(dir_.path() / "weights");
        // Only a link is placed here, so the fault case that removes model0.onnx leaves the shared
        // test model alone.
        fs::create_symlink(fs::path(TEST_MODELS_DIR) / "counting.onnx",
                           dir_.path() / "weights" / "model0.onnx");
        fs::create_directories(out());
    }

    static fs::path clip(const std::string& name) { return clips_->path() / name; }
    fs::path out() const { return dir_.path() / "out"; }

    static std::vector<std::string> worker(const std::vector<std::string>& job) {
        std::vector<std::string> argv = {MATTING_TOOL_EXE, "--worker"};
        argv.insert(argv.end(), job.begin(), job.end());
        return argv;
    }
    // A video job; inputdir names nothing and model says model two: both must be ignored.
    static std::vector<std::string> video_job(const fs::path& video, const fs::path& output,
                                              bool show = false, int color = 0) {
        return worker({"no/such/images", video.string(), output.string(), show ? "1" : "0", "0",
                       std::to_string(color), "1"});
    }
    // The job runs inside dir_, so a relative "out" and the weights folder resolve there and not
    // where the tests were started.
    ProgramResult run(const std::vector<std::string>& argv,
                      const std::vector<std::string>& env = {}) {
        return run_program(argv, dir_.path().string(), env);
    }

    static std::unique_ptr<ScratchDir> clips_;
    // Not static: GoogleTest builds a new fixture object for each test, so no test sees another's
    // output.
    ScratchDir dir_;
};

std::unique_ptr<ScratchDir> WorkerJob::clips_;

}  // namespace

TEST_F(WorkerJob, RunsTheWholeVideoJob) {
    // Both final names are already taken by plain text, so the stream checks below pass only if
    // the job really replaces them.
    for (const std::string& name : kBothResults)
        std::ofstream(out() / name) << "left by an earlier run";
    const ProgramResult job = run(video_job(clip("sound.mp4"), "out"));
    ASSERT_EQ(job.status, 0) << job.err;
    EXPECT_EQ(masked(job.out), kStart + frames_text(24, 24) + "skip!\n" + kAudioStep + kDone);
    EXPECT_EQ(job.err, "");  // library warnings are silenced
    ASSERT_EQ(directory_names(out()), kBothResults);

    const StreamFacts video = stream_facts(out() / "output(video).mp4", "v");
    EXPECT_EQ(video.codec, "mpeg4");
    EXPECT_EQ(video.packets, 24);
    EXPECT_EQ(video.width, 642);
    EXPECT_EQ(video.height, 360);
    // OpenCV's writer keeps the rate to within 0.001 frames per second: 2997/100 here.
    EXPECT_NEAR(video.rate, 30000.0 / 1001.0, 0.001);
    EXPECT_FALSE(stream_facts(out() / "output(video).mp4", "a").present);

    const StreamFacts sound = stream_facts(out() / "output(+audio).mp4", "a");
    ASSERT_TRUE(sound.present);
    EXPECT_NEAR(sound.duration, stream_facts(clip("sound.mp4"), "a").duration, 0.05);
    // Equal packets show that the pictures are copied into the file with sound and not encoded a
    // second time.
    EXPECT_EQ(packet_digests(out() / "output(+audio).mp4", "v"),
              packet_digests(out() / "output(video).mp4", "v"));
}

TEST_F(WorkerJob, SourceWithoutSoundStillGivesBothFilesAndSaysSo) {
    const ProgramResult job = run(video_job(clip("portrait.mp4"), out() / ""));  // trailing slash
    ASSERT_EQ(job.status, 0) << job.err;
    EXPECT_EQ(masked(job.out),
              kStart + frames_text(20, 20) + "skip!\n" + kAudioStep + kNoSound + kDone);
    ASSERT_EQ(directory_names(out()), kBothResults);
    // Width and height are checked apart, so a swap of the two would show on this upright clip.
    const StreamFacts video = stream_facts(out() / "output(+audio).mp4", "v");
    EXPECT_EQ(video.width, 360);
    EXPECT_EQ(video.height, 640);
    EXPECT_FALSE(stream_facts(out() / "output(+audio).mp4", "a").present);
}

struct FaultCase {
    // Also the end of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* label;
    std::vector<std::string> job;  // "@" stands for the clips folder
    // In the cases below, 2 goes with a refusal before anything is printed and 1 with a job that
    // had already printed its banner.
    int status;
    std::string named;              // what standard error must mention
    std::string out_text;           // the whole console output, or its end after "…"
    std::vector<std::string> left;  // what the output folder holds afterwards
    bool with_model = true;
};
// GoogleTest finds this overload by argument type and prints the label in its reports instead of
// the raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.label;
}

class JobFaults : public WorkerJob, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(JobFaults, EndTheJobWithAClearErrorAndNoHalfFile) {
    if (!GetParam().with_model) fs::remove(dir_.path() / "weights" / "model0.onnx");
    // A copy, since the parameter is const. "@sound.mp4" turns into the full path of that clip;
    // empty and plain values go through unchanged.
    std::vector<std::string> job = GetParam().job;
    for (std::string& value : job)
        if (!value.empty() && value[0] == '@') value = (clips_->path() / value.substr(1)).string();
    const ProgramResult result = run(worker(job));
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_NE(result.err.find(GetParam().named), std::string::npos) << result.err;
    // One line end means one message: any library chatter beside it fails the case.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    const std::string& expected = GetParam().out_text;
    if (expected.rfind("…", 0) == 0) {
        // The mark takes several bytes in UTF-8, so its length is measured and not taken as 1.
        const std::string tail = expected.substr(std::string("…").size());
        // The size is compared first because the unsigned subtraction after it would wrap on a
        // shorter output.
        EXPECT_TRUE(result.out.size() >= tail.size() &&
                    result.out.compare(result.out.size() - tail.size(), tail.size(), tail) == 0)
            << result.out;
    } else {
        EXPECT_EQ(result.out, expected);
    }
    // Names starting with a dot are listed too, as the killed-job test relies on, so a forgotten
    // hidden part fails here.
    EXPECT_EQ(directory_names(out()), GetParam().left);
}

// The values are INPUTDIR, INPUTVIDEO, OUTPUTDIR, SHOW, MODE, COLOR and MODEL, in that order. The
// sound case gives only the end of the output because its frame lines hold times that are not
// masked here.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobFaults,
    ::testing::Values(
        FaultCase{"InputCannotBeOpened",
                  {"", "no such.mp4", "out", "0", "0", "0", "0"},
                  1,
                  "no such.mp4",
                  kStart,
                  {}},
        FaultCase{"OutputFolderMissing",
                  {"", "@sound.mp4", "out/none", "0", "0", "0", "0"},
                  2,
                  "out/none does not exist",
                  "",
                  {}},
        FaultCase{"SoundCannotBeDecoded",
                  {"", "@unknown_sound.mkv", "out", "0", "0", "0", "0"},
                  1,
                  "unknown_sound.mkv",
                  "…skip!\n" + kAudioStep,
                  {"output(video).mp4"}},
        FaultCase{"ModelMissing",
                  {"", "@sound.mp4", "out", "0", "0", "0", "0"},
                  1,
                  "model0.onnx",
                  kStart,
                  {},
                  false},
        FaultCase{"ShowNotAFlag",
                  {"", "@sound.mp4", "out", "yes", "0", "0", "0"},
                  2,
                  "show 'yes'",
                  "",
                  {}},
        FaultCase{"ColorNotANumber",
                  {"", "@sound.mp4", "out", "0", "0", "green", "0"},
                  2,
                  "color 'green'",
                  "",
                  {}},
        FaultCase{"JobIncomplete", {"", "@sound.mp4", "out", "0", "0", "0"}, 2, "got 6", "", {}}),
    [](const auto& tested) { return std::string(tested.param.label); });

TEST_F(WorkerJob, KilledJobLeavesNoFileUnderAFinalName) {
    // A page of room holds the worker within two pages of progress (a few hundred frames) of
    // the third frame, so the kill comes part-way however fast it runs.
    const fs::path long_clip = make_clip(dir_.path(), {"long.mp4", 160, 90, "25", 1000});
    ChildProcess job(video_job(long_clip, "out"), dir_.path().string(), {}, 4096);
    // Must hold before the kill: a worker stopped before its first frames would prove nothing
    // about half-written files.
    ASSERT_TRUE(job.read_until("\r3/"));
    job.kill_now();
    job.finish();
    for (const std::string& name : directory_names(out())) EXPECT_EQ(name[0], '.') << name;
    // Without this the loop above would pass on an empty folder.
    EXPECT_FALSE(directory_names(out()).empty());  // the half-written video under its hidden name
}

TEST_F(WorkerJob, TwoJobsOnTheSameFolderBothLeaveWholeFiles) {
    // Both processes exist before either is waited for, so their runs can overlap. Either one's
    // files may end up under the final names; the checks ask only that they are whole.
    ChildProcess first(video_job(clip("sound.mp4"), "out"), dir_.path().string());
    ChildProcess second(video_job(clip("sound.mp4"), "out", false, 1), dir_.path().string());
    EXPECT_EQ(first.finish(), 0) << first.err();
    EXPECT_EQ(second.finish(), 0) << second.err();
    ASSERT_EQ(directory_names(out()), kBothResults);
    EXPECT_EQ(stream_facts(out() / "output(video).mp4", "v").packets, 24);
    EXPECT_EQ(stream_facts(out() / "output(+audio).mp4", "v").packets, 24);
    EXPECT_TRUE(stream_facts(out() / "output(+audio).mp4", "a").present);
}

struct PreviewCase {
    const char* label;
    bool show;
    std::string platform;
    bool under_xvfb;
    bool finishes;
};
void PrintTo(const PreviewCase& c, std::ostream* os) {
    *os << c.label;
}

class Preview : public WorkerJob, public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(Preview, RunsToTheEndOnAVirtualDisplayAndOpensNoWindowWhenOff) {
    std::vector<std::string> argv = video_job(clip("portrait.mp4"), "out", GetParam().show);
    if (GetParam().under_xvfb) {
        // `command` is built into the shell, hence sh -c. A machine without xvfb-run skips the
        // case.
        if (run_program({"sh", "-c", "command -v xvfb-run"}).status != 0)
            GTEST_SKIP() << "no xvfb-run";
        // Goes in front, so xvfb-run becomes the program and the worker's line its arguments; -a
        // picks a free display number.
        argv.insert(argv.begin(), {"xvfb-run", "-a"});
    }
    std::vector<std::string> env = {"QT_QPA_PLATFORM=" + GetParam().platform};
    // Mesa's GLX driver, unloaded at exit, leaves a leak whose stack the sanitizer's fast
    // unwinder cuts short of the library that the leak suppressions name.
    if (const char* asan = std::getenv("ASAN_OPTIONS"); asan != nullptr && GetParam().under_xvfb)
        env.push_back(std::string("ASAN_OPTIONS=") + asan + ":fast_unwind_on_malloc=0");
    const ProgramResult job = run(argv, env);
    if (GetParam().finishes) {
        EXPECT_EQ(job.status, 0) << job.err;
        EXPECT_EQ(masked(job.out),
                  kStart + frames_text(20, 20) + "skip!\n" + kAudioStep + kNoSound + kDone);
        EXPECT_EQ(job.err, "");  // the window toolkit's warnings are silenced too
    } else {
        // Only failure is asked for, as the window toolkit decides how the process ends.
        EXPECT_NE(job.status, 0);
    }
}

// The last two cases share a platform that does not exist and differ only in show, so their
// different endings come from the preview alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, Preview,
    ::testing::Values(PreviewCase{"ShownOffscreen", true, "offscreen", false, true},
                      PreviewCase{"ShownOnXvfb", true, "xcb", true, true},
                      // a window would need the window system, which cannot start here
                      PreviewCase{"OffNeedsNoWindowSystem", false, "no-such-platform", false, true},
                      PreviewCase{"OnNeedsTheWindowSystem", true, "no-such-platform", false,
                                  false}),
    [](const auto& tested) { return std::string(tested.param.label); });

TEST_F(WorkerJob, HelpDescribesTheJobLine) {
    const ProgramResult help = run(worker({"--help"}));
    EXPECT_EQ(help.status, 0);
    for (const char* word :
         {"--worker", "INPUTDIR", "INPUTVIDEO", "OUTPUTDIR", "SHOW", "MODE", "COLOR", "MODEL"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
}
