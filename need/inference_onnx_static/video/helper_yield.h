#pragma once
#include <cstddef>
#include <vector>

namespace inference_onnx_static {

// One frame's stage times in milliseconds: the model's step, reading and preparing the frame,
// delivering the result before it.
struct StageTimes {
    double step_ms = 0, read_ms = 0, deliver_ms = 0;
};

// Whether the model is the slowest stage by so much that the helpers can yield to it without
// becoming the limit: its step takes at least twice as long as reading or delivering a frame.
bool model_bound(double step_ms, double read_ms, double deliver_ms);

// Watches the first frames of a pipeline and decides once whether its helper threads should
// step behind the model (common/thread_priority.h). A light model leaves them at their
// priority: there they are the limit, and yielding would slow every frame.
class HelperYield {
  public:
    explicit HelperYield(bool allowed) : allowed_(allowed) {}

    // One frame's times; the first frame, which warms everything up, is left out.
    void record(double step_ms, double read_ms, double deliver_ms);
    // True once, as soon as enough frames show the model to be the limit by far.
    bool take_decision();

    static constexpr size_t kFramesWatched = 5;

  private:
    bool allowed_;
    bool decided_ = false;
    size_t seen_ = 0;
    std::vector<double> step_, read_, deliver_;
};

}  // namespace inference_onnx_static
