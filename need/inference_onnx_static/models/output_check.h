#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "models/model_one.h"

namespace inference_onnx_static {

// Largest magnitude of a foreground or alpha value whose composite still converts to an integer
// without overflow ((2048 x 2048 + 2049) x 255 stays below 2^31).
inline constexpr float kLargestModelValue = 2048.0f;

// What is wrong with the worst of a run of model values, if anything.
enum class ValueFault { none, too_large, not_finite };

// Scans values for NaN, infinities and magnitudes beyond kLargestModelValue.
ValueFault find_value_fault(const float* values, size_t count);

// "int64", "float16", ...: an element type as the model file names it.
std::string element_type_name(ONNXTensorElementDataType type);

// "[1, 1, 0, 48]"
std::string shape_text(const std::vector<int64_t>& shape);

// Throws a one-line error naming the model ("model two (./weights/model1.onnx)") and the output
// when that output is not a float32 tensor or holds no values at all: no matte can be made of
// it, and the libraries' own complaints would name neither.
void check_output_tensor(const ort::Value& value, const std::string& model,
                         const std::string& output_name);

// Throws a one-line error naming the model when model one's foreground or alpha holds a value
// that no picture can be made of: the composite would convert it with undefined results.
void check_model_one_output(const StepResult& out, const std::string& model_path);

}  // namespace inference_onnx_static
