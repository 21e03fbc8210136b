#include "media/ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdlib>
#include <string>

namespace media {

void show_ffmpeg_errors_only() {
    av_log_set_level(AV_LOG_ERROR);
}

void show_ffmpeg_fatal_only() {
    av_log_set_level(AV_LOG_FATAL);
    // OpenCV sets FFmpeg's level again when it first opens a video, from this variable.
    setenv("OPENCV_FFMPEG_LOGLEVEL", std::to_string(AV_LOG_FATAL).c_str(), 0);
}

void show_no_ffmpeg_lines() {
    av_log_set_level(AV_LOG_QUIET);
    setenv("OPENCV_FFMPEG_LOGLEVEL", std::to_string(AV_LOG_QUIET).c_str(), 0);
}

}  // namespace media
