#pragma once
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace inference_onnx_static {

// Runs work(index, worker) for every index below count on threads of its own, at most `workers`
// indexes from the one the calling thread waits for, so that the calling thread takes the
// results in order while the next ones are made; worker tells the threads apart, from 0.
class OrderedWork {
  public:
    using Work = std::function<void(size_t index, int worker)>;
    OrderedWork(size_t count, int workers, Work work);
    ~OrderedWork();  // no further index starts; waits for the ones in hand
    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    // Waits until work(index) is done and rethrows its error. Indexes are waited for in order:
    // every earlier one is then finished with, and the ones up to index + workers - 1 may start.
    void wait(size_t index);

  private:
    void loop(int worker);

    const size_t count_;
    const size_t window_;
    const Work work_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_ = 0;  // the first index no thread has taken
    size_t head_ = 0;  // the index the calling thread waits for
    std::vector<char> done_;
    std::vector<std::exception_ptr> errors_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace inference_onnx_static
