// The mp4v writer on several slice threads against the same pictures on one: the same frames at
// the same times and nearly the same pictures, and the same bytes from one run to the next.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "media/mp4v_file.h"
#include "support/child_process.h"
#include "video/test_media.h"

using namespace inference_onnx_static;

namespace {

constexpr int kFrames = 14;  // past the second key frame (one every 12)

// Detailed, moving pictures: a frame coded out of turn or a slice coded far too coarsely shows.
std::vector<cv::Mat> moving_pictures(cv::Size size) {
    std::vector<cv::Mat> pictures;
    for (int k = 0; k < kFrames; ++k) {
        cv::Mat picture(size, CV_8UC3);
        // The third channel moves on by 9 each frame. The last shift is 13 * 9 = 117, below 256,
        // so the pattern does not come round to an earlier frame's.
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                picture.at<cv::Vec3b>(y, x) = {static_cast<uchar>((x * 255) / size.width),
                                               static_cast<uchar>((y * 255) / size.height),
                                               static_cast<uchar>((x + y + 9 * k) % 256)};
        // The marks scale with the picture: a height of 720 gives 120 pixels, 40 gives 6, and a
        // tiny one still gets 2.
        const int r = std::max(size.height / 6, 2);
        // The disc crosses the full width during the clip, while the square below moves down half
        // the height, so a swapped frame differs in several places.
        cv::circle(picture, {(k * size.width) / kFrames, size.height / 2}, r,
                   cv::Scalar(20, 220, 40), cv::FILLED);
        cv::rectangle(picture, cv::Rect(size.width / 3, (k * size.height) / (2 * kFrames), r, r),
                      cv::Scalar(250, 250, 250), cv::FILLED);
        cv::putText(picture, std::to_string(k), {size.width / 2, size.height - 4},
                    cv::FONT_HERSHEY_SIMPLEX, std::max(size.height / 120.0, 0.4),
                    cv::Scalar(0, 0, 0), 2);
        pictures.push_back(picture);
    }
    return pictures;
}

// Returns void because ASSERT_TRUE needs it. A failed open leaves only this helper, not the test
// that called it.
void write_file(const fs::path& file, double fps, const std::vector<cv::Mat>& pictures,
                int threads) {
    Mp4vFile writer;
    ASSERT_TRUE(writer.open(file.string(), fps, pictures.front().size(), threads));
    for (const cv::Mat& picture : pictures) writer.write(picture);
    // Closes the file before the caller reads it back.
    writer.release();
}

// A file that cannot be opened reads as an empty string, which the test rules out before it
// compares bytes.
std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each decoded picture's time in seconds, in the order shown.
std::vector<double> frame_times(const fs::path& file) {
    const ProgramResult probe =
        run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                     "frame=pts_time", "-of", "csv=p=0", file.string()});
    EXPECT_EQ(probe.status, 0) << probe.err;
    std::vector<double> times;
    std::istringstream lines(probe.out);
    // std::stod throws on text that is not a number, so a frame without a time fails the test
    // instead of counting as 0.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) times.push_back(std::stod(line));
    return times;
}

struct ThreadCase {
    cv::Size size;
    double fps;
    int threads;
};
// GoogleTest finds this by argument lookup, so it has to stay in the namespace of the type;
// without it a failing case is shown as raw bytes.
void PrintTo(const ThreadCase& c, std::ostream* os) {
    *os << c.size.width << "x" << c.size.height << " at " << c.fps << " fps, " << c.threads
        << " threads";
}

class Mp4vThreads : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(Mp4vThreads, GiveTheOneThreadFramesAtItsTimesAndTheSameBytesEachRun) {
    const ThreadCase& c = GetParam();
    // If the size allowed only one slice, the writer would be compared with itself and the digest
    // check below could not hold.
    ASSERT_GT(mp4v_slice_threads(c.threads, c.size), 1) << "a case that slices";
    ScratchDir dir;
    const std::vector<cv::Mat> pictures = moving_pictures(c.size);
    const fs::path one = dir.path() / "one.mp4";
    const fs::path sliced = dir.path() / "sliced.mp4";
    const fs::path again = dir.path() / "again.mp4";
    write_file(one, c.fps, pictures, 1);
    write_file(sliced, c.fps, pictures, c.threads);
    write_file(again, c.fps, pictures, c.threads);

    const std::string sliced_bytes = bytes_of(sliced);
    ASSERT_FALSE(sliced_bytes.empty());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole video files.
    EXPECT_TRUE(sliced_bytes == bytes_of(again)) << "a second write on as many threads";
    // Slices start with markers of their own: coded pictures the one-thread encoder never gives.
    EXPECT_NE(packet_digests(sliced, "v"), packet_digests(one, "v"));

    const StreamFacts facts = stream_facts(sliced, "v");
    EXPECT_EQ(facts.codec, "mpeg4");
    // Odd sizes such as 641x361 must come back unrounded.
    EXPECT_EQ(cv::Size(facts.width, facts.height), c.size);
    EXPECT_NEAR(facts.rate, stream_facts(one, "v").rate, 1e-9);

    const std::vector<double> one_times = frame_times(one);
    const std::vector<double> sliced_times = frame_times(sliced);
    ASSERT_EQ(one_times.size(), static_cast<size_t>(kFrames));
    // Both lengths are settled with ASSERT because the loop indexes the two lists together.
    ASSERT_EQ(sliced_times.size(), one_times.size());
    for (size_t k = 0; k < one_times.size(); ++k)
        EXPECT_NEAR(sliced_times[k], one_times[k], 1e-6) << "frame " << k;

    const std::vector<cv::Mat> on_one = decode_frames(one);
    const std::vector<cv::Mat> on_slices = decode_frames(sliced);
    ASSERT_EQ(on_one.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(on_slices.size(), on_one.size());
    // Two comparisons per frame: sliced against one-thread output, then each against the source.
    // In the second, if one thread reaches 40 dB, the sliced picture needs at least 37.
    for (size_t k = 0; k < on_one.size(); ++k) {
        // cv::PSNR throws on pictures of different sizes, so the size is checked first.
        ASSERT_EQ(on_slices[k].size(), c.size) << "frame " << k;
        // The smallest, cut into three slices, came to 36.5 dB, the others to 39.8 and more.
        EXPECT_GE(cv::PSNR(on_one[k], on_slices[k]), 35.0) << "frame " << k;
        // Each picture is its own source's, not a neighbour's.
        EXPECT_GE(cv::PSNR(pictures[k], on_slices[k]), cv::PSNR(pictures[k], on_one[k]) - 3.0)
            << "frame " << k;
    }
}

// The cases mix odd widths and heights, a fractional rate, and more threads than the picture has
// block rows: 96x40 asks for 8 and gets 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mp4vThreads,
    ::testing::Values(ThreadCase{{1280, 720}, 25, 2}, ThreadCase{{1280, 720}, 30000.0 / 1001, 4},
                      ThreadCase{{640, 360}, 25, 3}, ThreadCase{{641, 361}, 25, 2},
                      ThreadCase{{641, 360}, 24, 4}, ThreadCase{{97, 65}, 25, 3},
                      ThreadCase{{96, 40}, 25, 8}));

struct SliceCase {
    int threads;
    cv::Size size;
    int slices;
};

// A row of blocks is 16 pixels high and a partial row counts: heights of 16, 17 and 40 allow 1, 2
// and 3 slices. 8000 pixels make 500 rows, yet 40 threads stop at 32. Zero or negative thread
// counts and a height of 0 still give 1.
TEST(Mp4vSliceThreads, AtLeastOneAndNoMoreThanRowsOfBlocks) {
    for (const SliceCase& c :
         {SliceCase{0, {1920, 1080}, 1}, SliceCase{-3, {1920, 1080}, 1},
          SliceCase{1, {1920, 1080}, 1}, SliceCase{4, {1920, 1080}, 4}, SliceCase{8, {1, 1}, 1},
          SliceCase{8, {64, 16}, 1}, SliceCase{8, {64, 17}, 2}, SliceCase{8, {96, 40}, 3},
          SliceCase{40, {8000, 8000}, 32}, SliceCase{2, {1, 0}, 1}}) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.size.width) + "x" +
                     std::to_string(c.size.height));
        EXPECT_EQ(mp4v_slice_threads(c.threads, c.size), c.slices);
    }
}

}  // namespace
