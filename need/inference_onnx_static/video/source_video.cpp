#include "video/source_video.h"

#include <stdexcept>

#include "common/file_checks.h"
#include "media/display_matrix.h"
#include "media/stream_census.h"
#include "video/frame_sequence.h"

namespace inference_onnx_static {

SourceVideo::SourceVideo(const std::string& video_path, int decoder_threads) {
    // A pipe or a device would block the capture forever, or never end.
    require_regular_file_or_missing(video_path, "the input video");
    // FFmpeg only: other backends would print their own errors for files they cannot take.
    capture.open(ffmpeg_file_path(video_path), cv::CAP_FFMPEG);
    if (!capture.isOpened())
        throw std::runtime_error(
            media::unopenable_video_message(video_path, media::census_of(video_path)));
    // OpenCV 4.6 turns 90 and 270 degrees the wrong way and ignores mirroring: the frames are
    // taken as stored and turned here, as players turn them.
    capture.set(cv::CAP_PROP_ORIENTATION_AUTO, 0);
    orientation = orientation_from_matrix(first_video_display_matrix(video_path));
    size = displayed_size({static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH)),
                           static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT))},
                          orientation);
    frame_count = reported_frame_count(capture.get(cv::CAP_PROP_FRAME_COUNT));
    fps = capture.get(cv::CAP_PROP_FPS);
    try {
        pictures_ = std::make_unique<media::VideoFrames>(video_path, decoder_threads);
    } catch (const media::Error&) {
        pictures_.reset();  // then as the capture reads them
    }
}

bool SourceVideo::read_stored(cv::Mat& frame) {
    return pictures_ ? pictures_->read(frame) : capture.read(frame);
}

bool SourceVideo::skip() {
    // The pictures come from one decoder or the other; the capture alone would leave them behind.
    return pictures_ ? pictures_->skip() : capture.grab();
}

bool SourceVideo::read(cv::Mat& frame) {
    if (!orientation.turns()) return read_stored(frame);
    if (!read_stored(stored_)) return false;
    turn_upright(stored_, orientation, frame);
    return true;
}

}  // namespace inference_onnx_static
