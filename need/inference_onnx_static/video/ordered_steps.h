#pragma once
// The progress of frames matted out of order, told in order.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace inference_onnx_static {

// Collects each matted frame's step time from any thread and hands them to tell() in frame
// order: frame n is told once every frame before it is done. Frames done by an earlier run
// are marked done and passed over without a word.
class OrderedSteps {
  public:
    explicit OrderedSteps(std::function<void(int64_t step, double ms)> tell);

    // Step step (counted from 1) took ms; tells it and every waiting one it unblocks.
    void report(int64_t step, double ms);
    // Steps [first, end) need no telling.
    void mark_done(int64_t first, int64_t end);
    // The first step not yet told or passed over.
    int64_t next() const;

  private:
    void advance();  // with mutex_ held

    std::function<void(int64_t, double)> tell_;
    mutable std::mutex mutex_;
    std::map<int64_t, double> waiting_;
    std::map<int64_t, int64_t> done_;  // first -> end
    int64_t next_ = 1;
};

}  // namespace inference_onnx_static
