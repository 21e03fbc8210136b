// Backgrounds that are not a flat colour: the cover crop, the composite over a picture, the blur.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "cut/backdrop.h"
#include "support/child_process.h"
#include "video/test_media.h"

using namespace inference_onnx_static::cut;

TEST(Backdrop, CoverCropKeepsTheTargetShapeCentred) {
    const struct {
        cv::Size from, to;
        cv::Rect crop;
    } cases[] = {
        {{1920, 1080}, {1280, 720}, {0, 0, 1920, 1080}},     // same shape: all of it
        {{1000, 1000}, {1280, 720}, {0, 218, 1000, 563}},    // square onto wide: top and bottom cut
        {{4000, 1000}, {1280, 720}, {1111, 0, 1778, 1000}},  // very wide: the sides cut
        {{720, 1280}, {1280, 720}, {0, 437, 720, 405}},      // portrait onto landscape
        {{1280, 720}, {720, 1280}, {437, 0, 405, 720}},      // landscape onto portrait
        {{10, 10}, {1000, 1}, {0, 4, 10, 1}},                // never thinner than a pixel
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cover_crop(c.from, c.to), c.crop) << c.from << " onto " << c.to;
        const cv::Rect r = cover_crop(c.from, c.to);
        EXPECT_GE(r.x, 0);
        EXPECT_GE(r.y, 0);
        EXPECT_LE(r.x + r.width, c.from.width);
        EXPECT_LE(r.y + r.height, c.from.height);
    }
    EXPECT_THROW(cover_crop({0, 10}, {10, 10}), std::invalid_argument);
}

TEST(Backdrop, CoverShowsThePictureCentre) {
    // Left third red, middle green, right third blue: covering a square shows the green.
    cv::Mat picture(100, 300, CV_8UC3, cv::Scalar(0, 0, 255));
    picture(cv::Rect(100, 0, 100, 100)).setTo(cv::Scalar(0, 255, 0));
    picture(cv::Rect(200, 0, 100, 100)).setTo(cv::Scalar(255, 0, 0));
    const cv::Mat out = cover(picture, {50, 50});
    ASSERT_EQ(out.size(), cv::Size(50, 50));
    EXPECT_EQ(out.at<cv::Vec3b>(25, 25), cv::Vec3b(0, 255, 0));
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 255, 0));
    EXPECT_EQ(out.at<cv::Vec3b>(49, 49), cv::Vec3b(0, 255, 0));
}

TEST(Backdrop, CompositeTakesForegroundWhereOpaqueAndBackgroundWhereClear) {
    const cv::Mat fgr(2, 3, CV_32FC3, cv::Scalar(1.0f, 0.5f, 0.0f));
    cv::Mat alpha(2, 3, CV_32FC1);
    const float values[] = {0.0f, 1.0f, 0.5f, -0.5f, 1.5f, 0.25f};
    for (int i = 0; i < 6; ++i) alpha.at<float>(i / 3, i % 3) = values[i];
    const cv::Mat background(2, 3, CV_8UC3, cv::Scalar(0, 100, 200));
    cv::Mat out;
    composite_over_picture(fgr, alpha, background, out);
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 100, 200));    // clear
    EXPECT_EQ(out.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 128, 0));    // opaque, 127.5 rounded up
    EXPECT_EQ(out.at<cv::Vec3b>(0, 2), cv::Vec3b(128, 114, 100));  // half and half
    EXPECT_EQ(out.at<cv::Vec3b>(1, 0), cv::Vec3b(0, 100, 200));    // below 0 held to 0
    EXPECT_EQ(out.at<cv::Vec3b>(1, 1), cv::Vec3b(255, 128, 0));    // above 1 held to 1
    EXPECT_EQ(out.at<cv::Vec3b>(1, 2), cv::Vec3b(64, 107, 150));
    EXPECT_THROW(composite_over_picture(fgr, alpha, cv::Mat(3, 3, CV_8UC3), out),
                 std::invalid_argument);
}

TEST(Backdrop, BlurSpreadsEdgesMoreWithStrength) {
    // A sharp black and white edge of the background (no person); a stronger blur spreads it
    // further from the edge.
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0));
    frame(cv::Rect(640, 0, 640, 720)).setTo(cv::Scalar(255, 255, 255));
    const cv::Mat nobody(720, 1280, CV_32FC1, cv::Scalar(0));
    const cv::Mat reduced = reduced_for_blur(frame);
    EXPECT_EQ(reduced.size(), cv::Size(320, 180));
    const cv::Mat weak = blurred_background(reduced, nobody, 5, frame.size());
    const cv::Mat strong = blurred_background(reduced, nobody, 60, frame.size());
    ASSERT_EQ(weak.size(), frame.size());
    ASSERT_EQ(weak.type(), CV_8UC3);
    const int x = 640 - 40;  // 40 pixels into the black side
    EXPECT_LT(weak.at<cv::Vec3b>(360, x)[0], 10);
    EXPECT_GT(strong.at<cv::Vec3b>(360, x)[0], 60);
    // Far from the edge both keep the colours.
    EXPECT_LT(strong.at<cv::Vec3b>(360, 5)[0], 10);
    EXPECT_GT(strong.at<cv::Vec3b>(360, 1275)[0], 245);
}

TEST(Backdrop, BlurLeavesThePersonsColoursOutOfTheBackground) {
    // A white person on a grey wall: around the person the blurred wall stays grey.
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(100, 100, 100));
    cv::Mat matte(720, 1280, CV_32FC1, cv::Scalar(0));
    frame(cv::Rect(480, 160, 320, 400)).setTo(cv::Scalar(255, 255, 255));
    matte(cv::Rect(480, 160, 320, 400)).setTo(1.0f);
    const cv::Mat blurred = blurred_background(reduced_for_blur(frame), matte, 40, frame.size());
    for (const cv::Point p : {cv::Point(470, 360), cv::Point(640, 150), cv::Point(820, 570)})
        EXPECT_NEAR(blurred.at<cv::Vec3b>(p)[0], 100, 3) << p;
    // Deep inside the person, with no wall near, the plain blur of the person stands.
    EXPECT_GT(blurred.at<cv::Vec3b>(360, 640)[0], 200);
}

TEST(Backdrop, VideoBackgroundLoopsOrHoldsItsLastFrame) {
    // Frames whose brightness counts up: 0, 40, 80 (mpeg4 keeps flat grey close).
    ScratchDir dir;
    const fs::path clip = dir.path() / "count.mp4";
    const ProgramResult made =
        run_program({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                     "color=c=black:s=64x36:r=10:d=0.3,geq=lum='40*N':cb=128:cr=128", "-c:v",
                     "mpeg4", "-q:v", "1", "-pix_fmt", "yuv420p", clip.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    Background background;
    background.kind = BackgroundKind::video;
    background.path = clip.string();
    const auto levels = [&](VideoBackgroundEnd end) {
        BackdropSource source(background, end, {32, 32});
        std::vector<int> seen;
        for (int i = 0; i < 5; ++i)
            seen.push_back((source.next().at<cv::Vec3b>(16, 16)[1] + 20) / 40);
        return seen;
    };
    EXPECT_EQ(levels(VideoBackgroundEnd::loop), (std::vector<int>{0, 1, 2, 0, 1}));
    EXPECT_EQ(levels(VideoBackgroundEnd::hold), (std::vector<int>{0, 1, 2, 2, 2}));
    background.path = (dir.path() / "missing.mp4").string();
    EXPECT_THROW(BackdropSource(background, VideoBackgroundEnd::loop, {8, 8}), std::runtime_error);
}
