#pragma once
// The engine that mattes a video's segments side by side: sessions of few threads, each with
// its own decoder and model, taking the segments in turn.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "models/model_one.h"
#include "video/segment_plan.h"

namespace inference_onnx_static {

// Takes one segment's written results in frame order, on its pipeline's writer thread.
class SegmentSink {
  public:
    virtual ~SegmentSink() = default;  // an unfinished segment leaves no file
    virtual void put(const StepResult& result) = 0;
    // Work put() left reading a result on other threads is over (the pipeline's release hook).
    virtual void release() {}
    // Every frame is written: the segment's file is complete and in place.
    virtual void finish() = 0;
    // Sound packets the finished files left out as damaged.
    virtual int damaged_sound() const { return 0; }
};

// What one segment gave.
struct SegmentOutcome {
    int64_t written = 0;     // frames written
    int64_t first_step = 0;  // the frames matted and told, counted from 1: [first, end)
    int64_t end_step = 0;
    bool read_failed = false;  // the last segment: the video ended by a failed read
    int unreadable = 0;        // written frames that could not be decoded
    int damaged_sound = 0;     // sound packets its own files left out (SegmentSink::damaged_sound)
};

struct SegmentWork {
    std::string weight;
    std::string video_path;
    SegmentShape shape;
    std::vector<SegmentRange> ranges;
    // Segments done by an earlier run, passed over (empty: none).
    std::vector<bool> finished;
    // The sink of segment k, opened as its session takes it.
    std::function<std::unique_ptr<SegmentSink>(size_t k)> open_sink;
    // Called once segment k's sink has finished, from that session's thread, one at a time.
    std::function<void(size_t k, const SegmentOutcome& outcome)> segment_done;
    // A matted frame's step (counted from 1 over the whole video) and its milliseconds, from
    // any session's thread; the caller puts them in order (OrderedSteps).
    std::function<void(int64_t step, double ms)> stepped;
    // Set from outside to stop; the segments under way leave nothing.
    const std::atomic<bool>* stop = nullptr;
};

// Mattes the unfinished segments, sessions side by side; the first error ends every session
// and is rethrown once all have stopped. first_model, when given, serves as the first session's
// model (opened again with that session's threads). Outcomes by segment; a segment passed over
// or not reached has none written.
std::vector<SegmentOutcome> run_segments(const SegmentWork& work,
                                         RecurrentMattingModel* first_model = nullptr);

}  // namespace inference_onnx_static
