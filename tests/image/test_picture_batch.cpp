// Image jobs with several pictures at once, run in this process with the batch forced: the
// console and every result are the bytes of one picture at a time.
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "image/image_job.h"
#include "image_test_support.h"

using namespace image_tests;
using inference_onnx_static::PictureBatchPlan;

namespace {

// Standard output of one job, its error if it ended with one, and its results by name.
struct BatchRun {
    std::string console;
    std::string error;
    std::map<std::string, std::string> results;
};

PictureBatchPlan forced(int pictures) {
    PictureBatchPlan plan;
    plan.pictures = pictures;
    plan.model_threads = 1;
    plan.opencv_threads = 1;
    plan.memory_per_picture = uint64_t{8} << 30;
    return plan;
}

// Runs the job into out (emptied first) and moves its results away, so the next run prints
// the same paths.
BatchRun run_batch(const fs::path& in, const fs::path& out, int color, int model,
                   const std::string& model_two, int pictures) {
    fs::remove_all(out);
    fs::create_directories(out);
    BatchRun run;
    std::ostringstream console;
    std::streambuf* const before = std::cout.rdbuf(console.rdbuf());
    try {
        inference_onnx_static::run_image_job(
            test_model("counting.onnx"), test_model(model_two), in.string(), out.string(), false,
            color, model, [pictures](size_t, uint64_t, bool) { return forced(pictures); });
    } catch (const std::exception& e) {
        run.error = e.what();
    }
    std::cout.rdbuf(before);
    run.console = console.str();
    for (const auto& e : fs::directory_iterator(out))
        run.results[e.path().filename().string()] = read_file(e.path());
    return run;
}

void write_encoded(const fs::path& p, const std::string& ext, const cv::Mat& m) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(cv::imencode(ext, m, bytes));
    write_bytes(p, bytes);
}

// A folder of every kind of entry: pictures of different sizes and formats, two sharing a
// result's name, one without an extension, one too narrow for model two, a text and a folder.
fs::path mixed_folder() {
    const fs::path in = fresh_dir("_in");
    write_encoded(in / "a.jpg", ".jpg", two_tone(64, 48));
    write_encoded(in / "a.png", ".png", two_tone(80, 40));
    write_encoded(in / "b", ".png", two_tone(40, 72));
    write_encoded(in / "c.png", ".png", two_tone(96, 64));
    write_encoded(in / "d.JPG", ".jpg", two_tone(50, 50));
    write_encoded(in / "e.png", ".png", two_tone(20, 10));
    write_encoded(in / "f.bmp", ".bmp", two_tone(70, 30));
    write_encoded(in / "g.png", ".png", two_tone(33, 65));
    std::ofstream(in / "notes.txt") << "not a picture";
    fs::create_directory(in / "old");
    return in;
}

struct BatchCase {
    int color;
    int model;
};

class PictureBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(PictureBatch, SeveralAtOnceGiveTheConsoleAndResultsOfOneAtATime) {
    const fs::path in = mixed_folder();
    const fs::path out = fresh_dir("_out");
    const BatchCase c = GetParam();
    const BatchRun one = run_batch(in, out, c.color, c.model, "single_image.onnx", 1);
    ASSERT_EQ(one.error, "") << one.console;
    ASSERT_GE(one.results.size(), 6u) << one.console;
    for (const int pictures : {2, 3, 8}) {
        SCOPED_TRACE(pictures);
        const BatchRun many = run_batch(in, out, c.color, c.model, "single_image.onnx", pictures);
        EXPECT_EQ(many.error, "");
        EXPECT_EQ(many.console, one.console);
        EXPECT_EQ(many.results, one.results);
    }
}

INSTANTIATE_TEST_SUITE_P(ColoursAndModels, PictureBatch,
                         ::testing::Values(BatchCase{0, 0}, BatchCase{2, 0}, BatchCase{0, 1},
                                           BatchCase{2, 1}));

// A model's error ends the job at the first picture in order that meets it, with what one
// picture at a time prints before it; the later pictures' work is dropped, nothing is written.
TEST(PictureBatchErrors, TheFirstPictureInOrderEndsTheJobAndNothingIsWritten) {
    const fs::path in = fresh_dir("_in");
    std::ofstream(in / "a.txt") << "not a picture";
    for (const char* name : {"b.png", "c.png", "d.png", "e.png", "f.png"})
        write_encoded(in / name, ".png", two_tone(64, 48));
    const fs::path out = fresh_dir("_out");
    const BatchRun one = run_batch(in, out, 0, 1, "nan_single_image.onnx", 1);
    ASSERT_NE(one.error, "");
    EXPECT_TRUE(one.results.empty());
    EXPECT_NE(one.console.find("[2/6] b.png\n"), std::string::npos) << one.console;
    EXPECT_EQ(one.console.find("[3/6]"), std::string::npos) << one.console;
    for (const int pictures : {2, 4}) {
        SCOPED_TRACE(pictures);
        const BatchRun many = run_batch(in, out, 0, 1, "nan_single_image.onnx", pictures);
        EXPECT_EQ(many.error, one.error);
        EXPECT_EQ(many.console, one.console);
        EXPECT_TRUE(many.results.empty());  // no result, no hidden part left behind
    }
}

}  // namespace
