#pragma once
#include "common/thread_plan.h"
#include "models/model_one.h"
#include "video/frame_pipeline.h"

namespace inference_onnx_static {

// The frame pipeline's hooks as a video job's thread plan sets them: OpenCV's pool while the
// frames run, the helpers stepping behind a model that is the limit by far, and then the model's
// session opened again where the plan gives it other threads for that case. The job adds read,
// stepped, deliver and release; model must outlive the pipeline run with these hooks.
FrameHooks planned_frame_hooks(const ThreadPlan& plan, RecurrentMattingModel& model);

}  // namespace inference_onnx_static
