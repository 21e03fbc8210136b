#pragma once
#include <opencv2/core/utility.hpp>

namespace inference_onnx_static {

// OpenCV's own helper threads set to a count for as long as the object lives. Setting the count
// rebuilds OpenCV's thread pool under any thread inside one of its parallel loops, so it is
// set only when it changes, and a job sets it once before its threads start and restores it
// after they have ended.
class OpenCvThreads {
  public:
    explicit OpenCvThreads(int threads)
        : before_(cv::getNumThreads()), changed_(threads != before_) {
        if (changed_) cv::setNumThreads(threads);
    }
    ~OpenCvThreads() {
        if (changed_) cv::setNumThreads(before_);
    }
    OpenCvThreads(const OpenCvThreads&) = delete;
    OpenCvThreads& operator=(const OpenCvThreads&) = delete;

  private:
    int before_;
    bool changed_;
};

}  // namespace inference_onnx_static
