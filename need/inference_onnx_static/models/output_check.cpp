#include "models/output_check.h"

#include <cmath>
#include <stdexcept>

namespace inference_onnx_static {

ValueFault find_value_fault(const float* values, size_t count) {
    // One comparison per value (false for NaN), so the common, clean case vectorises.
    size_t out_of_range = 0;
    for (size_t i = 0; i < count; ++i)
        out_of_range += !(std::fabs(values[i]) <= kLargestModelValue) ? 1u : 0u;
    if (out_of_range == 0) return ValueFault::none;
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return ValueFault::not_finite;
    return ValueFault::too_large;
}

void check_model_one_output(const StepResult& out, const std::string& model_path) {
    const size_t plane = static_cast<size_t>(out.height) * static_cast<size_t>(out.width);
    const ValueFault fgr = find_value_fault(out.fgr.data(), 3 * plane);
    const ValueFault pha = find_value_fault(out.pha.data(), plane);
    const ValueFault worst = fgr > pha ? fgr : pha;
    if (worst == ValueFault::none) return;
    const std::string where = fgr != ValueFault::none && pha != ValueFault::none
                                  ? "foreground and alpha"
                              : fgr != ValueFault::none ? "foreground"
                                                        : "alpha";
    throw std::runtime_error("model one (" + model_path + ") returned " +
                             (worst == ValueFault::not_finite
                                  ? std::string("NaN or infinite values")
                                  : "values far outside 0 to 1") +
                             " in its " + where + ", which cannot be made into a picture");
}

}  // namespace inference_onnx_static
