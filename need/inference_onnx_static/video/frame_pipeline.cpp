#include "video/frame_pipeline.h"

#include <opencv2/core/utility.hpp>

#include <array>
#include <chrono>
#include <list>
#include <utility>

#include "common/background_task.h"
#include "common/opencv_threads.h"
#include "common/thread_priority.h"
#include "models/fused_input.h"
#include "video/helper_yield.h"

namespace inference_onnx_static {

namespace {

// One read and the model input made from it.
struct ReadSlot {
    ReadOutcome outcome = ReadOutcome::closed;
    double work_ms = 0;  // reading and preparing it
    cv::Mat frame;
    ModelInput input;
};

// Calls a hook as it goes out of scope, the way a run ends or fails.
class ReleaseGuard {
  public:
    explicit ReleaseGuard(const std::function<void()>& hook) : hook_(hook) {}
    ~ReleaseGuard() {
        if (hook_) hook_();
    }
    ReleaseGuard(const ReleaseGuard&) = delete;
    ReleaseGuard& operator=(const ReleaseGuard&) = delete;

  private:
    const std::function<void()>& hook_;
};

// The results a run holds: the current one, which a delivery or a held frame hands over, and
// those handed over whose following delivery has not returned yet (with a release hook, what a
// delivery gave to threads of its own reads its result until then). Changed only while the
// writer thread is idle; the list keeps the address of a result being delivered.
class KeptResults {
  public:
    KeptResults(RecurrentMattingModel& model, bool kept_after_delivery)
        : model_(model), keep_(kept_after_delivery) {}

    // The newest step becomes the current result, delivered or not (a frame left out is still
    // the picture a held frame after it shows).
    void add(StepResult step) {
        kept_.push_back({std::move(step), -1});
        collect();
    }
    // The current result, marked as handed over in the next delivery.
    const StepResult& hand_over() {
        kept_.back().last_handed = handed_++;
        return kept_.back().result;
    }
    // Every delivery handed over has returned: what nothing reads any more goes back.
    void all_returned() {
        returned_ = handed_;
        collect();
    }

  private:
    struct Entry {
        StepResult result;
        long last_handed;  // the last delivery that handed it over, -1 for none
    };
    void collect() {
        for (auto e = kept_.begin(); e != kept_.end() && std::next(e) != kept_.end();) {
            const bool readable = e->last_handed >= 0 && (keep_ ? e->last_handed + 1 >= returned_
                                                                : e->last_handed >= returned_);
            if (readable) {
                ++e;
            } else {
                model_.recycle(std::move(e->result));
                e = kept_.erase(e);
            }
        }
    }

    RecurrentMattingModel& model_;
    bool keep_;
    std::list<Entry> kept_;
    long handed_ = 0, returned_ = 0;
};

double milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

void prepare_model_input(const cv::Mat& frame, ModelInput& input) {
    resize_normalize(frame, RecurrentMattingModel::kFrameSize, input.src, input.resized);
}

PipelineEnd run_frame_pipeline(RecurrentMattingModel& model, const FrameHooks& hooks) {
    RecurrentState state = RecurrentState::initial();
    // Two slots: the next frame is read into one while the model mattes the other.
    std::array<ReadSlot, 2> slots;
    // Restored only once the release hook has run: work it waits for may use OpenCV's pool.
    const OpenCvThreads helpers(hooks.opencv_threads);
    KeptResults results(model, static_cast<bool>(hooks.release));
    const StepResult* delivering = nullptr;  // set before each delivery starts
    // Ends after the writer thread, before the results it guards.
    const ReleaseGuard release(hooks.release);
    double delivered_ms = 0;  // the last delivery, written by whichever thread delivers
    const auto read_into = [&hooks](ReadSlot& slot) {
        const auto t0 = std::chrono::steady_clock::now();
        slot.outcome = hooks.read(slot.frame);
        if (slot.outcome == ReadOutcome::frame || slot.outcome == ReadOutcome::dropped)
            prepare_model_input(slot.frame, slot.input);
        slot.work_ms = milliseconds(std::chrono::steady_clock::now() - t0);
    };
    const auto deliver = [&hooks, &delivering, &delivered_ms] {
        const auto t0 = std::chrono::steady_clock::now();
        hooks.deliver(*delivering);
        delivered_ms = milliseconds(std::chrono::steady_clock::now() - t0);
    };
    BackgroundTask reader, writer;  // after everything their work touches, so they end first

    HelperYield yield(hooks.helpers_behind_model);
    bool lower_writer = false;

    PipelineEnd end;
    size_t current = 0;
    reader.start([&read_into, first = &slots[current]] { read_into(*first); });
    int owed_repeats = 0;  // unreadable frames before the first good one
    // The result in delivering goes to the writer thread, or to this one when it must.
    const auto hand_over = [&hooks, &writer, &deliver, &results, &delivering] {
        delivering = &results.hand_over();
        if (hooks.deliver_on_caller)
            deliver();
        else
            writer.start(deliver);
    };
    for (;;) {
        reader.wait();
        if (yield.take_decision()) {  // both helpers are idle here and at the writer's wait
            reader.start([] { lower_this_thread_priority(); });
            lower_writer = !hooks.deliver_on_caller;
            if (hooks.model_bound) hooks.model_bound();
        }
        ReadSlot& slot = slots[current];
        if (slot.outcome == ReadOutcome::unreadable || slot.outcome == ReadOutcome::held) {
            if (slot.outcome == ReadOutcome::unreadable) ++end.unreadable;
            reader.start([&read_into, &slot] { read_into(slot); });
            writer.wait();
            results.all_returned();
            if (end.frames > 0)
                hand_over();
            else
                ++owed_repeats;
            continue;
        }
        const bool shown = slot.outcome == ReadOutcome::frame;
        if (!shown && slot.outcome != ReadOutcome::dropped) {
            end.read_failed = slot.outcome == ReadOutcome::failed;
            break;
        }
        ++end.frames;
        reader.start([&read_into, following = &slots[1 - current]] { read_into(*following); });
        const auto t1 = std::chrono::steady_clock::now();
        StepResult step = model.step(slot.input.src, state);
        // The next frame is matted with this frame's memory; the old one takes the next outputs.
        model.recycle(std::exchange(state, std::move(step.next)));
        const auto t2 = std::chrono::steady_clock::now();
        hooks.stepped(end.frames, milliseconds(t2 - t1));

        writer.wait();  // the previous result is delivered; its buffers are free again
        results.all_returned();
        if (std::exchange(lower_writer, false)) writer.start([] { lower_this_thread_priority(); });
        StageTimes times{milliseconds(t2 - t1), slot.work_ms, delivered_ms};
        if (hooks.decision_times) times = hooks.decision_times(times);
        yield.record(times.step_ms, times.read_ms, times.deliver_ms);
        results.add(std::move(step));
        if (shown) {
            for (; owed_repeats > 0; --owed_repeats) {
                hand_over();
                writer.wait();
                results.all_returned();
            }
            hand_over();
        }
        current = 1 - current;
    }
    writer.wait();
    return end;
}

}  // namespace inference_onnx_static
