/*
 * Chains the capture's reads through FrameSequence into PlacedFrames, which pairs them with times
 * from a second opening of the same file.
 */
#include "video/placed_source.h"

#include <functional>

#include "common/file_checks.h"

namespace inference_onnx_static {

namespace {

std::optional<media::PictureTimes> picture_times_of(const std::string& video_path) {
    try {
        return media::PictureTimes(ffmpeg_file_path(video_path));
    } catch (const media::Error&) {
        return std::nullopt;  // then one frame per picture read
    }
}

}  // namespace

// The lambdas hold this and source by reference, so neither may move; times_ must be built before
// placed_, whose initialiser tests it.
PlacedSource::PlacedSource(SourceVideo& source, const std::string& video_path)
    : frames_([&source](cv::Mat& frame) { return source.read(frame); }, source.frame_count),
      times_(picture_times_of(video_path)),
      placed_([this](cv::Mat& frame) { return frames_.next(frame); },
              times_ ? std::function<std::optional<media::PictureTime>()>(
                           [this] { return times_->next(); })
                     : nullptr,
              source.fps) {}

}  // namespace inference_onnx_static
