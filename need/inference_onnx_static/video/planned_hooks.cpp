/*
 * Turns a thread plan into pipeline hooks; model_bound stays empty unless the plan reopens the
 * model, and its thread count is worked out here, beforehand.
 */
#include "video/planned_hooks.h"

namespace inference_onnx_static {

FrameHooks planned_frame_hooks(const ThreadPlan& plan, RecurrentMattingModel& model) {
    FrameHooks hooks;
    hooks.opencv_threads = plan.opencv_threads;
    hooks.helpers_behind_model = plan.helpers_behind_model;
    if (reopens_when_bound(plan))
        hooks.model_bound = [&model, threads = bound_model_session_threads(plan)] {
            model.reopen(threads);
        };
    return hooks;
}

}  // namespace inference_onnx_static
