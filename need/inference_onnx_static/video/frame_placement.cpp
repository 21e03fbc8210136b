/*
 * Turns the pictures' times into frame numbers at one fixed rate and deals the result out one
 * frame per call. PlacedFrames::next reads a picture ahead, has place_picture or place_untimed
 * work out the frames due before it, and gives those out first, the picture last. The placing
 * functions share one SlotState, so pictures must be placed in the order they are read.
 */
#include "video/frame_placement.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace inference_onnx_static {

namespace {

int64_t frame_at(double seconds, double fps) {
    return std::llround(seconds * fps);
}

}  // namespace

SlotDecision place_picture(SlotState& state, double start, double duration, double fps) {
    // Written as a negation so that a NaN rate also takes the untimed way.
    if (!(fps > 0) || !std::isfinite(start)) return place_untimed(state);
    const auto longest = static_cast<int64_t>(kLongestPictureGap * fps);
    int64_t frame = frame_at(start + state.shift, fps);
    SlotDecision decision;
    if (!state.started) {
        // Frames before the first picture were in the source but could not be decoded.
        if (frame < 0 || frame > longest) {
            state.shift = -start;
            frame = 0;
        }
        decision.fill = decision.unread = frame;
        // One frame back is taken as two pictures falling on one frame, not as a join: with 100
        // written, frame 99 is dropped, while 98 becomes frame 100 and shifts the later times with
        // it.
        state.started = true;
    } else if (frame < state.written - 1 || frame > state.written + longest) {
        state.shift = static_cast<double>(state.written) / fps - start;
        frame = state.written;
    } else if (frame < state.written) {
        decision.write = false;
    } else {
        decision.fill = frame - state.written;
        // Only frames past the last picture's own end count as unread: with written 10, held_until
        // 12 and frame 15, fill is 5 and unread 3, leaving 2 held.
        decision.unread = std::max<int64_t>(0, frame - std::max(state.written, state.held_until));
    }
    const int64_t end = duration > 0 ? frame_at(start + state.shift + duration, fps) : frame + 1;
    if (decision.write) {
        state.written = frame + 1;
        state.held_until = std::max(end, frame + 1);
    } else {
        state.held_until = std::max(state.held_until, end);
    }
    return decision;
}

SlotDecision place_untimed(SlotState& state) {
    state.started = true;
    state.held_until = ++state.written;
    return {};
}

int64_t frames_after_last(const SlotState& state, double fps) {
    const auto longest = static_cast<int64_t>(kLongestPictureGap * std::max(fps, 0.0));
    return std::clamp<int64_t>(state.held_until - state.written, 0, longest);
}

PlacedFrames::PlacedFrames(std::function<ReadOutcome(cv::Mat&)> read,
                           std::function<std::optional<media::PictureTime>()> times, double fps)
    : read_(std::move(read)), times_(std::move(times)), fps_(fps) {}

ReadOutcome PlacedFrames::next(cv::Mat& frame) {
    for (;;) {
        if (owed_unread_ > 0) {
            --owed_unread_;
            return ReadOutcome::unreadable;
        }
        if (owed_held_ > 0) {
            --owed_held_;
            return ReadOutcome::held;
        }
        if (holding_) {
            frame = held_;
            // Lets go of the pixels just shared with the caller, so the next read cannot overwrite
            // them.
            held_ = cv::Mat();
            return *std::exchange(holding_, std::nullopt);
        }
        if (ended_) return *ended_;
        const ReadOutcome read = read_(held_);
        if (!times_) {
            frame = held_;
            held_ = cv::Mat();
            return read;
        }
        if (read == ReadOutcome::unreadable) continue;  // the pictures' times show the gap
        if (read != ReadOutcome::frame) {
            // The end waits in ended_ until the last picture's remaining frames are given, then
            // every later call returns it.
            owed_held_ = frames_after_last(state_, fps_);
            ended_ = read;
            continue;
        }
        std::optional<media::PictureTime> time;
        if (times_) time = times_();
        if (!time) times_ = nullptr;  // the timer gave out: one frame per read from here on
        const SlotDecision decision = time && time->known
                                          ? place_picture(state_, time->start, time->duration, fps_)
                                          : place_untimed(state_);
        owed_unread_ = decision.unread;
        owed_held_ = decision.fill - decision.unread;
        holding_ = decision.write ? ReadOutcome::frame : ReadOutcome::dropped;
    }
}

}  // namespace inference_onnx_static
