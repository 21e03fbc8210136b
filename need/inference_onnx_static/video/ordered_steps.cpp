/*
 * Holds step times and finished ranges in two maps keyed by step, and moves next_ forward through
 * them whenever either gains an entry.
 */
#include "video/ordered_steps.h"

#include <utility>

namespace inference_onnx_static {

OrderedSteps::OrderedSteps(std::function<void(int64_t, double)> tell) : tell_(std::move(tell)) {}

void OrderedSteps::report(int64_t step, double ms) {
    const std::lock_guard<std::mutex> lock(mutex_);
    waiting_[step] = ms;
    advance();
}

void OrderedSteps::mark_done(int64_t first, int64_t end) {
    if (end <= first) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    done_[first] = end;
    advance();
}

int64_t OrderedSteps::next() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return next_;
}

void OrderedSteps::advance() {
    // With next_ at 1, the range [1, 4) done and steps 4 and 5 waiting, next_ jumps to 4, both are
    // told, and it stops at 6. tell_ must not call back into this object: mutex_ is held.
    for (;;) {
        if (const auto done = done_.find(next_); done != done_.end()) {
            next_ = done->second;
            done_.erase(done);
            continue;
        }
        const auto waiting = waiting_.find(next_);
        if (waiting == waiting_.end()) return;
        // Told under the lock, so two threads never interleave their lines.
        tell_(next_, waiting->second);
        waiting_.erase(waiting);
        ++next_;
    }
}

}  // namespace inference_onnx_static
