/*
 * Hands one callable at a time to a single worker thread; a mutex guards the shared state and one
 * condition variable signals changes in both directions. start() first waits out the earlier work,
 * so that work's error can surface there too. loop() runs the callable unlocked and stores what it
 * threw.
 */
#include "common/background_task.h"

#include <utility>

namespace inference_onnx_static {

// thread_ is declared last, so the mutex and flags exist before loop() uses them.
BackgroundTask::BackgroundTask() : thread_([this] { loop(); }) {}

BackgroundTask::~BackgroundTask() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BackgroundTask::start(std::function<void()> work) {
    wait();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_ = std::move(work);
        busy_ = true;
    }
    changed_.notify_all();
}

void BackgroundTask::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    // The exchange clears the error, so it is thrown once.
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void BackgroundTask::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_ || stopping_; });
        if (stopping_) return;
        std::function<void()> work = std::move(work_);
        lock.unlock();
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        error_ = error;
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace inference_onnx_static
