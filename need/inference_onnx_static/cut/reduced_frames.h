#pragma once
#include <opencv2/core.hpp>

#include <deque>
#include <mutex>
#include <utility>

#include "video/frame_pipeline.h"

namespace inference_onnx_static::cut {

// The reduced frames the reader thread keeps for the blur, one per delivery, taken by the
// deliveries on another thread in the same order. The reader knows from each read's outcome what
// the pipeline delivers for it: a frame's own result, the result before again (held or
// unreadable; those before the first frame get the first frame's), or nothing (dropped, or the
// end). A step's address cannot tell: after a step left out, the next may take the buffers
// of the one delivered before it.
class ReducedFrames {
  public:
    // After each read, on the reader thread; reduced is that frame's, needed with frame alone.
    void after_read(ReadOutcome outcome, const cv::Mat& reduced = cv::Mat()) {
        switch (outcome) {
            case ReadOutcome::frame:
                last_ = reduced;
                started_ = true;
                for (; owed_ >= 0; --owed_) push(last_);
                owed_ = 0;
                break;
            case ReadOutcome::held:
            case ReadOutcome::unreadable:
                if (!started_)
                    ++owed_;
                else
                    push(last_);
                break;
            default:
                break;
        }
    }
    // The frame of the next delivery, on the delivering thread; valid until the next call.
    const cv::Mat& next_delivery() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!queue_.empty()) {
            current_ = std::move(queue_.front());
            queue_.pop_front();
        }
        return current_;
    }

  private:
    void push(cv::Mat frame) {
        const std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(frame));
    }

    std::mutex mutex_;
    std::deque<cv::Mat> queue_;
    cv::Mat last_;          // the reader thread's alone: the last frame's
    bool started_ = false;  // likewise
    int owed_ = 0;          // likewise: deliveries waiting for the first frame
    cv::Mat current_;       // the delivering thread's alone
};

}  // namespace inference_onnx_static::cut
