#pragma once
#include <opencv2/core.hpp>

#include <deque>
#include <mutex>
#include <utility>

namespace inference_onnx_static::cut {

// The reduced frames the reader thread keeps for the blur, taken by the deliveries on another
// thread in the same order. A step is known by the address of its outputs: a new step's live
// beside the last one's, so a delivery of the same step again (a frame that could not be
// decoded repeats the result before) gets the same frame again.
class ReducedFrames {
  public:
    void push(cv::Mat frame) {
        const std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(frame));
    }
    // The frame of the step whose outputs are at step; the one before when it is the same step.
    const cv::Mat& for_step(const void* step) {
        if (step != last_) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!queue_.empty()) {
                current_ = std::move(queue_.front());
                queue_.pop_front();
            }
            last_ = step;
        }
        return current_;
    }

  private:
    std::mutex mutex_;
    std::deque<cv::Mat> queue_;
    cv::Mat current_;             // the delivering thread's alone
    const void* last_ = nullptr;  // likewise
};

}  // namespace inference_onnx_static::cut
