// The pictures a video job writes, decoded again, with the counting model as model one.
#include <gtest/gtest.h>

#include <opencv2/videoio.hpp>

#include "media/mp4v_file.h"
#include "render/compositing.h"
#include "video/test_media.h"
#include "video/video_job.h"

using namespace inference_onnx_static;

namespace {

// The model's blue grows with the number of frames it has seen, so one pixel value tells how much
// state reached a frame.
const std::string kCounting = std::string(TEST_MODELS_DIR) + "/counting.onnx";

// Runs one job quietly; the console text is checked by the worker tests.
void run_job(const fs::path& clip, const fs::path& out, int color) {
    fs::create_directories(out);
    testing::internal::CaptureStdout();
    infer_rvm_video(kCounting, clip.string(), out.string(), false, color);
    // Ends the capture begun above and drops the text; googletest allows one stdout capture at a
    // time, so each start needs this call before the next job.
    testing::internal::GetCapturedStdout();
}

cv::Scalar mean_of(const cv::Mat& frame, const cv::Rect& region) {
    return cv::mean(frame(region));
}

// The counting model's blue after k frames where alpha is 1, as the composite truncates it.
uint8_t counted_blue(int k) {
    // Blue rises by 8 levels a frame and reaches the cap at k = 32 (32 x 8 = 256), beyond which
    // frames could no longer be told apart.
    const float blue = std::min(1.0f, static_cast<float>(k) * static_cast<float>(8.0 / 255.0));
    // Truncation, not rounding, so float error may leave the result one level under 8k.
    return truncate_to_u8(static_cast<double>(blue * 1.0f) * 255.0);
}

}  // namespace

TEST(VideoFrames, EachFrameShowsTheStateCarriedFromTheFramesBeforeAndEachJobStartsAtZero) {
    ScratchDir dir;
    // Thirty frames end near blue 240, still below the cap, so each frame has its own expected
    // value.
    const int frames = 30, width = 642, height = 360;
    const fs::path clip = make_clip(
        dir.path(), {"lossless.mkv", width, height, "30000/1001", frames, "", 0, 0, "ffv1"});
    run_job(clip, dir.path() / "first", 0);
    // If state leaked from the first job, this one would start at the 31st count instead of the
    // first.
    run_job(clip, dir.path() / "second", 0);

    // The same pictures as they should be, through the same lossy encoder and colour
    // conversion, as the yardstick.
    const fs::path reference = dir.path() / "reference.mp4";
    {
        Mp4vFile writer;
        ASSERT_TRUE(writer.open(reference.string(), 30000.0 / 1001.0, cv::Size(width, height), 1));
        for (int k = 1; k <= frames; ++k) {
            cv::Mat picture(height, width, CV_8UC3, cv::Scalar(153, 255, 119));
            // Alpha is 1 in the left half, which shows the foreground in BGR order; the right half
            // keeps the background of colour 0.
            picture(cv::Rect(0, 0, width / 2, height)).setTo(cv::Scalar(counted_blue(k), 0, 255));
            writer.write(picture);
        }
        // The file must be finished before it is decoded below.
        writer.release();
    }
    const std::vector<cv::Mat> expected = decode_frames(reference);
    ASSERT_EQ(expected.size(), static_cast<size_t>(frames));
    // Stays 40 pixels clear of the borders and of the edge at x = 321, where lossy coding mixes
    // the two halves.
    const cv::Rect inside_left(40, 40, width / 2 - 80, height - 80);
    for (const char* job : {"first", "second"}) {
        SCOPED_TRACE(job);
        const std::vector<cv::Mat> written = decode_frames(dir.path() / job / "output(video).mp4");
        ASSERT_EQ(written.size(), static_cast<size_t>(frames));
        for (int k = 1; k <= frames; ++k) {
            const size_t at = static_cast<size_t>(k - 1);
            // one frame more or less of memory moves blue by 8 levels
            EXPECT_NEAR(mean_of(written[at], inside_left)[0], mean_of(expected[at], inside_left)[0],
                        2.0)
                << "frame " << k;
        }
    }
}

struct BackgroundCase {
    int color;
    cv::Scalar bgr;
};
void PrintTo(const BackgroundCase& c, std::ostream* os) {
    *os << "color " << c.color;
}

class VideoBackgrounds : public ::testing::TestWithParam<BackgroundCase> {};

TEST_P(VideoBackgrounds, WhereAlphaIsZeroTheFileHoldsTheTablesColour) {
    ScratchDir dir;
    const fs::path clip =
        make_clip(dir.path(), {"portrait.mkv", 360, 640, "25", 6, "", 0, 0, "ffv1"});
    run_job(clip, dir.path() / "out", GetParam().color);
    const std::vector<cv::Mat> written = decode_frames(dir.path() / "out" / "output(video).mp4");
    ASSERT_EQ(written.size(), 6u);
    ASSERT_EQ(written[0].size(), cv::Size(360, 640));
    // Alpha is zero from x = 180 on; x 220 to 320 keeps 40 pixels from that edge and from the
    // border.
    const cv::Scalar mean = mean_of(written[3], cv::Rect(220, 40, 100, 560));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(mean[c], GetParam().bgr[c], 3.0) << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoBackgrounds,
                         ::testing::Values(BackgroundCase{0, {153, 255, 119}},
                                           BackgroundCase{1, {255, 51, 51}},
                                           BackgroundCase{2, {0, 0, 0}},
                                           BackgroundCase{5, {0, 0, 0}}));
