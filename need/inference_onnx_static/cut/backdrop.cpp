/*
 * Prepares what goes behind a cut-out foreground and blends the two. A backdrop comes either from
 * the frame itself, reduced and then blurred with the foreground masked out, or from a
 * BackdropSource, which crops and scales a picture or successive video frames to the output size.
 * Either result is an 8-bit picture that composite_over_picture can take as its background,
 * provided its size matches the foreground's.
 */
#include "cut/backdrop.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "common/file_checks.h"

namespace inference_onnx_static::cut {

// The largest centred part of from with the shape of to. 1920x1080 for a 1000x1000 target keeps a
// width of 1080 starting at x = 420; 1080x1920 for 1280x720 keeps a height of 608 (607.5 rounded)
// starting at y = 656.
cv::Rect cover_crop(cv::Size from, cv::Size to) {
    if (from.width <= 0 || from.height <= 0 || to.width <= 0 || to.height <= 0)
        throw std::invalid_argument("cover_crop: empty size");
    // Compared as integers: from.w / to.w against from.h / to.h.
    const int64_t fw = from.width, fh = from.height, tw = to.width, th = to.height;
    if (fw * th >= fh * tw) {  // wider than the target: the sides are cut
        // Adding half the divisor rounds to nearest, and the floor of 1 keeps a very thin crop
        // from becoming empty. The products are 64-bit so large sides do not overflow.
        const int width = static_cast<int>(std::max<int64_t>(1, (fh * tw + th / 2) / th));
        return {(from.width - width) / 2, 0, width, from.height};
    }
    const int height = static_cast<int>(std::max<int64_t>(1, (fw * th + tw / 2) / tw));
    return {0, (from.height - height) / 2, from.width, height};
}

cv::Mat cover(const cv::Mat& picture, cv::Size size) {
    const cv::Rect crop = cover_crop(picture.size(), size);
    cv::Mat out;
    // The crop has nearly the target's shape, so comparing widths is enough to pick the filter.
    const bool shrinking = crop.width > size.width;
    cv::resize(picture(crop), out, size, 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
    return out;
}

cv::Mat reduced_for_blur(const cv::Mat& frame) {
    cv::Mat reduced;
    // Sides under 4 pixels would divide to 0, which resize refuses, so each is held to at least 1.
    cv::resize(frame, reduced, cv::Size(std::max(1, frame.cols / 4), std::max(1, frame.rows / 4)),
               0, 0, cv::INTER_AREA);
    return reduced;
}

cv::Mat blurred_background(const cv::Mat& reduced, const cv::Mat& matte, int strength,
                           cv::Size size) {
    // The strength is meant for a height of 720 and divided by 4 for the reduced picture: strength
    // 20 at height 1080 gives 20 * 1.5 / 4 = 7.5.
    const double sigma = std::max(0.3, strength * (size.height / 720.0) / 4.0);
    cv::Mat weight;
    cv::resize(matte, weight, reduced.size(), 0, 0, cv::INTER_AREA);
    cv::min(cv::max(weight, 0.0), 1.0, weight);
    // From here the weight is the background's share: 0 where the matte is full. The clamp before
    // it keeps the weight within 0..1.
    weight = 1.0 - weight;
    cv::Mat colours, weights3;
    reduced.convertTo(colours, CV_32FC3);
    cv::merge(std::vector<cv::Mat>{weight, weight, weight}, weights3);
    cv::Mat weighted = colours.mul(weights3), plain;
    // Colours times weights and the weights alone get the same blur, so their quotient averages
    // background only. If half the weight near a pixel is foreground and the rest has value 200,
    // the blurred product is 100, the weight 0.5 and the result 200. Different sigmas or borders
    // would shift the colours.
    cv::GaussianBlur(weighted, weighted, cv::Size(0, 0), sigma, 0, cv::BORDER_REFLECT);
    cv::GaussianBlur(weight, weight, cv::Size(0, 0), sigma, 0, cv::BORDER_REFLECT);
    // The unmasked blur serves deep inside the foreground, where the weight is near 0 and the
    // quotient would be unstable.
    cv::GaussianBlur(colours, plain, cv::Size(0, 0), sigma, 0, cv::BORDER_REFLECT);
    cv::Mat out(reduced.size(), CV_8UC3);
    for (int y = 0; y < out.rows; ++y) {
        const float* w = weight.ptr<float>(y);
        const cv::Vec3f* num = weighted.ptr<cv::Vec3f>(y);
        const cv::Vec3f* all = plain.ptr<cv::Vec3f>(y);
        cv::Vec3b* o = out.ptr<cv::Vec3b>(y);
        for (int x = 0; x < out.cols; ++x)
            o[x] = w[x] > 0.02f ? cv::Vec3b(num[x] / w[x]) : cv::Vec3b(all[x]);
    }
    cv::Mat full;
    cv::resize(out, full, size, 0, 0, cv::INTER_LINEAR);
    return full;
}

void composite_over_picture(const cv::Mat& fgr, const cv::Mat& alpha, const cv::Mat& background,
                            cv::Mat& out) {
    // The row pointers below read raw floats and bytes, so a wrong type or size must be refused
    // here.
    if (fgr.type() != CV_32FC3 || alpha.type() != CV_32FC1 || background.type() != CV_8UC3 ||
        fgr.size() != alpha.size() || fgr.size() != background.size())
        throw std::invalid_argument("composite_over_picture: types or sizes do not match");
    out.create(fgr.size(), CV_8UC3);
    for (int y = 0; y < fgr.rows; ++y) {
        const float* f = fgr.ptr<float>(y);
        const float* a = alpha.ptr<float>(y);
        const uint8_t* b = background.ptr<uint8_t>(y);
        uint8_t* o = out.ptr<uint8_t>(y);
        for (int x = 0; x < fgr.cols; ++x) {
            const float k = std::min(1.0f, std::max(0.0f, a[x]));
            for (int c = 0; c < 3; ++c) {
                const size_t i = static_cast<size_t>(3 * x + c);
                // Foreground is in 0..1 and background in 0..255: k = 0.25, f = 1 and b = 100 give
                // 63.75 + 75 = 138.75, stored as 139.
                const float v = 255.0f * k * f[i] + (1.0f - k) * static_cast<float>(b[i]);
                // Held to 0..255 first, so adding a half and truncating rounds.
                o[i] = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, v)) + 0.5f);
            }
        }
    }
}

BackdropSource::BackdropSource(const Background& background, VideoBackgroundEnd end, cv::Size size)
    : size_(size), path_(background.path), end_(end) {
    require_regular_file_or_missing(path_, "the background");
    if (background.kind == BackgroundKind::picture) {
        const cv::Mat picture = cv::imread(path_, cv::IMREAD_COLOR);
        if (picture.empty())
            throw std::runtime_error("cannot read the background picture " + path_);
        current_ = cover(picture, size);
        return;
    }
    video_.emplace(ffmpeg_file_path(path_), cv::CAP_FFMPEG);
    // Reads one frame at once, so an unreadable video fails here and next() has a picture to
    // return from the start.
    if (!video_->isOpened() || !video_->read(decoded_) || decoded_.empty())
        throw std::runtime_error("cannot read the background video " + path_);
    current_ = cover(decoded_, size);
}

// The reference is to current_, whose content a later call may replace; a caller that needs to
// keep a frame must copy it.
const cv::Mat& BackdropSource::next() {
    if (!video_) return current_;
    // While first_ is set, the frame decoded by the constructor is handed out without reading
    // another, so the video's opening frame is not skipped.
    if (!std::exchange(first_, false) && !ended_) {
        if (!video_->read(decoded_) || decoded_.empty()) {
            if (end_ == VideoBackgroundEnd::hold) {
                // Remembered so that later calls return the last frame without trying to read
                // again.
                ended_ = true;
                return current_;
            }
            video_->open(ffmpeg_file_path(path_), cv::CAP_FFMPEG);  // from its start again
            if (!video_->isOpened() || !video_->read(decoded_) || decoded_.empty())
                throw std::runtime_error("cannot read the background video " + path_ + " again");
        }
        current_ = cover(decoded_, size_);
    }
    return current_;
}

}  // namespace inference_onnx_static::cut
