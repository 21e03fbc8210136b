#pragma once
#include <opencv2/core.hpp>

#include <array>
#include <functional>
#include <utility>

#include "common/background_task.h"
#include "common/opencv_threads.h"
#include "models/model_one.h"
#include "models/tensor.h"
#include "video/helper_yield.h"
#include "video/kept_results.h"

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

// A frame's result: who owns it, and until when.
//  - The model's step makes it; the pipeline owns it (video/kept_results.h) until it hands it
//    back to the model (RecurrentMattingModel::recycle), whose later steps write into it.
//  - deliver(result) lends it. Without a release hook the loan ends when that delivery returns.
//    With one, it lasts until the next delivery has returned, and at the end of the run until
//    the release hook has returned: a delivery may hand the result's planes to threads of its
//    own (AlphaVideos::submit gives them to the two encoders, which read them in place), and
//    release must return only once no such thread reads any result (AlphaVideos::release_results
//    waits for both encoders to be idle). A held or unreadable frame lends the same result again.
//  - The result is never changed while lent. The pipeline hands results back only on its
//    calling thread, while no delivery runs (the writer thread is idle).
// Which thread runs what: read on the reader thread; the model's step, recycle, stepped,
// model_bound and release on the calling thread; deliver on the writer thread, or on the
// calling thread with deliver_on_caller. A hook is never called twice at once.

// The caller's side of the pipeline; read, stepped and deliver must be set.
struct FrameHooks {
    // Reads the next frame into frame; runs on the reader thread.
    std::function<ReadOutcome(cv::Mat& frame)> read;
    // Called after the step of frame index (counted from 1) with the step's milliseconds.
    std::function<void(int index, double step_ms)> stepped;
    // Takes one frame's result, lent as stated above; runs on the writer thread unless
    // deliver_on_caller is set.
    std::function<void(const StepResult& result)> deliver;
    // Called once as the pipeline ends, after its run or an error, once the last delivery has
    // returned and before the results go: work that deliveries left reading results on other
    // threads must be over when it returns. Optional.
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

// Calls a function once as it goes out of scope, the way a run ends or fails.
class CallAtEnd {
  public:
    explicit CallAtEnd(std::function<void()> call) : call_(std::move(call)) {}
    ~CallAtEnd() {
        if (call_) call_();
    }
    CallAtEnd(const CallAtEnd&) = delete;
    CallAtEnd& operator=(const CallAtEnd&) = delete;

  private:
    std::function<void()> call_;
};

// Mattes frames until the source ends, carrying model one's state from frame to frame. The next
// frame is read while the model mattes this one, and this one's result is delivered while the
// model mattes the next. OpenCV's helper threads are held to hooks.opencv_threads meanwhile (one
// by default), so the reader and the writer keep to a core each. An unreadable frame is delivered
// the result before it again (the first good result, for those before any), so the timing stays.
// A held frame is delivered the result before again too, not counted; a dropped frame is matted
// (the state goes on) and its result not delivered. An error in any hook ends the run and is
// rethrown by run(). One object runs once, its calls from one thread; the model is used from
// that thread alone while it lives.
class FramePipeline {
  public:
    FramePipeline(RecurrentMattingModel& model, FrameHooks hooks);
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    PipelineEnd run();

  private:
    // One read and the model input made from it.
    struct ReadSlot {
        ReadOutcome outcome = ReadOutcome::closed;
        double work_ms = 0;  // reading and preparing it
        cv::Mat frame;
        ModelInput input;
    };

    void read_into(ReadSlot& slot);  // on the reader thread
    void deliver();                  // delivers *delivering_, on whichever thread delivers
    void hand_over();                // the current result goes to the writer, or is delivered here
    void wait_for_delivery();        // the writer is idle; results nothing reads go back

    // Members end in the reverse of this order, and must: the reader and the writer threads
    // first (each joined once its work in hand is done), since they touch every member above
    // them; then the release hook, since threads of the deliveries' own may still read the
    // results; then the results, which nothing reads any more; OpenCV's pool last, since the
    // work the release waits for may use it.
    RecurrentMattingModel& model_;
    const FrameHooks hooks_;
    const OpenCvThreads opencv_threads_;
    KeptResults results_;
    const CallAtEnd release_;
    RecurrentState state_;
    std::array<ReadSlot, 2> slots_;  // the next frame is read into one while the model mattes
    const StepResult* delivering_ = nullptr;  // set before each delivery starts
    double delivered_ms_ = 0;  // the last delivery, written by whichever thread delivers
    HelperYield yield_;
    BackgroundTask reader_;
    BackgroundTask writer_;
};

// Runs a FramePipeline over the model with these hooks.
PipelineEnd run_frame_pipeline(RecurrentMattingModel& model, const FrameHooks& hooks);

}  // namespace inference_onnx_static
