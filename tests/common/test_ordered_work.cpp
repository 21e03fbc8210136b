#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/ordered_work.h"

namespace inference_onnx_static {
namespace {

// Every index is worked once, by one worker at a time per worker number, never further ahead
// of the index waited for than the workers, and taken in order with what its work made.
TEST(OrderedWork, EveryIndexOnceInOrderWithinTheWindow) {
    for (const int workers : {1, 2, 3, 5}) {
        SCOPED_TRACE(workers);
        constexpr size_t kCount = 60;
        std::vector<size_t> made(kCount, 0);
        std::vector<std::atomic<int>> runs(kCount);
        std::vector<std::atomic<bool>> busy(static_cast<size_t>(workers));
        std::atomic<size_t> waited_for{0};
        std::atomic<int> beyond_window{0}, bad_worker{0}, overlapping{0};
        {
            OrderedWork work(kCount, workers, [&](size_t index, int worker) {
                if (worker < 0 || worker >= workers) {
                    ++bad_worker;
                    return;
                }
                if (busy[static_cast<size_t>(worker)].exchange(true)) ++overlapping;
                if (index >= waited_for.load() + static_cast<size_t>(workers)) ++beyond_window;
                ++runs[index];
                made[index] = index * 7 + 1;
                std::this_thread::yield();
                busy[static_cast<size_t>(worker)] = false;
            });
            for (size_t i = 0; i < kCount; ++i) {
                waited_for = i;  // published before wait() lets later indexes start
                work.wait(i);
                EXPECT_EQ(made[i], i * 7 + 1) << i;
            }
        }
        for (size_t i = 0; i < kCount; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
        EXPECT_EQ(beyond_window.load(), 0);
        EXPECT_EQ(bad_worker.load(), 0);
        EXPECT_EQ(overlapping.load(), 0);
    }
}

// An error is handed back at its own index, so the first in order wins over one thrown
// earlier in time by a later index; the indexes before it are taken as usual.
TEST(OrderedWork, TheFirstErrorInOrderWinsOverAnEarlierThrownLaterOne) {
    std::atomic<bool> later_thrown{false};
    OrderedWork work(4, 4, [&](size_t index, int) {
        if (index == 3) {
            later_thrown = true;
            throw std::runtime_error("three");
        }
        if (index == 1) {
            while (!later_thrown.load()) std::this_thread::yield();
            throw std::runtime_error("one");
        }
    });
    EXPECT_NO_THROW(work.wait(0));
    try {
        work.wait(1);
        FAIL() << "no error at index 1";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "one");
    }
    EXPECT_NO_THROW(work.wait(2));
    EXPECT_THROW(work.wait(3), std::runtime_error);
}

// Ended early (as a job ended by an error), no index beyond the window ever starts and the
// ones in hand are waited for.
TEST(OrderedWork, EndedEarlyStartsNothingBeyondTheWindow) {
    std::atomic<int> started{0}, finished{0};
    {
        OrderedWork work(100, 3, [&](size_t, int) {
            ++started;
            std::this_thread::yield();
            ++finished;
        });
        work.wait(0);
    }
    EXPECT_LE(started.load(), 3);
    EXPECT_EQ(started.load(), finished.load());
}

}  // namespace
}  // namespace inference_onnx_static
