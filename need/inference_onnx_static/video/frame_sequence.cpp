/*
 * Reads on after a failed read until a good frame turns up or the tries run out, then replays what
 * it found: one unreadable per failed read, then the good frame kept in held_.
 */
#include "video/frame_sequence.h"

#include <algorithm>
#include <utility>

namespace inference_onnx_static {

int reported_frame_count(double reported) {
    if (!(reported > -2147483648.0 && reported < 2147483648.0)) return 0;
    return static_cast<int>(reported);
}

FrameSequence::FrameSequence(std::function<bool(cv::Mat&)> read_once, int announced_frames)
    : read_once_(std::move(read_once)), announced_(announced_frames) {}

ReadOutcome FrameSequence::next(cv::Mat& frame) {
    if (owed_unreadable_ > 0) {
        --owed_unreadable_;
        return ReadOutcome::unreadable;
    }
    if (holding_) {
        frame = held_;
        held_ = cv::Mat();
        holding_ = false;
        return ReadOutcome::frame;
    }
    if (ended_) return ReadOutcome::failed;
    if (read_once_(frame)) {
        ++consumed_;
        return ReadOutcome::frame;
    }
    // The read that just failed accounts for the 1 taken off: with 100 announced and 40 consumed,
    // up to 63 more reads are tried.
    const int tries =
        std::min(std::max(0, announced_ - consumed_ - 1), kLongestUnreadableRun) + kSpareReads;
    for (int failures = 1; failures <= tries; ++failures) {
        if (read_once_(held_)) {
            holding_ = true;
            // Success on the third try means three failed reads and a good one: four consumed, one
            // unreadable returned now and two owed.
            consumed_ += failures + 1;
            owed_unreadable_ = failures - 1;
            return ReadOutcome::unreadable;
        }
    }
    ended_ = true;
    return ReadOutcome::failed;
}

}  // namespace inference_onnx_static
