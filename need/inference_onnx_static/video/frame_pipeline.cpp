#include "video/frame_pipeline.h"

#include <opencv2/core/utility.hpp>

#include <array>
#include <chrono>
#include <utility>

#include "common/background_task.h"
#include "models/preprocessing.h"

namespace inference_onnx_static {

namespace {

// One read and the model input made from it.
struct ReadSlot {
    ReadOutcome outcome = ReadOutcome::closed;
    cv::Mat frame;
    ModelInput input;
};

// OpenCV's own helper threads limited for as long as the object lives.
class OpenCvThreads {
  public:
    explicit OpenCvThreads(int threads) : before_(cv::getNumThreads()) {
        cv::setNumThreads(threads);
    }
    ~OpenCvThreads() { cv::setNumThreads(before_); }
    OpenCvThreads(const OpenCvThreads&) = delete;
    OpenCvThreads& operator=(const OpenCvThreads&) = delete;

  private:
    int before_;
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
    const OpenCvThreads single_threaded_helpers(1);
    BackgroundTask reader, writer;  // after everything their work touches, so they end first

    PipelineEnd end;
    size_t current = 0;
    reader.start([&read_into, first = &slots[current]] { read_into(*first); });
    int owed_repeats = 0;  // unreadable frames before the first good one
    const auto deliver = [&hooks, &writer, &delivering] {
        if (hooks.deliver_on_caller)
            hooks.deliver(delivering);
        else
            writer.start([&hooks, &delivering] { hooks.deliver(delivering); });
    };
    for (;;) {
        reader.wait();
        ReadSlot& slot = slots[current];
        if (slot.outcome == ReadOutcome::unreadable) {
            ++end.unreadable;
            reader.start([&read_into, &slot] { read_into(slot); });
            writer.wait();
            if (end.frames > 0)
                deliver();
            else
                ++owed_repeats;
            continue;
        }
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
        for (; owed_repeats > 0; --owed_repeats) {
            deliver();
            writer.wait();
        }
        deliver();
        current = 1 - current;
    }
    writer.wait();
    return end;
}

}  // namespace inference_onnx_static
