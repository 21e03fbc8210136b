#pragma once
#include <opencv2/videoio.hpp>

#include <memory>
#include <string>

#include "media/video_frames.h"
#include "video/display_orientation.h"

namespace inference_onnx_static {

// The input video and what its header says; its frames come out upright, in the colour the
// file says they have. The capture gives the header's facts; the pictures come from FFmpeg's
// decoder, which reads the file's colour tags (the capture's pictures where it cannot).
struct SourceVideo {
    explicit SourceVideo(const std::string& video_path, int decoder_threads = 1);

    // The next frame, upright; the reader thread's alone.
    bool read(cv::Mat& frame);
    // The next frame passed over without being converted; counted as read() counts it.
    bool skip();

    cv::VideoCapture capture;
    DisplayOrientation orientation;
    cv::Size size;  // as shown
    int frame_count = 0;
    double fps = 0;

  private:
    bool read_stored(cv::Mat& frame);

    std::unique_ptr<media::VideoFrames> pictures_;
    cv::Mat stored_;
};

}  // namespace inference_onnx_static
