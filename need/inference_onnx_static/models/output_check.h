#pragma once
#include <cstddef>
#include <string>

#include "models/model_one.h"

namespace inference_onnx_static {

// Largest magnitude of a foreground or alpha value whose composite still converts to an integer
// without overflow ((2048 x 2048 + 2049) x 255 stays below 2^31).
inline constexpr float kLargestModelValue = 2048.0f;

// What is wrong with the worst of a run of model values, if anything.
enum class ValueFault { none, too_large, not_finite };

// Scans values for NaN, infinities and magnitudes beyond kLargestModelValue.
ValueFault find_value_fault(const float* values, size_t count);

// Throws a one-line error naming the model when model one's foreground or alpha holds a value
// that no picture can be made of: the composite would convert it with undefined results.
void check_model_one_output(const StepResult& out, const std::string& model_path);

}  // namespace inference_onnx_static
