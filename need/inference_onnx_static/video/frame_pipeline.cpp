#include "video/frame_pipeline.h"

#include <opencv2/core/utility.hpp>

#include <array>
#include <chrono>
#include <utility>

#include "common/background_task.h"
#include "common/opencv_threads.h"
#include "common/thread_priority.h"
#include "models/preprocessing.h"

namespace inference_onnx_static {

namespace {

// One read and the model input made from it.
struct ReadSlot {
    ReadOutcome outcome = ReadOutcome::closed;
    cv::Mat frame;
    ModelInput input;
};

double milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

void prepare_model_input(const cv::Mat& frame, ModelInput& input) {
    normalize(resized(frame, RecurrentMattingModel::kFrameSize, input.resized), input.src);
}

PipelineEnd run_frame_pipeline(RecurrentMattingModel& model, const FrameHooks& hooks) {
    RecurrentState state = RecurrentState::initial();
    // Two slots: the next frame is read into one while the model mattes the other.
    std::array<ReadSlot, 2> slots;
    StepResult delivering;  // the result the writer thread holds
    const auto read_into = [&hooks](ReadSlot& slot) {
        slot.outcome = hooks.read(slot.frame);
        if (slot.outcome == ReadOutcome::frame) prepare_model_input(slot.frame, slot.input);
    };
    const OpenCvThreads helpers(hooks.opencv_threads);
    BackgroundTask reader, writer;  // after everything their work touches, so they end first

    if (hooks.helpers_behind_model) {
        reader.start([] { lower_this_thread_priority(); });
        writer.start([] { lower_this_thread_priority(); });
    }

    PipelineEnd end;
    size_t current = 0;
    reader.start([&read_into, first = &slots[current]] { read_into(*first); });
    for (;;) {
        reader.wait();
        ReadSlot& slot = slots[current];
        if (slot.outcome != ReadOutcome::frame) {
            end.read_failed = slot.outcome == ReadOutcome::failed;
            break;
        }
        ++end.frames;
        reader.start([&read_into, following = &slots[1 - current]] { read_into(*following); });
        const auto t1 = std::chrono::steady_clock::now();
        StepResult step = model.step(slot.input.src, state);
        state = std::move(step.next);  // the next frame is matted with this frame's memory
        const auto t2 = std::chrono::steady_clock::now();
        hooks.stepped(end.frames, milliseconds(t2 - t1));

        writer.wait();  // the previous result is delivered; its buffers are free again
        delivering = std::move(step);
        if (hooks.deliver_on_caller)
            hooks.deliver(delivering);
        else
            writer.start([&hooks, &delivering] { hooks.deliver(delivering); });
        current = 1 - current;
    }
    writer.wait();
    return end;
}

}  // namespace inference_onnx_static
