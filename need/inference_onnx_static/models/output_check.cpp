/*
 * Examines what a session returned before it is turned into a picture, and words the errors.
 * check_output_tensor looks at kind, element type and count, without reading values, and throws
 * ort::Error. check_model_one_output then reads every foreground and alpha value of a finished
 * step and throws std::runtime_error. The scan itself only classifies, so the caller decides what
 * to report.
 */
#include "models/output_check.h"

#include <cmath>
#include <stdexcept>

namespace inference_onnx_static {

// The first pass only counts; the second runs only when something was found, to tell the two
// faults apart. A count of 0 gives none.
ValueFault find_value_fault(const float* values, size_t count) {
    // One comparison per value (false for NaN), so the common, clean case vectorises.
    size_t out_of_range = 0;
    // The negated <= must stay: with a plain > a NaN would compare false and slip through. Both
    // 2048 and -2048 pass, 2049 and infinity are counted.
    for (size_t i = 0; i < count; ++i)
        out_of_range += !(std::fabs(values[i]) <= kLargestModelValue) ? 1u : 0u;
    if (out_of_range == 0) return ValueFault::none;
    // A single NaN or infinity outranks any number of large values: 3000 and NaN give not_finite,
    // 3000 and 1 give too_large.
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return ValueFault::not_finite;
    return ValueFault::too_large;
}

std::string element_type_name(ONNXTensorElementDataType type) {
    switch (type) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
            return "float32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
            return "uint8";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
            return "int8";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16:
            return "uint16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
            return "int16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
            return "int32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
            return "int64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING:
            return "string";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
            return "bool";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
            return "float16";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
            return "float64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32:
            return "uint32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64:
            return "uint64";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16:
            return "bfloat16";
        // Types without a name here still give a usable message, with the enum's number in it.
        default:
            return "element type " + std::to_string(static_cast<int>(type));
    }
}

std::string shape_text(const std::vector<int64_t>& shape) {
    std::string text = "[";
    // The separator precedes every entry but the first, so a shape without dimensions reads "[]".
    for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// The order of the tests matters: element type and shape belong to tensors, so a sequence or map
// has to be turned away before they are asked for.
void check_output_tensor(const ort::Value& value, const std::string& model,
                         const std::string& output_name) {
    const std::string output = model + ": its output \"" + output_name + "\"";
    int is_tensor = 0;
    ort::check(ort::api().IsTensor(value.get(), &is_tensor));
    if (!is_tensor) throw ort::Error(output + " is not a tensor, so it holds no matte");
    const ONNXTensorElementDataType type = value.element_type();
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        throw ort::Error(output + " holds " + element_type_name(type) + " values, not float32");
    // One dimension of 0 is enough to make the count 0, as in [1, 1, 0, 48].
    if (value.element_count() == 0)
        throw ort::Error(output + " is empty (shape " + shape_text(value.shape()) + ")");
}

// Relies on step having settled that fgr has three planes and pha one, each height x width; the
// scan lengths come from these two numbers alone. At 720x1280 that is 2764800 and 921600 values.
void check_model_one_output(const StepResult& out, const std::string& model_path) {
    const size_t plane = static_cast<size_t>(out.height) * static_cast<size_t>(out.width);
    const ValueFault fgr = find_value_fault(out.fgr.data(), 3 * plane);
    const ValueFault pha = find_value_fault(out.pha.data(), plane);
    // The enum is declared from harmless to grave, so the greater value is the worse fault;
    // reordering it would break this.
    const ValueFault worst = fgr > pha ? fgr : pha;
    if (worst == ValueFault::none) return;
    // Names each output with a fault, while the message describes only the worse one: a too large
    // foreground beside a NaN alpha is reported as NaN or infinite values in both.
    const std::string where = fgr != ValueFault::none && pha != ValueFault::none
                                  ? "foreground and alpha"
                              : fgr != ValueFault::none ? "foreground"
                                                        : "alpha";
    throw std::runtime_error("model one (" + model_path + "): it returned " +
                             (worst == ValueFault::not_finite
                                  ? std::string("NaN or infinite values")
                                  : "values far outside 0 to 1") +
                             " in its " + where + ", which cannot be made into a picture");
}

}  // namespace inference_onnx_static
