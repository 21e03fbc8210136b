/*
 * Runs still pictures through the recurrent model and the renderer, and checks the size,
 * repeatability and matte of what comes out. The tests share picture_result, which mattes one
 * picture and renders it at that picture's own size over the background chosen by a colour number.
 * Each test opens its own model.
 */
#include <gtest/gtest.h>

#include "image/image_test_support.h"
#include "models/model_one.h"
#include "render/result_picture.h"

using namespace inference_onnx_static;
using namespace image_tests;

namespace {

// A still picture's result as the image job makes it with model one.
cv::Mat picture_result(const cv::Mat& frame, int color, RecurrentMattingModel& model) {
    return render_model_one(matte_with_model_one(frame, model),
                            background_for(ResultKind::model_one_picture, color), frame.size());
}

struct SizeCase {
    int w, h, color;
};

class ModelOneSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ModelOneSizes, ResultHasThePicturesOwnSize) {
    RecurrentMattingModel model(test_model("counting.onnx"));
    const SizeCase c = GetParam();
    const cv::Mat result = picture_result(two_tone(c.w, c.h), c.color, model);
    EXPECT_EQ(result.type(), CV_8UC3);
    EXPECT_EQ(result.size(), cv::Size(c.w, c.h));
}

INSTANTIATE_TEST_SUITE_P(Pictures, ModelOneSizes,
                         ::testing::Values(SizeCase{640, 480, 0}, SizeCase{4000, 3000, 1},
                                           SizeCase{640, 480, 2}, SizeCase{4000, 3000, 2}));

}  // namespace

TEST(ModelOne, EveryPictureStartsFromZeroStates) {
    // One model serves all three calls, so a state kept inside it between pictures would show in
    // the last result.
    RecurrentMattingModel model(test_model("counting.onnx"));
    const cv::Mat a = two_tone(320, 240), b = two_tone(100, 300);
    const cv::Mat first = picture_result(a, 0, model);
    // Its result is dropped; the call is there to put a picture of another size between the two
    // equal ones.
    picture_result(b, 0, model);
    const cv::Mat again = picture_result(a, 0, model);
    // The largest difference over all bytes must be zero, so the two results are identical.
    EXPECT_EQ(cv::norm(first, again, cv::NORM_INF), 0);
    // The counting model's foreground blue is 8/255 per frame seen: one frame, not three.
    EXPECT_LE(again.at<cv::Vec3b>(120, 300)[0], 8);
}

TEST(ModelOne, MattePictureHasThreeEqualChannels) {
    RecurrentMattingModel model(test_model("counting.onnx"));
    const cv::Mat matte = picture_result(two_tone(64, 48), 2, model);
    // Column 8 of 64 lies in the left half and column 56 in the right: black, then white, with the
    // same value in each channel.
    EXPECT_EQ(matte.at<cv::Vec3b>(24, 8), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(matte.at<cv::Vec3b>(24, 56), cv::Vec3b(255, 255, 255));
}
