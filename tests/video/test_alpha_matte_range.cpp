// A matte beyond 0..1, as a network's unclamped output can be, still gives the transparent
// videos' alpha planes full opacity above 1 and none below 0: the 10-bit plane of the .mov
// would otherwise wrap round, and an opaque person would show half transparent.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "media/alpha_convert.h"
#include "media/media_handles.h"
#include "video/alpha_media.h"
#include "video/video_job.h"

using namespace inference_onnx_static;

namespace {

// A matte value and the alpha each file's plane must hold for it.
struct MatteCase {
    float matte;
    int mov;   // of 1023
    int webm;  // of 255
};
const MatteCase kCases[] = {
    {1.5f, 1023, 255},   {1.0000001f, 1023, 255}, {1.0f, 1023, 255},    {0.25f, 256, 64},
    {0.0f, 0, 0},        {-0.2f, 0, 0},           {2048.0f, 1023, 255}, {-2048.0f, 0, 0},
    {1.0f / 1023, 1, 0},
};
constexpr int kCount = static_cast<int>(std::size(kCases));

int expected(const MatteCase& c, const alpha::ClipFormat& format) {
    return &format == &alpha::kMov ? c.mov : c.webm;
}

// The model's planes for one frame: grey colour and the given matte.
std::vector<float> model_planes(const std::vector<float>& matte) {
    std::vector<float> planes(3 * matte.size(), 0.5f);
    planes.insert(planes.end(), matte.begin(), matte.end());
    return planes;
}

// An encoder's picture of the format's pixels.
media::Frame picture(const alpha::ClipFormat& format, int width, int height) {
    media::Frame frame = media::make_frame();
    frame->format = format.pixels;
    frame->width = width;
    frame->height = height;
    media::check(av_frame_get_buffer(frame.get(), 0), "test picture");
    return frame;
}

// The alpha plane as integers.
cv::Mat alpha_plane(const AVFrame& frame, const alpha::ClipFormat& format) {
    cv::Mat alpha;
    cv::Mat(frame.height, frame.width, format.alpha_type, frame.data[3],
            static_cast<size_t>(frame.linesize[3]))
        .convertTo(alpha, CV_32S);
    return alpha;
}

}  // namespace

TEST(AlphaMatteRange, MatteIsHeldToTheAlphaPlanesRange) {
    cv::Mat matte(1, kCount, CV_32F);
    for (int k = 0; k < kCount; ++k) matte.at<float>(k) = kCases[k].matte;
    for (const alpha::ClipFormat* format : alpha::kClipFormats) {
        SCOPED_TRACE(format->name);
        cv::Mat alpha(matte.size(), format->alpha_type);
        alpha::matte_to_alpha(matte, alpha, format->alpha_max);
        cv::Mat values;
        alpha.convertTo(values, CV_32S);
        for (int k = 0; k < kCount; ++k)
            EXPECT_EQ(values.at<int>(k), expected(kCases[k], *format)) << kCases[k].matte;
    }
}

TEST(AlphaMatteRange, EncodersPicturesHoldTheMatteInRange) {
    std::vector<float> matte;
    for (const MatteCase& c : kCases) matte.push_back(c.matte);
    // Two rows, so a 4:2:0 picture has whole chroma rows; the matte is the same on both.
    matte.insert(matte.end(), matte.begin(), matte.end());
    const std::vector<float> planes = model_planes(matte);
    for (const alpha::ClipFormat* format : alpha::kClipFormats) {
        SCOPED_TRACE(format->name);
        alpha::FrameConverter converter(*format);
        const media::Frame frame = picture(*format, kCount + 1, 2);  // odd and even widths
        // One column more than the model's frame: a matte of 1.5 everywhere, resized.
        const std::vector<float> over = model_planes(std::vector<float>(2 * kCount, 1.5f));
        converter.convert({over.data(), over.data() + 3 * 2 * kCount, kCount, 2}, *frame, "test");
        double low = 0, high = 0;
        cv::minMaxLoc(alpha_plane(*frame, *format), &low, &high);
        EXPECT_EQ(low, format->alpha_max);
        EXPECT_EQ(high, format->alpha_max);

        const media::Frame same = picture(*format, kCount, 2);
        converter.convert({planes.data(), planes.data() + 3 * 2 * kCount, kCount, 2}, *same,
                          "test");
        const cv::Mat alpha = alpha_plane(*same, *format);
        for (int row = 0; row < 2; ++row)
            for (int k = 0; k < kCount; ++k)
                EXPECT_EQ(alpha.at<int>(row, k), expected(kCases[k], *format)) << kCases[k].matte;
    }
}

// over_one is the counting model with a matte of 1.7 R - 0.2: 1.5 on the red half of the clip,
// -0.2 on the black half.
TEST(AlphaMatteRange, MatteAboveOneDecodesFullyOpaqueAndBelowZeroFullyClear) {
    ScratchDir dir;
    const int width = 160, height = 90, frames = 3;
    const fs::path clip =
        make_clip(dir.path(), {"halves.mkv", width, height, "25", frames, "", 0, 0, "ffv1"});
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    testing::internal::CaptureStdout();
    infer_rvm_video(std::string(TEST_MODELS_DIR) + "/over_one.onnx", clip.string(), out.string(),
                    false, 2);
    testing::internal::GetCapturedStdout();

    // Opaque within the 10-bit plane's last step: ProRes decodes 10-bit 1023 as 12-bit 4092.
    const double kOpaque = 1.0 - 1.0 / 1024;
    const int left = width / 2, margin = 8;
    const cv::Rect red(margin, margin, left - 2 * margin, height - 2 * margin);
    const cv::Rect black(left + margin, margin, width - left - 2 * margin, height - 2 * margin);
    for (const char* name : {"output(alpha).mov", "output(alpha).webm"}) {
        SCOPED_TRACE(name);
        const std::vector<cv::Mat> alphas = decode_alpha(out / name);
        ASSERT_EQ(alphas.size(), static_cast<size_t>(frames));
        for (size_t k = 0; k < alphas.size(); ++k) {
            SCOPED_TRACE("frame " + std::to_string(k + 1));
            double low = 0, high = 0;
            cv::minMaxLoc(alphas[k](red), &low, &high);
            EXPECT_GE(low, kOpaque);
            cv::minMaxLoc(alphas[k](black), &low, &high);
            EXPECT_EQ(high, 0.0);
        }
    }
}
