/*
 * Runs the frame loop over two read slots: while the model steps on one, the reader thread fills
 * the other, and the writer thread, unless deliver_on_caller is set, delivers the result before.
 * run() waits for the reader at the top of each turn and for the writer before it touches the kept
 * results, so the slots, delivering_ and delivered_ms_ need no lock.
 */
#include "video/frame_pipeline.h"

#include <chrono>
#include <utility>

#include "common/thread_priority.h"
#include "models/fused_input.h"

namespace inference_onnx_static {

namespace {

double milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

void prepare_model_input(const cv::Mat& frame, ModelInput& input) {
    resize_normalize(frame, RecurrentMattingModel::kFrameSize, input.src, input.resized);
}

// The parameter hooks is moved from first, so the initialisers after it read hooks_, which works
// because hooks_ is declared before those members.
FramePipeline::FramePipeline(RecurrentMattingModel& model, FrameHooks hooks)
    : model_(model),
      hooks_(std::move(hooks)),
      opencv_threads_(hooks_.opencv_threads),
      results_(model, static_cast<bool>(hooks_.release)),
      release_(hooks_.release),
      state_(RecurrentState::initial()),
      yield_(hooks_.helpers_behind_model) {}

void FramePipeline::read_into(ReadSlot& slot) {
    const auto t0 = std::chrono::steady_clock::now();
    slot.outcome = hooks_.read(slot.frame);
    if (slot.outcome == ReadOutcome::frame || slot.outcome == ReadOutcome::dropped)
        prepare_model_input(slot.frame, slot.input);
    slot.work_ms = milliseconds(std::chrono::steady_clock::now() - t0);
}

void FramePipeline::deliver() {
    const auto t0 = std::chrono::steady_clock::now();
    hooks_.deliver(*delivering_);
    delivered_ms_ = milliseconds(std::chrono::steady_clock::now() - t0);
}

void FramePipeline::hand_over() {
    // Set before the writer starts, since deliver() reads it there; run() has waited for the
    // delivery before, so it does not change under a running one.
    delivering_ = &results_.hand_over();
    if (hooks_.deliver_on_caller)
        deliver();
    else
        writer_.start([this] { deliver(); });
}

void FramePipeline::wait_for_delivery() {
    writer_.wait();
    results_.all_returned();
}

PipelineEnd FramePipeline::run() {
    bool lower_writer = false;
    PipelineEnd end;
    size_t current = 0;
    reader_.start([this, first = &slots_[current]] { read_into(*first); });
    int owed_repeats = 0;  // unreadable frames before the first good one
    for (;;) {
        reader_.wait();
        if (yield_.take_decision()) {  // both helpers are idle here and at the writer's wait
            reader_.start([] { lower_this_thread_priority(); });
            lower_writer = !hooks_.deliver_on_caller;
            if (hooks_.model_bound) hooks_.model_bound();
        }
        ReadSlot& slot = slots_[current];
        if (slot.outcome == ReadOutcome::unreadable || slot.outcome == ReadOutcome::held) {
            if (slot.outcome == ReadOutcome::unreadable) ++end.unreadable;
            // No step uses this slot, so the next read may go into it again and current stays as
            // it is.
            reader_.start([this, again = &slot] { read_into(*again); });
            wait_for_delivery();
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
        reader_.start([this, following = &slots_[1 - current]] { read_into(*following); });
        const auto t1 = std::chrono::steady_clock::now();
        StepResult step = model_.step(slot.input.src, state_);
        // The next frame is matted with this frame's memory; the old one takes the next outputs.
        model_.recycle(std::exchange(state_, std::move(step.next)));
        const auto t2 = std::chrono::steady_clock::now();
        hooks_.stepped(end.frames, milliseconds(t2 - t1));

        wait_for_delivery();  // the previous result is delivered; its buffers are free again
        if (std::exchange(lower_writer, false)) writer_.start([] { lower_this_thread_priority(); });
        // delivered_ms_ is the time of the last delivery before this frame's, 0 until one has run;
        // it is read only after the wait above, since the writer thread may set it.
        StageTimes times{milliseconds(t2 - t1), slot.work_ms, delivered_ms_};
        if (hooks_.decision_times) times = hooks_.decision_times(times);
        yield_.record(times.step_ms, times.read_ms, times.deliver_ms);
        results_.add(std::move(step));
        if (shown) {
            // With two unreadable frames before the first good one, this loop hands its result
            // over twice and the call below once: three deliveries, while end.frames is 1.
            for (; owed_repeats > 0; --owed_repeats) {
                hand_over();
                wait_for_delivery();
            }
            hand_over();
        }
        current = 1 - current;
    }
    // The loop can end with a delivery still running. The results stay kept here, as they may go
    // only after the release hook, when the members are destroyed.
    writer_.wait();
    return end;
}

PipelineEnd run_frame_pipeline(RecurrentMattingModel& model, const FrameHooks& hooks) {
    FramePipeline pipeline(model, hooks);
    return pipeline.run();
}

}  // namespace inference_onnx_static
