#pragma once
#include <opencv2/videoio.hpp>

#include <string>

namespace inference_onnx_static {

// The input video and what its header says.
struct SourceVideo {
    explicit SourceVideo(const std::string& video_path);

    cv::VideoCapture capture;
    cv::Size size;
    int frame_count = 0;
    double fps = 0;
};

}  // namespace inference_onnx_static
