#pragma once
#include <opencv2/core.hpp>

#include <array>
#include <string>

#include "common/file_stamp.h"
#include "models/tensor.h"
#include "ort/session.h"

namespace inference_onnx_static {

// The four recurrent state tensors r1..r4 of model one.
struct RecurrentState {
    std::array<ort::Value, 4> r;
    // Which opening of the model's session gave the values (0: none, the zero state's own).
    int session = 0;

    // All zeros in the fixed shapes that belong to the model's frame size.
    static RecurrentState initial();
};

// The fixed state shapes, r1 to r4.
extern const std::array<std::array<int64_t, 4>, 4> kStateShapes;

// Foreground, alpha and the next state of one step, the outputs taken by position.
struct StepResult {
    ort::Value fgr;  // 1 x 3 x height x width, R, G, B
    ort::Value pha;  // 1 x 1 x height x width
    RecurrentState next;
    int height = 0;
    int width = 0;
    int session = 0;  // which opening of the model's session gave fgr and pha
};

// Model one: a recurrent matting network fed "src" and "r1i".."r4i".
// Threads: every call (step, recycle, reopen, session, kept_for_reuse) from one thread at a time,
// the job's; in a video job that is the frame pipeline's calling thread (video/frame_pipeline.h).
// The values a step gave may be read on any thread, while they are not handed back.
class RecurrentMattingModel {
  public:
    // Every frame is fed at this size, video frames and still pictures alike.
    inline static const cv::Size kFrameSize{1280, 720};

    // Opens the model file with default session options; the library's error on failure.
    explicit RecurrentMattingModel(const std::string& model_path);
    // With a fixed intra-op thread count (0: the library's default).
    RecurrentMattingModel(const std::string& model_path, int intra_op_threads);
    // With the session's thread pools set as given.
    RecurrentMattingModel(const std::string& model_path, const ort::ThreadOptions& threads);

    // Runs once with all outputs in declared order. The state is only read: carrying
    // result.next into the following step is the caller's one explicit step. fgr and pha
    // must be 1x3xHxW and 1x1xHxW of one size, since callers read them as such.
    StepResult step(Tensor& src, const RecurrentState& state);

    // Hands back a result's foreground and matte, or a state, that no thread reads any more:
    // later steps write their outputs into them instead of allocating new ones. On the job's
    // thread, like step.
    void recycle(StepResult&& used);
    void recycle(RecurrentState&& used);

    // Opens the same model file again with other thread settings, between steps on the job's
    // thread (no step runs meanwhile): states and
    // results of earlier steps stay valid and later steps give the same values. Keeps the
    // session it has when the file is no longer the one it opened, so one job never mixes two
    // models.
    void reopen(const ort::ThreadOptions& threads);

    const ort::Session& session() const { return session_; }
    // How many handed-back values wait to be filled again.
    size_t kept_for_reuse() const;

  private:
    std::string path_;
    FileStamp stamp_;
    ort::Session session_;
    // Counts the openings: a value from an earlier one is freed, not filled again, since it
    // keeps that session's memory alive.
    int opening_ = 1;
    // Outputs handed back, by output index (fgr, pha, r1..r4), for the next steps to fill.
    std::array<std::vector<ort::Value>, 6> spare_;
    std::array<std::vector<int64_t>, 6> output_shapes_;  // as the last step gave them
    // Keeps a value for output i if it has that output's shape.
    void keep_spare(size_t i, ort::Value&& value);
};

// Mattes one still picture from fresh zero states, fed at the model's frame size: the
// foreground and the matte at that size, as the step gives them.
StepResult matte_with_model_one(const cv::Mat& frame, RecurrentMattingModel& model);

}  // namespace inference_onnx_static
