// A link planted under a hidden name a job is about to use is never written through: each job
// kind, with every result it writes, run with a suffix source that first offers the planted
// names.
#include <gtest/gtest.h>
#include <unistd.h>
#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <functional>
#include <memory>

#include "common/pending_output.h"
#include "image/image_job.h"
#include "video/test_media.h"
#include "video/video_job.h"

using namespace inference_onnx_static;

namespace {

const std::string kModels = TEST_MODELS_DIR;
const std::string kPlanted = "000000000001";

// A missing file reads as empty, which fails the comparison with the planted text.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every other suffix is the planted one, so every hidden file's first try meets a link.
struct PlantedFirst {
    PlantedFirst() {
        // The count is shared, so copies of the callable carry on one sequence instead of each
        // starting at 0.
        auto calls = std::make_shared<unsigned>(0);
        set_suffix_source([calls] {
            const unsigned n = (*calls)++;
            // Calls 0, 2, 4 return the planted suffix; calls 1 and 3 return 100000000001 and
            // 100000000003, also twelve digits but new each time, so a retry finds a free name.
            return n % 2 == 0 ? kPlanted : std::to_string(100000000000u + n);
        });
    }
    // Removes the source at the end of the scope, so later tests in the process do not get it.
    ~PlantedFirst() { set_suffix_source({}); }
};

struct JobCase {
    const char* label;
    std::function<void(const fs::path& dir, const fs::path& out)> run;
    // Must name every file the job leaves in the output folder, because the test compares the
    // whole listing.
    std::vector<std::string> results;
};
void PrintTo(const JobCase& c, std::ostream* os) {
    *os << c.label;
}

void image_job(const fs::path& dir, const fs::path& out, int color) {
    const fs::path in = dir / "in";
    fs::create_directories(in);
    cv::Mat picture(48, 64, CV_8UC3, cv::Scalar(40, 90, 0));
    // Only the red channel differs between the halves, 0 on the left and 255 on the right.
    picture.colRange(32, 64).setTo(cv::Scalar(40, 90, 255));
    cv::imwrite((in / "p.png").string(), picture);
    cv::imwrite((in / "q.jpg").string(), picture);
    // Keeps the job's printed text out of the test log. GoogleTest allows one capture at a time,
    // so each has to be ended before the next begins.
    testing::internal::CaptureStdout();
    infer_rvm_frame(kModels + "/counting.onnx", kModels + "/single_image.onnx", in.string(),
                    out.string(), false, color, 0);
    testing::internal::GetCapturedStdout();
}

void video_job(const fs::path& dir, const fs::path& out, int color) {
    // Four frames at 10 a second, with sound, since the expected results include one with audio.
    const fs::path clip = make_clip(dir, {"clip.mp4", 64, 48, "10", 4, "aac"});
    testing::internal::CaptureStdout();
    infer_rvm_video(kModels + "/counting.onnx", clip.string(), out.string(), false, color);
    testing::internal::GetCapturedStdout();
}

// The color argument decides the set of results: with 0, q.jpg gives q_out.jpg, with 2 it gives
// q_out.png, and the video job adds two alpha files.
const JobCase kJobs[] = {
    {"ImageComposites",
     [](const fs::path& d, const fs::path& o) { image_job(d, o, 0); },
     {"p_out.png", "q_out.jpg"}},
    {"ImageAlphaPngs",
     [](const fs::path& d, const fs::path& o) { image_job(d, o, 2); },
     {"p_out.png", "q_out.png"}},
    {"VideoMp4Pair",
     [](const fs::path& d, const fs::path& o) { video_job(d, o, 0); },
     {"output(+audio).mp4", "output(video).mp4"}},
    {"VideoTransparent",
     [](const fs::path& d, const fs::path& o) { video_job(d, o, 2); },
     {"output(+audio).mp4", "output(alpha).mov", "output(alpha).webm", "output(video).mp4"}},
};

class PlantedLinks : public ::testing::TestWithParam<JobCase> {};

}  // namespace

TEST_P(PlantedLinks, TheTargetsStayUnchangedAndEveryResultIsWritten) {
    ScratchDir dir;
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    // The hidden names contain the process id. The job runs in this same process, so the names
    // predicted here are the ones it will try.
    const long pid = static_cast<long>(::getpid());
    std::vector<std::string> expected = GetParam().results;
    std::vector<fs::path> targets;
    for (const std::string& name : GetParam().results) {
        const fs::path target = dir.path() / ("victim_" + name);
        // Each target's text includes its own name, so a write to any of them shows.
        std::ofstream(target) << "precious " << name;
        targets.push_back(target);
        const std::string hidden = temporary_name_for((out / name).string(), pid, kPlanted);
        fs::create_symlink(target, hidden);
        // The link itself should survive the job, so its name belongs in the expected listing.
        expected.push_back(fs::path(hidden).filename().string());
    }
    {
        const PlantedFirst planted;
        GetParam().run(dir.path(), out);
    }
    for (size_t i = 0; i < targets.size(); ++i)
        EXPECT_EQ(read_all(targets[i]), "precious " + GetParam().results[i]) << targets[i];
    // directory_names returns a sorted list with hidden names included, so this one is put in the
    // same order.
    std::sort(expected.begin(), expected.end());
    // The results in place, the links left as they were, no hidden part of this job left over.
    EXPECT_EQ(directory_names(out), expected);
    for (const std::string& name : GetParam().results) {
        // A link renamed into place would have the right name too, so the result must be checked
        // to be a file of its own.
        EXPECT_FALSE(fs::is_symlink(out / name)) << name;
        EXPECT_GT(fs::file_size(out / name), 0u) << name;
    }
}

// The label becomes part of the test name, so it must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Jobs, PlantedLinks, ::testing::ValuesIn(kJobs),
                         [](const auto& tested) { return std::string(tested.param.label); });
