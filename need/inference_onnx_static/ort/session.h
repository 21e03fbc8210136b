#pragma once
// Thin RAII layer over ONNX Runtime's official C API: one process-wide environment,
// sessions with their input/output descriptions read once at load, and owned tensors.
#include <onnxruntime_c_api.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ort {

// An error raised by ONNX Runtime, carrying the library's own message.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

const OrtApi& api();
// Throws Error with the library's message when status is not OK; releases the status.
void check(OrtStatus* status);

// The one environment of the process; warnings are silenced (log level error).
OrtEnv* env();

// Name, shape (-1 for a dynamic axis) and element type of a model input or output.
struct TensorSpec {
    std::string name;
    std::vector<int64_t> shape;
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
};

struct ValueDeleter {
    void operator()(OrtValue* v) const;
};

// An owned tensor value (created here or returned by a run).
class Value {
  public:
    Value() = default;
    explicit Value(OrtValue* raw) : value_(raw) {}

    // A zero-filled float tensor allocated by the library's default allocator.
    static Value zeros(const std::vector<int64_t>& shape);
    // A float tensor that views caller-owned memory; the memory must outlive the value.
    static Value view(float* data, size_t count, const std::vector<int64_t>& shape);

    explicit operator bool() const { return value_ != nullptr; }
    OrtValue* get() const { return value_.get(); }
    std::vector<int64_t> shape() const;
    ONNXTensorElementDataType element_type() const;
    size_t element_count() const;
    // Data of a float32 tensor; throws Error for any other element type.
    float* data() const;

  private:
    std::unique_ptr<OrtValue, ValueDeleter> value_;
};

// How a session spreads over threads; a count of 0 leaves that pool at the library's default.
struct ThreadOptions {
    int intra_op_threads = 0;
    int inter_op_threads = 0;
    bool spinning = true;  // the library's default: idle workers spin before they sleep
};

struct SessionDeleter {
    void operator()(OrtSession* s) const;
};

// What a model file declares of its inputs and outputs.
struct Declarations {
    std::vector<TensorSpec> inputs;
    std::vector<TensorSpec> outputs;
};

// Reads the declarations through a session that optimises nothing and runs on one thread,
// released at once: a check before any work, not a session to run.
Declarations read_declarations(const std::string& model_path);

// An inference session created from a model file with default options.
class Session {
  public:
    explicit Session(const std::string& model_path);
    // With a fixed number of intra-op threads (0: the library's default), for callers that
    // leave cores to work running beside the model.
    Session(const std::string& model_path, int intra_op_threads);
    // With the thread pools set as given.
    Session(const std::string& model_path, const ThreadOptions& threads);

    const std::vector<TensorSpec>& inputs() const { return inputs_; }
    const std::vector<TensorSpec>& outputs() const { return outputs_; }

    // Feeds the inputs by name and returns the requested outputs in the requested order.
    std::vector<Value> run(const std::vector<std::string>& input_names,
                           const std::vector<const OrtValue*>& input_values,
                           const std::vector<std::string>& output_names);
    // Runs with all outputs in the model's declared order.
    std::vector<Value> run_all(const std::vector<std::string>& input_names,
                               const std::vector<const OrtValue*>& input_values);
    // The same, writing each output into the value given for it (of the output's shape), where
    // one is given; the others are allocated by the library. Returns all outputs in order.
    std::vector<Value> run_all_into(const std::vector<std::string>& input_names,
                                    const std::vector<const OrtValue*>& input_values,
                                    std::vector<Value> outputs);

  private:
    std::unique_ptr<OrtSession, SessionDeleter> session_;
    std::vector<TensorSpec> inputs_;
    std::vector<TensorSpec> outputs_;
    std::vector<std::string> output_names_;
};

}  // namespace ort
