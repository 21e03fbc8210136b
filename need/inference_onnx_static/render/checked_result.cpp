/*
 * Makes model one's picture only from values that pass the range check. Over a background,
 * compositing and checking share one pass, and the slower scan that words the error runs only
 * after a failure. Without a background the scan comes first.
 */
#include "render/checked_result.h"

#include <stdexcept>

#include "models/output_check.h"
#include "models/preprocessing.h"
#include "render/compositing.h"

namespace inference_onnx_static {

const cv::Mat& checked_model_one_picture(const StepResult& out,
                                         const std::optional<BackgroundRgb>& background,
                                         RenderBuffers& buffers, const std::string& model_path) {
    if (!background) {
        check_model_one_output(out, model_path);
        return model_one_picture(out, background, buffers);
    }
    // On failure merge_frame may be only partly written; both ways on from here throw, so it is
    // not handed out.
    if (!composite_over_background_in_range(out.fgr.data(), out.pha.data(), out.height, out.width,
                                            *background, kLargestModelValue, buffers.merge_frame)) {
        // Uses the same limit, so it should throw; returning means the two scans disagree.
        check_model_one_output(out, model_path);  // names what is wrong, and where
        throw std::logic_error("the composite and the value check disagree on model one's values");
    }
    return buffers.merge_frame;
}

const cv::Mat& render_checked_model_one(const StepResult& out,
                                        const std::optional<BackgroundRgb>& background,
                                        cv::Size size, RenderBuffers& buffers,
                                        const std::string& model_path) {
    // The result refers to a picture inside buffers and holds only until they are used again.
    return resized(checked_model_one_picture(out, background, buffers, model_path), size,
                   buffers.resized);
}

}  // namespace inference_onnx_static
