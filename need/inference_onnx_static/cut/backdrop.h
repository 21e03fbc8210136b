#pragma once
// The pictures a cut-out foreground is laid over when the background is not a flat colour: a
// picture, the frames of a video, or the input's own frame blurred; and the composite over them.
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <optional>

#include "cut/cut_options.h"

namespace inference_onnx_static::cut {

// The part of a picture of size from that, scaled by one factor to cover to (the larger of the
// two ratios), is seen in to: x, y, width and height in from's pixels, centred.
cv::Rect cover_crop(cv::Size from, cv::Size to);

// picture (8-bit B, G, R) scaled to cover size and centred: the rest is cut off.
cv::Mat cover(const cv::Mat& picture, cv::Size size);

// The frame at a quarter of its size, which a blur this wide does not show: what the reader keeps
// of each frame for its blurred background.
cv::Mat reduced_for_blur(const cv::Mat& frame);

// The original background blurred, at size: reduced (from reduced_for_blur) blurred with a
// Gaussian whose sigma is strength (1..100) pixels of a 720-line frame, each pixel weighted by
// 1 - matte, so the person's own colours do not bleed into the background around them; where the
// person covers the whole neighbourhood the plain blur stands. matte: CV_32FC1 in 0..1, any size.
cv::Mat blurred_background(const cv::Mat& reduced, const cv::Mat& matte, int strength,
                           cv::Size size);

// fgr (CV_32FC3, B, G, R in 0..1) over background (CV_8UC3) with alpha (CV_32FC1, 0..1), all of
// one size: out = 255 (a fgr) + (1 - a) background, rounded and held to 0..255.
void composite_over_picture(const cv::Mat& fgr, const cv::Mat& alpha, const cv::Mat& background,
                            cv::Mat& out);

// The background frames of a picture or video background, one per output frame, at one size.
class BackdropSource {
  public:
    // background: picture or video; the file is opened here (the error names it).
    BackdropSource(const Background& background, VideoBackgroundEnd end, cv::Size size);
    // The background of the next output frame: the picture, or the video's next frame, from
    // its start again or its last one held once it has ended.
    const cv::Mat& next();

  private:
    cv::Size size_;
    std::string path_;
    VideoBackgroundEnd end_;
    std::optional<cv::VideoCapture> video_;
    cv::Mat current_;
    cv::Mat decoded_;
    bool first_ = true;  // the first frame is read when opened
    bool ended_ = false;
};

}  // namespace inference_onnx_static::cut
