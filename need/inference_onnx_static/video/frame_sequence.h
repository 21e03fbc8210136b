#pragma once
#include <opencv2/core.hpp>

#include <functional>

#include "video/frame_pipeline.h"

namespace inference_onnx_static {

// The capture's frame count as an integer, fraction dropped; a value no int can hold (a hostile
// header) or not a number reads as 0, as a count the capture cannot report does.
int reported_frame_count(double reported);

// Tells a frame that cannot be decoded from the end of the source. A failed read followed by a
// good one within the frames the header announces (and a few more) is an unreadable frame;
// failed reads to the end are the end. One read after another, as the source gives them.
class FrameSequence {
  public:
    // Reads beyond the announced count before a run of failures is taken as the end.
    static constexpr int kSpareReads = 4;
    // The longest run of unreadable frames looked through: a header claiming far more frames
    // than there are must not keep the reader failing at the end for long (a read there costs
    // about a microsecond).
    static constexpr int kLongestUnreadableRun = 100000;

    FrameSequence(std::function<bool(cv::Mat&)> read_once, int announced_frames);

    // frame, unreadable (a frame that could not be decoded stands here) or failed (the end).
    ReadOutcome next(cv::Mat& frame);

  private:
    std::function<bool(cv::Mat&)> read_once_;
    int announced_;
    int consumed_ = 0;  // frames of the source read past, good or not
    int owed_unreadable_ = 0;
    cv::Mat held_;  // the good frame found after a run of failures
    bool holding_ = false;
    bool ended_ = false;
};

}  // namespace inference_onnx_static
