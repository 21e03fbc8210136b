#pragma once
#include <opencv2/videoio.hpp>

#include <string>

#include "video/display_orientation.h"

namespace inference_onnx_static {

// The input video and what its header says; its frames come out upright.
struct SourceVideo {
    explicit SourceVideo(const std::string& video_path);

    // The next frame, upright; the reader thread's alone.
    bool read(cv::Mat& frame);

    cv::VideoCapture capture;
    DisplayOrientation orientation;
    cv::Size size;  // as shown
    int frame_count = 0;
    double fps = 0;

  private:
    cv::Mat stored_;
};

}  // namespace inference_onnx_static
