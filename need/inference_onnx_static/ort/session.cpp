/*
 * Wraps ONNX Runtime's C API so that a failed status becomes an Error and the library's handles
 * are released by their owners. Calls go through the function table from api(), and check() stands
 * around those that return a status. A Session loads a model file and copies the names, shapes and
 * types it declares; its run methods then pass raw pointers to the library and hand the results
 * back as owning Values. The function table, the environment and the CPU memory description are
 * made on first use and shared by the whole process.
 */
#include "ort/session.h"

#include <algorithm>

namespace ort {

const OrtApi& api() {
    // The library gives null when it does not know the API version of the headers; each call then
    // throws. The table is a plain pointer without a destructor, so deleters that run at program
    // exit can still use it.
    static const OrtApi* table = OrtGetApiBase()->GetApi(ORT_API_VERSION);
    if (table == nullptr) throw Error("ONNX Runtime library is older than its headers");
    return *table;
}

void check(OrtStatus* status) {
    if (status == nullptr) return;
    // The text belongs to the status, so it is copied before the status is released.
    std::string message = api().GetErrorMessage(status);
    api().ReleaseStatus(status);
    throw Error(message);
}

namespace {

struct EnvDeleter {
    void operator()(OrtEnv* e) const { api().ReleaseEnv(e); }
};

// The library owns this allocator, so no caller releases it.
OrtAllocator* default_allocator() {
    OrtAllocator* allocator = nullptr;
    check(api().GetAllocatorWithDefaultOptions(&allocator));
    return allocator;
}

struct TypeInfoDeleter {
    void operator()(OrtTypeInfo* t) const { api().ReleaseTypeInfo(t); }
};
struct ShapeInfoDeleter {
    void operator()(OrtTensorTypeAndShapeInfo* t) const { api().ReleaseTensorTypeAndShapeInfo(t); }
};

// Copies a name the library allocated and gives the memory back. It must come from
// default_allocator(), since that is the allocator it is freed with.
std::string take_name(char* raw) {
    std::string name = raw;
    check(api().AllocatorFree(default_allocator(), raw));
    return name;
}

void read_shape(const OrtTensorTypeAndShapeInfo* info, TensorSpec& spec) {
    // The rank is read first because GetDimensions fills a buffer the caller has already sized.
    // With rank 0 the shape stays empty.
    size_t rank = 0;
    check(api().GetDimensionsCount(info, &rank));
    spec.shape.assign(rank, 0);
    check(api().GetDimensions(info, spec.shape.data(), rank));
    check(api().GetTensorElementType(info, &spec.type));
}

// Takes ownership of raw_info before the first call that can throw, so it is released on every way
// out. tensor_info is only a view into it and is not released by itself.
TensorSpec describe(std::string name, OrtTypeInfo* raw_info) {
    std::unique_ptr<OrtTypeInfo, TypeInfoDeleter> info(raw_info);
    TensorSpec spec;
    spec.name = std::move(name);
    const OrtTensorTypeAndShapeInfo* tensor_info = nullptr;
    check(api().CastTypeInfoToTensorInfo(info.get(), &tensor_info));
    if (tensor_info != nullptr) read_shape(tensor_info, spec);  // null for non-tensor values
    return spec;
}

// Appends in the order the model declares, which run_all and the checks by position depend on.
void read_specs(OrtSession* raw, std::vector<TensorSpec>& inputs,
                std::vector<TensorSpec>& outputs) {
    OrtAllocator* allocator = default_allocator();
    size_t count = 0;
    check(api().SessionGetInputCount(raw, &count));
    for (size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        OrtTypeInfo* info = nullptr;
        check(api().SessionGetInputName(raw, i, allocator, &name));
        // The name is copied and freed before the next call, so a failure there leaves no library
        // memory behind.
        std::string owned = take_name(name);
        check(api().SessionGetInputTypeInfo(raw, i, &info));
        inputs.push_back(describe(std::move(owned), info));
    }
    check(api().SessionGetOutputCount(raw, &count));
    for (size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        OrtTypeInfo* info = nullptr;
        check(api().SessionGetOutputName(raw, i, allocator, &name));
        std::string owned = take_name(name);
        check(api().SessionGetOutputTypeInfo(raw, i, &info));
        outputs.push_back(describe(std::move(owned), info));
    }
}

// The caller owns the result. Used as a temporary, it lives until the end of the full expression,
// long enough for the call it is passed to.
std::unique_ptr<OrtTensorTypeAndShapeInfo, ShapeInfoDeleter> shape_info(const OrtValue* v) {
    OrtTensorTypeAndShapeInfo* raw = nullptr;
    check(api().GetTensorTypeAndShape(v, &raw));
    return std::unique_ptr<OrtTensorTypeAndShapeInfo, ShapeInfoDeleter>(raw);
}

// Describes ordinary CPU memory for tensors made over a caller's buffer; it allocates no tensor
// data. The static is set once, and if creation throws, the next call tries again.
const OrtMemoryInfo* cpu_memory() {
    static std::unique_ptr<OrtMemoryInfo, void (*)(OrtMemoryInfo*)> info = [] {
        OrtMemoryInfo* raw = nullptr;
        check(api().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw));
        return std::unique_ptr<OrtMemoryInfo, void (*)(OrtMemoryInfo*)>(
            raw, [](OrtMemoryInfo* m) { api().ReleaseMemoryInfo(m); });
    }();
    return info.get();
}

}  // namespace

OrtEnv* env() {
    // Initialising a local static is thread-safe, so sessions opened from several threads still
    // share one environment.
    static std::unique_ptr<OrtEnv, EnvDeleter> the_env = [] {
        OrtEnv* raw = nullptr;
        check(api().CreateEnv(ORT_LOGGING_LEVEL_ERROR, "matting", &raw));
        return std::unique_ptr<OrtEnv, EnvDeleter>(raw);
    }();
    return the_env.get();
}

void ValueDeleter::operator()(OrtValue* v) const {
    api().ReleaseValue(v);
}
void SessionDeleter::operator()(OrtSession* s) const {
    api().ReleaseSession(s);
}

Value Value::zeros(const std::vector<int64_t>& shape) {
    OrtValue* raw = nullptr;
    check(api().CreateTensorAsOrtValue(default_allocator(), shape.data(), shape.size(),
                                       ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &raw));
    // The value takes ownership before data() can throw. The fill is needed because the library
    // does not clear the memory it allocates.
    Value value(raw);
    float* p = value.data();
    std::fill(p, p + value.element_count(), 0.0f);
    return value;
}

Value Value::view(float* data, size_t count, const std::vector<int64_t>& shape) {
    OrtValue* raw = nullptr;
    // count is in elements while the library wants bytes: 4 floats are passed as 16. The value
    // owns only its handle, not the buffer.
    check(api().CreateTensorWithDataAsOrtValue(cpu_memory(), data, count * sizeof(float),
                                               shape.data(), shape.size(),
                                               ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &raw));
    return Value(raw);
}

std::vector<int64_t> Value::shape() const {
    // read_shape fills a whole spec, so the type is read along with the shape and dropped here.
    TensorSpec spec;
    read_shape(shape_info(get()).get(), spec);
    return spec.shape;
}

ONNXTensorElementDataType Value::element_type() const {
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    check(api().GetTensorElementType(shape_info(get()).get(), &type));
    return type;
}

size_t Value::element_count() const {
    size_t count = 0;
    check(api().GetTensorShapeElementCount(shape_info(get()).get(), &count));
    return count;
}

float* Value::data() const {
    // Without this test the cast below would read other element types as floats. The pointer
    // belongs to the value and must not be used after it is gone.
    if (element_type() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        throw Error("expected a float32 tensor");
    void* p = nullptr;
    check(api().GetTensorMutableData(get(), &p));
    return static_cast<float*>(p);
}

Session::Session(const std::string& model_path) : Session(model_path, 0) {}

// Spinning is set to true, the library's default, so a thread count of 0 leads to the branch
// without options below.
Session::Session(const std::string& model_path, int intra_op_threads)
    : Session(model_path, ThreadOptions{intra_op_threads, 0, true}) {}

Session::Session(const std::string& model_path, const ThreadOptions& threads) {
    OrtSession* raw = nullptr;
    // One setting away from the default is enough for the other branch: {4, 0, true} sets only the
    // intra-op count, {0, 0, false} only turns spinning off.
    if (threads.intra_op_threads <= 0 && threads.inter_op_threads <= 0 && threads.spinning) {
        // No session options: the library's defaults apply.
        check(api().CreateSession(env(), model_path.c_str(), nullptr, &raw));
    } else {
        OrtSessionOptions* options = nullptr;
        check(api().CreateSessionOptions(&options));
        // Owned at once, so a setting that fails does not leak the options. They can be released
        // after CreateSession, which keeps its own copy.
        std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> owned(
            options, [](OrtSessionOptions* o) { api().ReleaseSessionOptions(o); });
        if (threads.intra_op_threads > 0)
            check(api().SetIntraOpNumThreads(options, threads.intra_op_threads));
        if (threads.inter_op_threads > 0)
            check(api().SetInterOpNumThreads(options, threads.inter_op_threads));
        if (!threads.spinning)
            check(api().AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0"));
        check(api().CreateSession(env(), model_path.c_str(), options, &raw));
    }
    // Ownership comes first: if read_specs throws, the member releases the session.
    session_.reset(raw);
    read_specs(raw, inputs_, outputs_);
    // Kept apart from the specs so that runs for all outputs have the list of names ready.
    for (const TensorSpec& out : outputs_) output_names_.push_back(out.name);
}

Declarations read_declarations(const std::string& model_path) {
    OrtSessionOptions* options = nullptr;
    check(api().CreateSessionOptions(&options));
    std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> owned(
        options, [](OrtSessionOptions* o) { api().ReleaseSessionOptions(o); });
    check(api().SetIntraOpNumThreads(options, 1));
    check(api().SetInterOpNumThreads(options, 1));
    // Optimising the graph would cost time and does not matter for names, shapes and types.
    check(api().SetSessionGraphOptimizationLevel(options, ORT_DISABLE_ALL));
    check(api().AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0"));
    OrtSession* raw = nullptr;
    check(api().CreateSession(env(), model_path.c_str(), options, &raw));
    // Released when the function returns. The declarations hold their own copies, so they outlive
    // it.
    const std::unique_ptr<OrtSession, SessionDeleter> session(raw);
    Declarations declared;
    read_specs(raw, declared.inputs, declared.outputs);
    return declared;
}

std::vector<Value> Session::run(const std::vector<std::string>& input_names,
                                const std::vector<const OrtValue*>& input_values,
                                const std::vector<std::string>& output_names) {
    // The C strings point into the caller's names, which must stay unchanged until Run returns.
    std::vector<const char*> in_names;
    in_names.reserve(input_names.size());
    for (const auto& n : input_names) in_names.push_back(n.c_str());
    std::vector<const char*> out_names;
    out_names.reserve(output_names.size());
    for (const auto& n : output_names) out_names.push_back(n.c_str());
    // A null entry asks the library to allocate that output.
    std::vector<OrtValue*> outputs(out_names.size(), nullptr);
    // The number of values serves as the length of both input arrays, so there must be a name for
    // each value, at the same index.
    check(api().Run(session_.get(), nullptr, in_names.data(), input_values.data(),
                    input_values.size(), out_names.data(), out_names.size(), outputs.data()));
    std::vector<Value> result;
    result.reserve(outputs.size());
    // Each raw pointer gets its one owner here; from then on the caller's Values release the
    // outputs.
    for (OrtValue* v : outputs) result.emplace_back(v);
    return result;
}

std::vector<Value> Session::run_all(const std::vector<std::string>& input_names,
                                    const std::vector<const OrtValue*>& input_values) {
    return run(input_names, input_values, output_names_);
}

std::vector<Value> Session::run_all_into(const std::vector<std::string>& input_names,
                                         const std::vector<const OrtValue*>& input_values,
                                         std::vector<Value> outputs) {
    // Missing entries become empty values and surplus ones are released, so there is exactly one
    // for each declared output.
    outputs.resize(output_names_.size());
    std::vector<const char*> in_names;
    in_names.reserve(input_names.size());
    for (const auto& n : input_names) in_names.push_back(n.c_str());
    std::vector<const char*> out_names;
    out_names.reserve(output_names_.size());
    for (const auto& n : output_names_) out_names.push_back(n.c_str());
    std::vector<OrtValue*> raw;
    raw.reserve(outputs.size());
    for (const Value& v : outputs) raw.push_back(v.get());  // null: the library allocates it
    check(api().Run(session_.get(), nullptr, in_names.data(), input_values.data(),
                    input_values.size(), out_names.data(), out_names.size(), raw.data()));
    // Only empty entries take the new pointer. A value that was given already owns the one in raw,
    // and a second owner would release it twice: {A, empty} goes in as {A, null} and only the
    // second is wrapped.
    for (size_t i = 0; i < outputs.size(); ++i)
        if (!outputs[i]) outputs[i] = Value(raw[i]);
    return outputs;
}

}  // namespace ort
