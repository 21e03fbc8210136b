/*
 * Turns a model role and a path into either an open session or one line of text that says why the
 * file cannot be used. open_checked_session and weights_problem take the same three stages in the
 * same order: the file on disk, its load by ONNX Runtime, then the declared inputs and outputs.
 * The first problem found ends the check, so a later stage can rely on what an earlier one
 * established. The stages hand a problem up as an optional string, empty when there is none, and
 * the two entry points put the model's label in front of it.
 */
#include "models/weights_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "models/output_check.h"

namespace inference_onnx_static {

namespace {

namespace fs = std::filesystem;

using Shape = std::vector<int64_t>;

// Matched by index with kRecurrentInputShapes: a name and its shape must stay at the same place in
// both lists.
const char* const kRecurrentInputs[] = {"src", "r1i", "r2i", "r3i", "r4i"};
// From the second shape on, each height and width is half the one before, rounded up: 135 to 68,
// 34 and 17, and 240 to 120, 60 and 30.
const std::array<Shape, 5> kRecurrentInputShapes = {Shape{1, 3, 720, 1280}, Shape{1, 16, 135, 240},
                                                    Shape{1, 20, 68, 120}, Shape{1, 40, 34, 60},
                                                    Shape{1, 64, 17, 30}};
// The order matters here, as outputs are taken by position.
const char* const kRecurrentOutputs[] = {"fgr", "pha", "r1o", "r2o", "r3o", "r4o"};
// The input loop of model_one_problem also counts with this, less one, as there are five inputs to
// six outputs.
constexpr size_t kRecurrentOutputCount = 6;

// "1x3xHxW"-like: "?" for a dynamic axis.
std::string dims_text(const Shape& shape) {
    // For example {1, 3, -1, 720} gives "1x3x?x720"; an empty shape gives an empty text.
    std::string text;
    for (size_t i = 0; i < shape.size(); ++i)
        text += (i ? "x" : "") + (shape[i] < 0 ? std::string("?") : std::to_string(shape[i]));
    return text;
}

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

// An empty list reads "none", so a message that ends in "it declares ..." still makes sense.
std::string names_text(const std::vector<ort::TensorSpec>& specs) {
    std::string text;
    for (const ort::TensorSpec& s : specs) text += (text.empty() ? "" : ", ") + quoted(s.name);
    return text.empty() ? "none" : text;
}

// Half and double precision count as other types. A value that is not a tensor fails too, since
// its spec keeps the type UNDEFINED.
bool is_float(const ort::TensorSpec& spec) {
    return spec.type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
}

// ONNX Runtime reads a value without a declared shape as rank 0: nothing to compare.
bool declares_shape(const ort::TensorSpec& spec) {
    // A true scalar also has rank 0, so it skips the shape checks like a value with no shape; its
    // type is still checked.
    return !spec.shape.empty();
}

// The pointer leads into the caller's vector and holds only while that vector is unchanged; null
// means no input has the name.
const ort::TensorSpec* find_input(const std::vector<ort::TensorSpec>& inputs,
                                  const std::string& name) {
    for (const ort::TensorSpec& s : inputs)
        if (s.name == name) return &s;
    return nullptr;
}

// Worded as the check of a run's outputs words it, so one fault reads the same wherever found.
std::optional<std::string> not_float(bool input, const ort::TensorSpec& spec) {
    if (is_float(spec)) return std::nullopt;
    return input ? "its input " + quoted(spec.name) + " takes " + element_type_name(spec.type) +
                       " values; the program feeds float32"
                 : "its output " + quoted(spec.name) + " holds " + element_type_name(spec.type) +
                       " values, not float32";
}

// Inputs are found by name, outputs by position. The steps run from inputs to outputs, and the
// output count is settled before any output is indexed.
std::optional<std::string> model_one_problem(const std::vector<ort::TensorSpec>& inputs,
                                             const std::vector<ort::TensorSpec>& outputs) {
    for (size_t i = 0; i < kRecurrentOutputCount - 1; ++i) {
        const std::string name = kRecurrentInputs[i];
        const ort::TensorSpec* input = find_input(inputs, name);
        if (input == nullptr)
            return "no input " + quoted(name) +
                   "; the program feeds \"src\", \"r1i\", \"r2i\", \"r3i\", \"r4i\" (it declares " +
                   names_text(inputs) + ")";
        // The type comes before the shape, so an input without a declared shape is still checked
        // for float32.
        if (auto problem = not_float(true, *input)) return problem;
        const Shape& wanted = kRecurrentInputShapes[i];
        if (!declares_shape(*input)) continue;
        // The rank is compared first, which keeps the loop from indexing past a shorter shape. A
        // dynamic axis fits any length: 1x3x?x? passes for src, while 1x3x1080x1920 differs at the
        // third axis, 1080 against 720.
        bool differs = input->shape.size() != wanted.size();
        for (size_t d = 0; !differs && d < wanted.size(); ++d)
            differs = input->shape[d] >= 0 && input->shape[d] != wanted[d];
        if (differs)
            return "input " + quoted(name) + " is " + dims_text(input->shape) +
                   "; the program feeds " + dims_text(wanted);
    }
    // All five expected inputs are present by now; one more would be left without a value in a
    // run.
    for (const ort::TensorSpec& input : inputs) {
        if (std::find(std::begin(kRecurrentInputs), std::end(kRecurrentInputs), input.name) !=
            std::end(kRecurrentInputs))
            continue;
        // The search runs on a lower-case copy, so "Downsample_Ratio" also gets the hint, while
        // the message keeps the name as declared. The cast to unsigned char is needed because
        // tolower is undefined for negative char values.
        std::string lower = input.name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return "input " + quoted(input.name) + " is never fed by the program" +
               (lower.find("ratio") != std::string::npos
                    ? " (scripts/model-tools/fix-downsample-ratio fixes it)"
                    : "");
    }
    // The two count messages read like Python's own for unpacking a sequence of the wrong length.
    // Past them there are exactly six outputs, which the loops below index without another test.
    if (outputs.size() > kRecurrentOutputCount)
        return std::string("too many values to unpack (expected 6)");
    if (outputs.size() < kRecurrentOutputCount)
        return "not enough values to unpack (expected 6, got " + std::to_string(outputs.size()) +
               ")";
    // Only a reordering of the known names is a problem. With pha before fgr, same_names stays
    // true and same_order turns false, so the order is reported. With an unknown name in the list
    // same_names is false, and the outputs are judged by type and shape alone.
    bool same_names = true, same_order = true;
    for (size_t i = 0; i < kRecurrentOutputCount; ++i) {
        same_order = same_order && outputs[i].name == kRecurrentOutputs[i];
        same_names =
            same_names && std::find(std::begin(kRecurrentOutputs), std::end(kRecurrentOutputs),
                                    outputs[i].name) != std::end(kRecurrentOutputs);
    }
    if (same_names && !same_order) {
        std::string order;
        for (const ort::TensorSpec& o : outputs) order += (order.empty() ? "" : ", ") + o.name;
        return "outputs declared in the order " + order +
               "; the program takes them by position as fgr, pha, r1o, r2o, r3o, r4o";
    }
    // A -1 here accepts any length. The last four outputs must have the shapes of the inputs r1i
    // to r4i.
    const std::array<Shape, 6> wanted = {Shape{1, 3, -1, -1},      Shape{1, 1, -1, -1},
                                         kRecurrentInputShapes[1], kRecurrentInputShapes[2],
                                         kRecurrentInputShapes[3], kRecurrentInputShapes[4]};
    for (size_t i = 0; i < kRecurrentOutputCount; ++i) {
        const ort::TensorSpec& out = outputs[i];
        if (auto problem = not_float(false, out)) return problem;
        if (!declares_shape(out)) continue;
        bool differs = out.shape.size() != 4;
        for (size_t d = 0; !differs && d < 4; ++d)
            differs = out.shape[d] >= 0 && wanted[i][d] >= 0 && out.shape[d] != wanted[i][d];
        if (differs)
            return "output " + std::to_string(i + 1) + " " + quoted(out.name) + " is " +
                   dims_text(out.shape) + "; the program reads " +
                   (i == 0   ? "1x3xHxW"
                    : i == 1 ? "1x1xHxW"
                             : dims_text(wanted[i]));
    }
    // Only axes both sides declare are compared: 720x1280 against 720x? passes, 720 against 360
    // does not. An output without a declared shape has rank 0 and skips this.
    const Shape &fgr = outputs[0].shape, &pha = outputs[1].shape;
    if (fgr.size() == 4 && pha.size() == 4)
        for (size_t d = 2; d < 4; ++d)
            if (fgr[d] >= 0 && pha[d] >= 0 && fgr[d] != pha[d])
                return "foreground " + dims_text(fgr) + " and alpha " + dims_text(pha) +
                       " differ in size";
    return std::nullopt;
}

// Only the first input and the first output are used, whatever their names, so there is no name to
// check.
std::optional<std::string> model_two_problem(const std::vector<ort::TensorSpec>& inputs,
                                             const std::vector<ort::TensorSpec>& outputs) {
    if (inputs.empty()) return std::string("no input; the program feeds the picture to the first");
    const ort::TensorSpec& first = inputs.front();
    if (auto problem = not_float(true, first)) return problem;
    if (declares_shape(first)) {
        const Shape& s = first.shape;
        // A dynamic batch or channel axis is accepted: ?x3x?x? passes, 1x1x?x? does not. The rank
        // test stands first so that the indexes here and below exist.
        if (s.size() != 4 || (s[0] != 1 && s[0] >= 0) || (s[1] != 3 && s[1] >= 0))
            return "first input " + quoted(first.name) + " is " + dims_text(s) +
                   "; the program feeds 1x3xHxW in R, G, B, -1..1";
        // A fixed side is refused even if some picture would fit it: 1x3x512x512 fails.
        if (s[2] >= 0 || s[3] >= 0)
            return "first input " + quoted(first.name) + " is " + dims_text(s) +
                   ": its sides must be dynamic, the program feeds sides that vary from picture "
                   "to picture";
    }
    if (inputs.size() > 1)
        return "input " + quoted(inputs[1].name) +
               " is never fed by the program (it feeds the first only)";
    if (outputs.empty())
        return std::string("no output; the program reads the alpha matte from the first");
    const ort::TensorSpec& out = outputs.front();
    if (auto problem = not_float(false, out)) return problem;
    if (declares_shape(out)) {
        // The matte may come with or without axes of length 1: 1x1x?x? and 1x?x? both pass.
        // 1x1x512x512 fails for its fixed sides, and 1x1x1x? because one dynamic axis cannot hold
        // both H and W.
        const long dynamic =
            std::count_if(out.shape.begin(), out.shape.end(), [](int64_t d) { return d < 0; });
        const bool fixed_side = std::any_of(out.shape.begin(), out.shape.end(),
                                            [](int64_t d) { return d >= 0 && d != 1; });
        if (fixed_side || dynamic < 2)
            return "first output " + quoted(out.name) + " is " + dims_text(out.shape) +
                   "; the program reads a matte of the input's H x W (axes of length 1 aside)";
    }
    return std::nullopt;
}

// ONNX Runtime's load errors repeat the path, which the model's label gives already.
std::string load_failure(const std::string& message, const std::string& path) {
    // The message is put on one line first, then a known lead is cut from its start: "Load model
    // from m.onnx failed:Protobuf parsing failed." becomes "Protobuf parsing failed." A message
    // with another start is kept whole.
    std::string text = one_line(message);
    for (const std::string& lead :
         {"Load model from " + path + " failed:", "Load model " + path + " failed."}) {
        if (text.rfind(lead, 0) == 0) text = text.substr(lead.size());
        while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    }
    return "not an ONNX model ONNX Runtime can load (" + text + ")";
}

// The file system calls take an error code, so a failed lookup leaves a fact empty or false and
// does not throw in the middle of reporting another problem.
MissingFileFacts missing_file_facts(const std::string& path) {
    MissingFileFacts facts;
    std::error_code ec;
    const fs::path file(path);
    // Normalising drops "./" and resolves "..", so ./weights/a.onnx looked for from /opt/tool
    // reads /opt/tool/weights/a.onnx.
    facts.absolute_path = fs::absolute(file, ec).lexically_normal().string();
    // A bare file name has an empty parent path; "." stands for the working folder then.
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    facts.folder_exists = fs::is_directory(folder, ec);
    // Started one level above a program folder (a build's top folder, beside app/).
    if (file.is_relative())
        for (const char* below : {"app"})
            if (fs::exists(fs::path(below) / file, ec)) facts.program_folder_below = below;
    // getenv gives null when the variable is not set, and the licence then stays empty.
    if (const char* listing = std::getenv(kLeftOutWeightsVariable))
        facts.left_out_licence = left_out_licence(listing, file.filename().string());
    return facts;
}

}  // namespace

std::string model_label(ModelRole role, const std::string& path) {
    return std::string(role == ModelRole::one ? "model one" : "model two") + " (" + path + ")";
}

// Returns the error and leaves the throw to the caller.
ort::Error model_error(ModelRole role, const std::string& path, const std::string& what) {
    return ort::Error(model_label(role, path) + ": " + what);
}

std::string one_line(const std::string& message) {
    std::string text;
    std::istringstream lines(message);
    for (std::string line; std::getline(lines, line);) {
        // A line of blanks alone has no first character to keep and is dropped: "a\r\n\n  b" gives
        // "a; b". Blanks inside a line stay.
        const size_t start = line.find_first_not_of(" \t\r");
        const size_t end = line.find_last_not_of(" \t\r");
        if (start == std::string::npos) continue;
        text += (text.empty() ? "" : "; ") + line.substr(start, end - start + 1);
    }
    return text;
}

std::optional<std::string> contract_problem(ModelRole role,
                                            const std::vector<ort::TensorSpec>& inputs,
                                            const std::vector<ort::TensorSpec>& outputs) {
    return role == ModelRole::one ? model_one_problem(inputs, outputs)
                                  : model_two_problem(inputs, outputs);
}

std::optional<std::string> left_out_licence(const std::string& listing,
                                            const std::string& file_name) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // A line needs both fields to count, and anything after the second is ignored. The name
        // must match exactly, and the first match wins.
        std::istringstream fields(line);
        std::string file, licence;
        if (fields >> file >> licence && file == file_name) return licence;
    }
    return std::nullopt;
}

// The most specific reason wins: a file left out of the package first, then a program folder found
// below, then a relative path whose folder is missing, then the plain text.
std::string missing_file_text(const std::string& path, const MissingFileFacts& facts) {
    const std::string name = fs::path(path).filename().string();
    if (facts.left_out_licence) {
        const std::string folder = fs::path(facts.absolute_path).parent_path().string();
        return "not in the package (left out for its licence, " + *facts.left_out_licence +
               "): to add it, build it from the program's source with "
               "scripts/fetch-demo-weights and copy app/weights/" +
               name + " into " + folder + "/";
    }
    std::string text = "no such file (looked for " + facts.absolute_path + ")";
    if (!facts.program_folder_below.empty())
        return text + "; start matting_tool in its program folder: cd " +
               facts.program_folder_below;
    // An absolute path gets no such hint, since starting elsewhere would not change where it
    // leads. For weights/a.onnx the text names "weights/".
    if (!facts.folder_exists && fs::path(path).is_relative())
        return text + "; start matting_tool in its program folder, the one that holds " +
               fs::path(path).parent_path().filename().string() + "/";
    return text;
}

std::optional<std::string> file_problem(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a model is accepted and a dangling one counts as
    // missing. ENOTDIR, a plain file where the path needs a folder, counts as missing too.
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return missing_file_text(path, missing_file_facts(path));
        return "cannot be read: " + std::string(std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) return std::string("is a folder, not a model file");
    if (!S_ISREG(st.st_mode)) return std::string("is not a regular file");
    // The kind of file is tested before this because a folder can be readable as well.
    if (::access(path.c_str(), R_OK) != 0)
        return "cannot be read: " + std::string(std::strerror(errno));
    return std::nullopt;
}

ort::Session open_checked_session(ModelRole role, const std::string& path,
                                  const ort::ThreadOptions& threads) {
    if (auto problem = file_problem(path)) throw model_error(role, path, *problem);
    // Session has no default constructor, so the optional lets it be built inside the try block
    // and used after it.
    std::optional<ort::Session> session;
    try {
        session.emplace(path, threads);
    } catch (const ort::Error& e) {
        throw model_error(role, path, load_failure(e.what(), path));
    }
    // This stays outside the try block: model_error also makes an ort::Error, which the handler
    // would reword as a load failure.
    if (auto problem = contract_problem(role, session->inputs(), session->outputs()))
        throw model_error(role, path, *problem);
    // The move is required, as a session owns its handle and cannot be copied.
    return std::move(*session);
}

// Gives as text what open_checked_session would throw, but loads the model through
// read_declarations, which keeps no session.
std::optional<std::string> weights_problem(ModelRole role, const std::string& path) {
    if (auto problem = file_problem(path)) return model_label(role, path) + ": " + *problem;
    ort::Declarations declared;
    try {
        declared = ort::read_declarations(path);
    } catch (const ort::Error& e) {
        return model_label(role, path) + ": " + load_failure(e.what(), path);
    }
    if (auto problem = contract_problem(role, declared.inputs, declared.outputs))
        return model_label(role, path) + ": " + *problem;
    return std::nullopt;
}

}  // namespace inference_onnx_static
