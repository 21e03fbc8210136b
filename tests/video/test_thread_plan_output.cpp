// The files a job writes whatever its thread plan: the job run on one core and on up to eight
// (model threads, encoder thread and OpenCV's pool all differ; from 8 cores the heavy model's
// session is opened again with spinning workers after its first frames). The pictures are the
// same bytes; the video encoders split their work by the plan's threads, so their bytes may
// change with the count but not from one run to the next, and their pictures decode alike.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <opencv2/core.hpp>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/thread_plan.h"
#include "image/image_job.h"
#include "support/child_process.h"
#include "support/on_cores.h"
#include "video/alpha_media.h"
#include "video/test_media.h"
#include "video/video_job.h"

using namespace inference_onnx_static;

namespace {

const std::string kModels = TEST_MODELS_DIR;

std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Moving, detailed pictures with sound: frames differ, so a picture encoded out of turn, or
// coded far more coarsely on more threads, shows.
fs::path moving_clip(const fs::path& dir) {
    const fs::path path = dir / "moving.mp4";
    const ProgramResult made =
        run_program({"ffmpeg",    "-v",         "error",     "-y",
                     "-f",        "lavfi",      "-i",        "testsrc2=s=960x540:r=25",
                     "-f",        "lavfi",      "-i",        "sine=frequency=440:sample_rate=44100",
                     "-frames:v", "10",         "-shortest", "-c:v",
                     "mpeg4",     "-q:v",       "2",         "-c:a",
                     "aac",       path.string()});
    if (made.status != 0) throw std::runtime_error("ffmpeg failed: " + made.err);
    return path;
}

int wider_cores() {
    return std::min(test_support::cores_here(), 8);
}

void video_job_on(int cores, const fs::path& clip, const fs::path& out, int color) {
    fs::create_directories(out);
    testing::internal::CaptureStdout();
    test_support::on_cores(cores, [&] {
        infer_rvm_video(kModels + "/heavy.onnx", clip.string(), out.string(), false, color);
    });
    testing::internal::GetCapturedStdout();
}

void image_job_on(int cores, const fs::path& pictures, const fs::path& out, int color, int model) {
    fs::create_directories(out);
    testing::internal::CaptureStdout();
    test_support::on_cores(cores, [&] {
        infer_rvm_frame(kModels + "/heavy.onnx", kModels + "/heavy_single_image.onnx",
                        pictures.string(), out.string(), false, color, model);
    });
    testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(ThreadPlanOutput, VideoFilesOnOneCoreAndOnSeveral) {
    if (wider_cores() < 2) GTEST_SKIP() << "needs two cores";
    ASSERT_NE(thread_plan(1, JobKind::video).model_threads,
              thread_plan(wider_cores(), JobKind::video).model_threads);
    ASSERT_NE(thread_plan(1, JobKind::video).alpha_encoder_threads,
              thread_plan(wider_cores(), JobKind::video).alpha_encoder_threads);
    ScratchDir dir;
    // Not the model's size, so both resizes run; the heavy model's convolutions split work
    // across its threads.
    // Long enough for the first frames to show the model to be the limit.
    const fs::path clip = moving_clip(dir.path());
    const std::vector<std::string> alpha_files = {"output(alpha).mov", "output(alpha).webm"};
    for (const int color : {0, 2}) {
        SCOPED_TRACE(color);
        const fs::path one = dir.path() / ("one" + std::to_string(color));
        const fs::path several = dir.path() / ("several" + std::to_string(color));
        video_job_on(1, clip, one, color);
        video_job_on(wider_cores(), clip, several, color);
        const fs::path again = dir.path() / ("again" + std::to_string(color));
        video_job_on(wider_cores(), clip, again, color);
        const bool same_slices = thread_plan(1, JobKind::video).mp4v_encoder_threads ==
                                 thread_plan(wider_cores(), JobKind::video).mp4v_encoder_threads;
        for (const std::string name : {"output(video).mp4", "output(+audio).mp4"}) {
            SCOPED_TRACE(name);
            const std::string first = bytes_of(one / name);
            ASSERT_FALSE(first.empty());
            EXPECT_TRUE(bytes_of(several / name) == bytes_of(again / name))
                << "a second run on the same cores";
            if (same_slices) {
                EXPECT_TRUE(first == bytes_of(several / name));
                continue;
            }
            // The mp4v encoder cuts each picture into as many slices as the plan gives it threads.
            EXPECT_NE(packet_digests(one / name, "v"), packet_digests(several / name, "v"));
            const std::vector<cv::Mat> on_one = decode_frames(one / name);
            const std::vector<cv::Mat> on_several = decode_frames(several / name);
            ASSERT_EQ(on_one.size(), 10u);
            ASSERT_EQ(on_several.size(), on_one.size());
            for (size_t k = 0; k < on_one.size(); ++k)
                EXPECT_GE(cv::PSNR(on_one[k], on_several[k]), 38.0) << "frame " << k;
        }
        EXPECT_EQ(decode_frames(one / "output(video).mp4").size(), 10u);
        if (color != 2) continue;

        for (const std::string& name : alpha_files) {
            SCOPED_TRACE(name);
            const std::string first = bytes_of(several / name);
            ASSERT_FALSE(first.empty());
            EXPECT_TRUE(first == bytes_of(again / name)) << "a second run on the same cores";
            const std::vector<cv::Mat> on_one = decode_rgba(one / name);
            const std::vector<cv::Mat> on_several = decode_rgba(several / name);
            ASSERT_EQ(on_one.size(), 10u);
            ASSERT_EQ(on_several.size(), on_one.size());
            for (size_t k = 0; k < on_one.size(); ++k) {
                ASSERT_EQ(on_several[k].size(), on_one[k].size()) << "frame " << k;
                // Colour and alpha together, as an editor would see the difference.
                EXPECT_GE(cv::PSNR(on_one[k], on_several[k]), 40.0) << "frame " << k;
            }
        }
    }
}

TEST(ThreadPlanOutput, PictureFilesAreTheSameBytesOnOneCoreAndOnSeveral) {
    if (wider_cores() < 2) GTEST_SKIP() << "needs two cores";
    ScratchDir dir;
    const fs::path pictures = dir.path() / "pictures";
    fs::create_directories(pictures);
    cv::Mat picture(600, 800, CV_8UC3);
    cv::randu(picture, 0, 256);
    ASSERT_TRUE(cv::imwrite((pictures / "noise.png").string(), picture));
    for (const int model : {0, 1})
        for (const int color : {0, 2}) {
            SCOPED_TRACE("model " + std::to_string(model) + ", color " + std::to_string(color));
            const std::string tag = std::to_string(model) + std::to_string(color);
            const fs::path one = dir.path() / ("one" + tag);
            const fs::path several = dir.path() / ("several" + tag);
            image_job_on(1, pictures, one, color, model);
            image_job_on(wider_cores(), pictures, several, color, model);
            const std::string first = bytes_of(one / "noise_out.png");
            ASSERT_FALSE(first.empty());
            EXPECT_TRUE(first == bytes_of(several / "noise_out.png"));
        }
}
