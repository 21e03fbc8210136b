#pragma once
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace inference_onnx_static {

// One thread that runs one piece of work at a time, so reading and writing frames can go on
// while the model runs. An error in the work is handed back by the next wait().
class BackgroundTask {
  public:
    BackgroundTask();
    ~BackgroundTask();  // waits for the work in hand, then ends the thread
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Waits for the previous work, then starts this one.
    void start(std::function<void()> work);
    // Waits until the work in hand is done; rethrows its error.
    void wait();

  private:
    void loop();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> work_;
    std::exception_ptr error_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace inference_onnx_static
