#include "video/source_video.h"

#include <stdexcept>

#include "common/file_checks.h"
#include "video/frame_sequence.h"

namespace inference_onnx_static {

SourceVideo::SourceVideo(const std::string& video_path) {
    // A pipe or a device would block the capture forever, or never end.
    require_regular_file_or_missing(video_path, "the input video");
    // FFmpeg only: other backends would print their own errors for files they cannot take.
    capture.open(ffmpeg_file_path(video_path), cv::CAP_FFMPEG);
    if (!capture.isOpened()) throw std::runtime_error("cannot open the input video " + video_path);
    size = {static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH)),
            static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT))};
    frame_count = reported_frame_count(capture.get(cv::CAP_PROP_FRAME_COUNT));
    fps = capture.get(cv::CAP_PROP_FPS);
}

}  // namespace inference_onnx_static
