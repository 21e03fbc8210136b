#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <fstream>

#include "image/image_test_support.h"
#include "models/model_two.h"
#include "render/result_picture.h"

using namespace inference_onnx_static;
using namespace image_tests;

namespace {

// Model two's result as the image job makes it.
cv::Mat model_two_result(const cv::Mat& frame, const cv::Mat& matte, int color) {
    return render_model_two(frame, matte, background_for(ResultKind::model_two_picture, color));
}

// The matte picture of one feedable picture.
cv::Mat matte_picture(const cv::Mat& frame, SingleImageMattingModel& model) {
    return model_two_result(frame, matte_with_model_two(frame, model), 2);
}

struct InputCase {
    int w, h;        // picture
    int in_w, in_h;  // model input
};

class ModelTwoInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(ModelTwoInput, IsNearTheReferenceInMultiplesOf32) {
    const InputCase c = GetParam();
    const Tensor t = model_two_input(cv::Mat(c.h, c.w, CV_8UC3, cv::Scalar(0, 128, 255)));
    ASSERT_EQ(t.shape, (std::vector<int64_t>{1, 3, c.in_h, c.in_w}));
    const size_t plane = static_cast<size_t>(c.in_h) * static_cast<size_t>(c.in_w);
    // R, G, B planes of (v - 127.5) / 127.5: red 255 -> 1, green 128 -> 1/255, blue 0 -> -1
    // (area averaging at a fractional factor may leave the last bit).
    EXPECT_FLOAT_EQ(t.data[plane / 2], 1.0f);
    EXPECT_FLOAT_EQ(t.data[plane + plane / 2], 0.5f / 127.5f);
    EXPECT_FLOAT_EQ(t.data[2 * plane + plane / 2], -1.0f);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ModelTwoInput,
                         ::testing::Values(InputCase{1280, 720, 896, 512},
                                           InputCase{720, 1280, 512, 896},
                                           InputCase{600, 400, 576, 384},
                                           InputCase{512, 512, 512, 512},
                                           InputCase{300, 200, 768, 512}));

}  // namespace

TEST(SingleImageMattingModel, TooNarrowPicturesHaveNoInputSize) {
    EXPECT_TRUE(model_two_input_size(600, 20).empty());   // 20 wide, 600 high
    EXPECT_FALSE(model_two_input_size(20, 500).empty());  // enlarged to 12800 x 512
}

TEST(SingleImageMattingModel, ZeroMatteGivesTheBackgroundAndOneKeepsEveryInputValue) {
    cv::Mat frame(16, 16, CV_8UC3);
    for (int i = 0; i < 256; ++i)
        frame.at<cv::Vec3b>(i / 16, i % 16) =
            cv::Vec3b(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                      static_cast<uint8_t>((i * 7) % 256));
    const cv::Mat zero(32, 32, CV_32F, cv::Scalar(0.0f)), one(32, 32, CV_32F, cv::Scalar(1.0f));
    // Stored B, G, R: (R, G, B) 51, 255, 153 for green and 51, 153, 255 for blue.
    EXPECT_EQ(cv::norm(model_two_result(frame, zero, 0),
                       cv::Mat(frame.size(), CV_8UC3, cv::Scalar(153, 255, 51)), cv::NORM_INF),
              0);
    EXPECT_EQ(cv::norm(model_two_result(frame, zero, 1),
                       cv::Mat(frame.size(), CV_8UC3, cv::Scalar(255, 153, 51)), cv::NORM_INF),
              0);
    for (int color : {0, 1})
        EXPECT_EQ(cv::norm(model_two_result(frame, one, color), frame, cv::NORM_INF), 0);
}

TEST(SingleImageMattingModel, MattePictureHasThreeEqualTruncatedChannels) {
    const cv::Mat frame(4, 4, CV_8UC3, cv::Scalar(9, 9, 9));
    const cv::Mat matte(4, 4, CV_32F, cv::Scalar(0.7f));  // 178.5 -> 178
    const cv::Mat picture = model_two_result(frame, matte, 2);
    EXPECT_EQ(cv::norm(picture, cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(178)), cv::NORM_INF), 0);
}

namespace {

class ModelTwoFiles : public ::testing::TestWithParam<const char*> {};

// Plain 1x1xHxW, H x W with a second (unused, inverted) output, and 1 x H x W x 1; the
// input is named "img" or "pixels".
TEST_P(ModelTwoFiles, FirstOutputIsTheMatteWhateverItsExtraAxes) {
    SingleImageMattingModel model(test_model(GetParam()));
    const cv::Mat frame = two_tone(512, 384);  // fed at its own size, so the matte is exact
    const cv::Mat matte = matte_picture(frame, model);
    ASSERT_EQ(matte.size(), frame.size());
    EXPECT_EQ(matte.at<cv::Vec3b>(200, 100), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(matte.at<cv::Vec3b>(200, 400), cv::Vec3b(255, 255, 255));
}

INSTANTIATE_TEST_SUITE_P(Layouts, ModelTwoFiles,
                         ::testing::Values("single_image.onnx", "single_image_hw.onnx",
                                           "single_image_nhwc.onnx"));

}  // namespace

TEST(SingleImageMattingModel, SessionIsKeptUntilTheFilesSizeOrTimeChanges) {
    const fs::path path = fresh_dir() / "model1.onnx";
    fs::copy_file(test_model("single_image.onnx"), path);
    SingleImageModelFile file(path.string());
    const cv::Mat frame = two_tone(64, 64);
    const cv::Mat first = matte_picture(frame, file.model());

    // Same size, same time, different bytes: not read again, so the open session still works.
    const auto stamp = fs::last_write_time(path);
    const std::string garbage(fs::file_size(path), 'x');
    std::ofstream(path, std::ios::binary | std::ios::trunc) << garbage;
    fs::last_write_time(path, stamp);
    EXPECT_EQ(cv::norm(matte_picture(frame, file.model()), first, cv::NORM_INF), 0);

    // A new time means a replaced file: it takes effect at the next use.
    fs::last_write_time(path, stamp + std::chrono::seconds(1));
    EXPECT_THROW(file.model(), ort::Error);
    fs::copy_file(test_model("single_image_hw.onnx"), path, fs::copy_options::overwrite_existing);
    EXPECT_EQ(cv::norm(matte_picture(frame, file.model()), first, cv::NORM_INF), 0);
}

TEST(SingleImageMattingModel, MissingFileFailsWithTheLibrarysError) {
    SingleImageModelFile file((fresh_dir() / "absent.onnx").string());
    EXPECT_THROW(file.model(), ort::Error);
}
