/*
 * Hands indexes in rising order to a fixed set of threads and lets one caller collect them in the
 * same order. One mutex guards the counters, flags and stored errors, and one condition variable
 * wakes both sides. wait() moves the window forward, and loop() starts what fits in it.
 */
#include "common/ordered_work.h"

#include <algorithm>
#include <utility>

namespace inference_onnx_static {

OrderedWork::OrderedWork(size_t count, int workers, Work work)
    : count_(count),
      window_(static_cast<size_t>(std::max(workers, 1))),
      work_(std::move(work)),
      done_(count, 0),
      errors_(count) {
    for (int w = 0; w < std::max(workers, 1); ++w) threads_.emplace_back([this, w] { loop(w); });
}

OrderedWork::~OrderedWork() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void OrderedWork::wait(size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    // With 2 workers and head_ at 3, indexes 3 and 4 may start; 5 is held back until wait(4).
    head_ = std::max(head_, index);
    changed_.notify_all();
    changed_.wait(lock, [&] { return done_[index] != 0; });
    if (errors_[index]) std::rethrow_exception(errors_[index]);
}

void OrderedWork::loop(int worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Never more indexes in hand than workers: each holds a picture's memory until taken.
        changed_.wait(lock,
                      [&] { return stopping_ || next_ >= count_ || next_ < head_ + window_; });
        if (stopping_ || next_ >= count_) return;
        const size_t index = next_++;
        // The work runs unlocked, or the threads would take turns.
        lock.unlock();
        std::exception_ptr error;
        try {
            work_(index, worker);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        errors_[index] = error;
        done_[index] = 1;
        changed_.notify_all();
    }
}

}  // namespace inference_onnx_static
