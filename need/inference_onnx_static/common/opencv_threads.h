#pragma once
#include <opencv2/core/utility.hpp>

namespace inference_onnx_static {

// OpenCV's own helper threads set to a count for as long as the object lives.
class OpenCvThreads {
  public:
    explicit OpenCvThreads(int threads) : before_(cv::getNumThreads()) {
        cv::setNumThreads(threads);
    }
    ~OpenCvThreads() { cv::setNumThreads(before_); }
    OpenCvThreads(const OpenCvThreads&) = delete;
    OpenCvThreads& operator=(const OpenCvThreads&) = delete;

  private:
    int before_;
};

}  // namespace inference_onnx_static
