// Odd frame sizes kept whole in the mp4 files, down to a single pixel.
#include <gtest/gtest.h>

#include <tuple>

#include "media/mp4v_file.h"
#include "support/child_process.h"
#include "video/test_media.h"
#include "video/turned_clips.h"
#include "video/video_job.h"

using namespace inference_onnx_static;

namespace {

// A size, and the encoder's threads: one takes OpenCV's writer for even sizes, more slice each
// picture.
class Mp4vSizes : public ::testing::TestWithParam<std::tuple<cv::Size, int>> {};

// A black picture whose last column and last row are white: what a dropped edge would lose.
TEST_P(Mp4vSizes, KeepTheLastColumnAndRow) {
    const auto [size, threads] = GetParam();
    ScratchDir dir;
    const fs::path file = dir.path() / "edges.mp4";
    // The inside is black so that the white edges stand out: if the last column were cut off, the
    // new last column would be black except for its bottom pixel.
    cv::Mat picture(size, CV_8UC3, cv::Scalar(0, 0, 0));
    picture.col(size.width - 1).setTo(cv::Scalar(255, 255, 255));
    picture.row(size.height - 1).setTo(cv::Scalar(255, 255, 255));
    {
        // The writer has its own scope and is released before the file is read back, since an mp4
        // can be read only once its index has been written.
        Mp4vFile writer;
        ASSERT_TRUE(writer.open(file.string(), 25, size, threads));
        for (int k = 0; k < 3; ++k) writer.write(picture);
        writer.release();
    }
    const StreamFacts facts = stream_facts(file, "v");
    EXPECT_EQ(facts.codec, "mpeg4");
    EXPECT_EQ(cv::Size(facts.width, facts.height), size);
    EXPECT_EQ(facts.packets, 3);
    const std::vector<cv::Mat> frames = decode_frames(file);
    ASSERT_EQ(frames.size(), 3u);
    for (const cv::Mat& frame : frames) {
        ASSERT_EQ(frame.size(), size);
        // Channel 1 is green, enough for a picture of only black and white. The limit of 160
        // leaves room for what lossy coding takes from a line one pixel wide, while a lost edge
        // would come out near black.
        EXPECT_GT(cv::mean(frame.col(size.width - 1))[1], 160.0);
        EXPECT_GT(cv::mean(frame.row(size.height - 1))[1], 160.0);
        // The strip of 8 pixels beside the white edges is left out because coding spreads them
        // inwards: at 641x361 the checked part is 633x353. For sizes such as 5x1 the rectangle
        // would have a negative width.
        if (size.width > 8 && size.height > 8) {
            EXPECT_LT(cv::mean(frame(cv::Rect(0, 0, size.width - 8, size.height - 8)))[1], 20.0);
        }
    }
}

// Seven sizes with two thread counts give 14 cases; 640x360 is the one with both sides even.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mp4vSizes,
    ::testing::Combine(::testing::Values(cv::Size(641, 361), cv::Size(641, 360), cv::Size(640, 361),
                                         cv::Size(1, 1), cv::Size(5, 1), cv::Size(1, 5),
                                         cv::Size(640, 360)),
                       ::testing::Values(1, 3)));

TEST(Mp4vFile, AFolderThatCannotBeWrittenIsAFailedOpenAtAnySize) {
    for (const int threads : {1, 3})
        for (const cv::Size size : {cv::Size(641, 361), cv::Size(640, 360)}) {
            Mp4vFile writer;
            // Odd and even sizes are both tried with one thread and with three, so that each way
            // of writing reports the failure through open's result and leaves the writer closed.
            EXPECT_FALSE(writer.open("/no/such/folder/edges.mp4", 25, size, threads))
                << size << ", " << threads << " threads";
            EXPECT_FALSE(writer.isOpened());
        }
}

const std::string kCounting = std::string(TEST_MODELS_DIR) + "/counting.onnx";

class JobSizes : public ::testing::TestWithParam<cv::Size> {};

// The counting model mattes the red left half as 1, so the right half, last column
// included, is the green background.
TEST_P(JobSizes, BothMp4FilesHaveTheSourceSizeAndItsLastColumnAndRow) {
    const cv::Size size = GetParam();
    ScratchDir dir;
    // FFV1 is lossless, so the colours reach the job without the smearing a lossy source would add
    // at the last column and row.
    const fs::path clip =
        make_clip(dir.path(), {"odd.mkv", size.width, size.height, "25", 4, "", 0, 0, "ffv1"});
    fs::create_directories(dir.path() / "out");
    testing::internal::CaptureStdout();
    infer_rvm_video(kCounting, clip.string(), (dir.path() / "out").string(), false, 0);
    testing::internal::GetCapturedStdout();
    for (const char* name : {"output(video).mp4", "output(+audio).mp4"}) {
        SCOPED_TRACE(name);
        const std::vector<cv::Mat> frames = decode_frames(dir.path() / "out" / name);
        ASSERT_EQ(frames.size(), 4u);
        for (const cv::Mat& frame : frames) {
            ASSERT_EQ(frame.size(), size);
            // Channels are in BGR order, so index 1 is green and index 2 is red. The tolerance of
            // 8 allows for the lossy mp4 coding.
            const cv::Scalar last_column = cv::mean(frame.col(size.width - 1));
            EXPECT_NEAR(last_column[1], 255, 8);  // the background's green
            EXPECT_NEAR(last_column[2], 119, 8);
            const cv::Mat last_row = frame.row(size.height - 1);
            // Four pixels on each side of the seam are skipped, as coding mixes red and green
            // there. At width 97 half is 48, so columns 0 to 43 must be red and 52 to 96 green.
            const int half = size.width / 2;
            EXPECT_NEAR(cv::mean(last_row.colRange(0, half - 4))[2], 255, 8);  // the red half
            EXPECT_NEAR(cv::mean(last_row.colRange(half + 4, size.width))[1], 255, 8);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JobSizes,
                         ::testing::Values(cv::Size(641, 361), cv::Size(97, 65), cv::Size(96, 65)));

TEST(WriterRefusal, NamesTheFolderOnlyWhenItCannotBeWrittenIntoElseTheSize) {
    // The same size is given with both answers about the folder: a folder that cannot be written
    // is named even when the size would be refused as well.
    EXPECT_EQ(writer_refusal_cause(false, {8200, 2}), "its folder is missing or cannot be written");
    EXPECT_EQ(writer_refusal_cause(true, {8200, 2}), "mp4v cannot encode 8200x2 pictures");
    EXPECT_EQ(writer_refusal_cause(true, {3, 9000}), "mp4v cannot encode 3x9000 pictures");
}

// Whole jobs from the worker's command line, in a folder laid out like the program's own.
class TinyAndHugeFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_.path() / "weights");
        fs::create_symlink(fs::path(TEST_MODELS_DIR) / "counting.onnx",
                           dir_.path() / "weights" / "model0.onnx");
        fs::create_directories(dir_.path() / "out");
    }
    // The job runs with the scratch folder as its working directory, which is why "out" is
    // relative and the model is found under weights. The images path does not exist, and a video
    // job must succeed all the same.
    ProgramResult run_job(const fs::path& clip, int color) {
        return run_program({MATTING_TOOL_EXE, "--worker", "no/such/images", clip.string(), "out",
                            "0", "0", std::to_string(color), "1"},
                           dir_.path().string());
    }
    ScratchDir dir_;
};

TEST_F(TinyAndHugeFrames, ASinglePixelVideoGivesEveryFileAtItsSize) {
    const fs::path clip = make_marked_clip(dir_.path(), "pixel.mp4", 1, 1, 3, "png");
    const ProgramResult job = run_job(clip, 2);
    ASSERT_EQ(job.status, 0) << job.err;
    EXPECT_NE(job.out.find("!!! 完成 !!!\n"), std::string::npos) << job.out;
    // The whole listing is compared, so a leftover under a hidden working name fails the test just
    // as a missing result does.
    EXPECT_EQ(directory_names(dir_.path() / "out"),
              (std::vector<std::string>{"output(+audio).mp4", "output(alpha).mov",
                                        "output(alpha).webm", "output(video).mp4"}));
    for (const std::string& name : directory_names(dir_.path() / "out")) {
        SCOPED_TRACE(name);
        const StreamFacts facts = stream_facts(dir_.path() / "out" / name, "v");
        // One pixel is less than a single chroma sample covers in 4:2:0 video, so a size rounded
        // to even numbers would show here as 2x2 or 0x0.
        EXPECT_EQ(cv::Size(facts.width, facts.height), cv::Size(1, 1));
        EXPECT_EQ(facts.packets, 3);
    }
}

// MPEG-4 takes at most 8191 pixels a side; an even width goes through OpenCV's writer, an odd
// one through FFmpeg's encoder directly: both say so, not that the folder is at fault.
TEST_F(TinyAndHugeFrames, AVideoTooWideForMp4vSaysSoAndLeavesNoFile) {
    // Both sizes share one scratch folder, so the second round also relies on the first having
    // left nothing in out.
    for (const cv::Size size : {cv::Size(8200, 2), cv::Size(8201, 3)}) {
        SCOPED_TRACE(size);
        const fs::path clip = make_clip(
            dir_.path(), {"wide.mkv", size.width, size.height, "25", 2, "", 0, 0, "ffv1"});
        const ProgramResult job = run_job(clip, 0);
        EXPECT_EQ(job.status, 1);
        // The message carries the output path as the job was given it, relative to its working
        // directory, followed by the cause and the size of the refused picture.
        EXPECT_NE(job.err.find("cannot write the output video out/output(video).mp4: mp4v cannot "
                               "encode " +
                               std::to_string(size.width) + "x" + std::to_string(size.height) +
                               " pictures"),
                  std::string::npos)
            << job.err;
        // The folder must be entirely empty, hidden names included: a refused job may not leave
        // the beginnings of its other files behind.
        EXPECT_EQ(directory_names(dir_.path() / "out"), std::vector<std::string>{});
    }
}

}  // namespace
