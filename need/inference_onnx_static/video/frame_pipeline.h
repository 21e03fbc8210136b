#pragma once
#include <opencv2/core.hpp>

#include <functional>

#include "models/model_one.h"
#include "models/tensor.h"
#include "video/helper_yield.h"

namespace inference_onnx_static {

// What reading the next frame gave.
enum class ReadOutcome {
    frame,       // a frame was read
    closed,      // the source no longer reports itself open
    failed,      // the source is open but gave no frame
    unreadable,  // the source has a frame here that could not be decoded; more follow
    held,        // the picture before lasts over this frame too
    dropped,     // a frame to matte whose result is not written: its time is written already
};

// The model's input made from one decoded frame: resized to the model's frame size, normalised.
struct ModelInput {
    cv::Mat resized;  // the resized frame, kept only where cv::resize itself made it
    Tensor src;
};
void prepare_model_input(const cv::Mat& frame, ModelInput& input);

// The caller's side of the pipeline; all three functions must be set.
struct FrameHooks {
    // Reads the next frame into frame; runs on the reader thread.
    std::function<ReadOutcome(cv::Mat& frame)> read;
    // Called after the step of frame index (counted from 1) with the step's milliseconds.
    std::function<void(int index, double step_ms)> stepped;
    // Takes one frame's result; runs on the writer thread unless deliver_on_caller is set. With
    // a release hook, the result stays valid and unchanged until the next delivery has returned.
    std::function<void(const StepResult& result)> deliver;
    // Called once as the run ends, by an error too, before the last results go: work that a
    // delivery left reading a result on other threads must be over when it returns. Optional.
    std::function<void()> release;
    // Deliver on the calling thread, for work that thread alone may do (a preview window).
    bool deliver_on_caller = false;
    // OpenCV's pool while the frames run: the reader and the writer use it beside the model.
    int opencv_threads = 1;
    // The reader and writer threads step behind the model's, which every frame waits for,
    // once its first frames show it to be the slowest stage by far (video/helper_yield.h).
    bool helpers_behind_model = false;
    // Called once on the calling thread, between two steps, when those first frames show the
    // model to be the limit by far (only with helpers_behind_model); may reopen the model.
    std::function<void()> model_bound;
    // Given one frame's measured times, the times that decision reads; unset, the measured ones.
    // Tests fix them here, so that the decision does not hang on the machine's speed.
    std::function<StageTimes(const StageTimes& measured)> decision_times;
};

// How the frames ended.
struct PipelineEnd {
    int frames = 0;            // frames matted and delivered
    bool read_failed = false;  // ended by ReadOutcome::failed rather than closed
    int unreadable = 0;        // frames that could not be decoded, each given the result before
};

// Mattes frames until the source ends, carrying model one's state from frame to frame. The next
// frame is read while the model mattes this one, and this one's result is delivered while the
// model mattes the next. OpenCV's helper threads are held to hooks.opencv_threads meanwhile (one
// by default), so the reader and the writer keep to a core each. An unreadable frame is delivered
// the result before it again (the first good result, for those before any), so the timing stays.
// A held frame is delivered the result before again too, not counted; a dropped frame is matted
// (the state goes on) and its result not delivered. An error in any hook ends the run and is
// rethrown here.
PipelineEnd run_frame_pipeline(RecurrentMattingModel& model, const FrameHooks& hooks);

}  // namespace inference_onnx_static
