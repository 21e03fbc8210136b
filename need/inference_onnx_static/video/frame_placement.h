#pragma once
#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <optional>

#include "media/picture_times.h"
#include "video/frame_pipeline.h"

namespace inference_onnx_static {

// The written video runs at one rate; each source picture goes to the frame of that rate
// where its time falls, so a variable rate, pictures the decoder could not give and lost
// stretches keep the pictures where their sound is.
struct SlotState {
    int64_t written = 0;     // frames of the written video so far
    int64_t held_until = 0;  // the frame where the last picture's own time ends
    double shift = 0;        // seconds added to source times after a join
    bool started = false;
};

// What to do with one picture: first fill frames with the picture before (the first picture
// for those before it), of which unread are frames the source had but gave no picture for;
// then write the picture, or leave it out (dropped) when its frame is written already.
struct SlotDecision {
    int64_t fill = 0;
    int64_t unread = 0;
    bool write = true;
};

// A jump of the pictures' times back, or forward by more than this, is a join of two
// recordings: the pictures after it follow on.
inline constexpr double kLongestPictureGap = 10.0;

// Places the picture shown at start for duration seconds (0: one frame) at fps frames a second.
SlotDecision place_picture(SlotState& state, double start, double duration, double fps);
// A picture without a time takes the next frame.
SlotDecision place_untimed(SlotState& state);
// Frames the last picture still holds after it, to its own end.
int64_t frames_after_last(const SlotState& state, double fps);

// The source's reads, placed: frames the time rule drops come as ReadOutcome::dropped, the
// frames filled before a picture as unreadable (a picture the source had and did not give) or
// held (the picture before lasts), and the last picture's own length as held before the end.
// Without times (times empty, or the source's timer failing) each read is one frame, as the
// source gives it.
class PlacedFrames {
  public:
    PlacedFrames(std::function<ReadOutcome(cv::Mat&)> read,
                 std::function<std::optional<media::PictureTime>()> times, double fps);
    ReadOutcome next(cv::Mat& frame);

  private:
    std::function<ReadOutcome(cv::Mat&)> read_;
    std::function<std::optional<media::PictureTime>()> times_;
    double fps_;
    SlotState state_;
    int64_t owed_unread_ = 0, owed_held_ = 0;
    cv::Mat held_;
    std::optional<ReadOutcome> holding_;  // the read waiting behind the frames owed
    std::optional<ReadOutcome> ended_;
};

}  // namespace inference_onnx_static
