// BackgroundTask: errors handed back once, one work at a time, the destructor waits.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/background_task.h"

using inference_onnx_static::BackgroundTask;

namespace {

enum class Op { Start, Wait, Destroy };

struct Step {
    Op op;
    const char* work_error;  // Start: the work throws this after it ran; nullptr: it succeeds
    const char* thrown;      // what this call must throw; nullptr: it must return normally
};

struct TaskCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> events;  // what the works did, in order ("begin 0", "end 0", ...)
};
void PrintTo(const TaskCase& c, std::ostream* os) {
    *os << c.name;
}

Step start(const char* work_error = nullptr, const char* thrown = nullptr) {
    return {Op::Start, work_error, thrown};
}
Step wait(const char* thrown = nullptr) {
    return {Op::Wait, nullptr, thrown};
}
Step destroy() {
    return {Op::Destroy, nullptr, nullptr};
}

class EventLog {
  public:
    void add(std::string event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// The error a call threw, or nothing.
template <typename Call>
std::optional<std::string> thrown_by(Call call) {
    try {
        call();
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

class BackgroundTaskSteps : public ::testing::TestWithParam<TaskCase> {};

}  // namespace

TEST_P(BackgroundTaskSteps, HandsBackErrorsAndRunsOneWorkAtATime) {
    // Repeated because a missing wait shows only when the thread has not yet taken the work.
    for (int round = 0; round < 20; ++round) {
        EventLog log;
        auto task = std::make_unique<BackgroundTask>();
        for (size_t i = 0; i < GetParam().steps.size(); ++i) {
            const Step& step = GetParam().steps[i];
            SCOPED_TRACE("round " + std::to_string(round) + ", step " + std::to_string(i));
            std::optional<std::string> thrown;
            if (step.op == Op::Start) {
                const std::string id = std::to_string(i);
                const char* error = step.work_error;
                thrown = thrown_by([&] {
                    task->start([&log, id, error] {
                        log.add("begin " + id);
                        // Long enough for a following call to meet the work still running.
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        log.add("end " + id);
                        if (error) throw std::runtime_error(error);
                    });
                });
            } else if (step.op == Op::Wait) {
                thrown = thrown_by([&] { task->wait(); });
            } else {
                task.reset();
            }
            EXPECT_EQ(thrown, step.thrown ? std::optional<std::string>(step.thrown) : std::nullopt);
        }
        task.reset();
        EXPECT_EQ(log.events(), GetParam().events);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackgroundTaskSteps,
    ::testing::Values(
        TaskCase{"ErrorThroughWait", {start("bad frame"), wait("bad frame")}, {"begin 0", "end 0"}},
        TaskCase{"SecondWaitAfterRethrowReturns",
                 {start("bad frame"), wait("bad frame"), wait(), wait()},
                 {"begin 0", "end 0"}},
        // The next start hands the error back instead of starting its own work.
        TaskCase{"ErrorThroughNextStart",
                 {start("bad frame"), start(nullptr, "bad frame"), wait()},
                 {"begin 0", "end 0"}},
        TaskCase{"UsableAfterAnErrorWasHandedBack",
                 {start("bad frame"), start(nullptr, "bad frame"), start(), wait()},
                 {"begin 0", "end 0", "begin 2", "end 2"}},
        TaskCase{"LaterErrorAfterSuccessfulWork",
                 {start(), start("bad sound"), wait("bad sound"), start(), wait()},
                 {"begin 0", "end 0", "begin 1", "end 1", "begin 3", "end 3"}},
        TaskCase{"StartWaitsForThePreviousWork",
                 {start(), start(), start(), wait()},
                 {"begin 0", "end 0", "begin 1", "end 1", "begin 2", "end 2"}},
        TaskCase{"DestructorWaitsForTheWork", {start(), destroy()}, {"begin 0", "end 0"}},
        // An error nobody waited for is dropped: a destructor that threw would end the program.
        TaskCase{"DestructorDropsAnErrorNotWaitedFor",
                 {start("bad frame"), destroy()},
                 {"begin 0", "end 0"}},
        TaskCase{"DestructorWithoutWork", {destroy()}, {}}),
    [](const auto& row) { return std::string(row.param.name); });

// start() hands the work to the task's own thread and returns while it runs.
TEST(BackgroundTask, StartReturnsWhileTheWorkRunsOnAnotherThread) {
    std::promise<void> released;
    std::shared_future<void> release = released.get_future().share();
    std::thread::id worker;
    bool released_in_time = false;
    BackgroundTask task;
    task.start([&] {
        worker = std::this_thread::get_id();
        released_in_time = release.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    });
    released.set_value();
    task.wait();
    EXPECT_TRUE(released_in_time) << "start() ran the work before returning";
    EXPECT_NE(worker, std::this_thread::get_id());
}
