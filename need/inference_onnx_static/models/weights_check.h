#pragma once
// What the program asks of a weights file, checked on what ONNX Runtime reads of its
// declarations, and the one line that says what is wrong with a file: missing, not ONNX, or a
// model that does not meet its contract. Every model error starts with the model and its file.
#include <optional>
#include <string>
#include <vector>

#include "ort/session.h"

namespace inference_onnx_static {

enum class ModelRole { one, two };

// "model one (./weights/model0.onnx)", the start of every error of that model.
std::string model_label(ModelRole role, const std::string& path);

// An error of one model, its text starting with model_label: "model one (...): <what>".
ort::Error model_error(ModelRole role, const std::string& path, const std::string& what);

// A library's message on one line: its lines joined with "; ", blanks trimmed.
std::string one_line(const std::string& message);

// The first way the declared inputs and outputs miss what the program feeds and reads; nothing
// when they meet it. Mirrors scripts/model-tools/check-weights.
std::optional<std::string> contract_problem(ModelRole role,
                                            const std::vector<ort::TensorSpec>& inputs,
                                            const std::vector<ort::TensorSpec>& outputs);

// Facts about where a missing file was looked for, so the text is made without the file system.
struct MissingFileFacts {
    std::string absolute_path;   // the file as looked for
    bool folder_exists = false;  // the folder that should hold it
    // A program folder below the working one that holds a file of that name ("app"), if any.
    std::string program_folder_below;
    // The file is one the installed package leaves out, with the licence that keeps it out.
    std::optional<std::string> left_out_licence;
};

// Why a file that is not there cannot be used, and how to get it: from the package's source, or
// by starting in the program folder.
std::string missing_file_text(const std::string& path, const MissingFileFacts& facts);

// The variable the installed launcher sets: one "file licence" line per weights file the package
// leaves out.
inline constexpr const char* kLeftOutWeightsVariable = "MATTING_TOOL_LEFT_OUT_WEIGHTS";

// The licence of a file the package leaves out, from the variable's text; nothing if not listed.
std::optional<std::string> left_out_licence(const std::string& listing,
                                            const std::string& file_name);

// What is wrong with the file before it is loaded (missing, a folder, unreadable); nothing when
// it can be handed to the library.
std::optional<std::string> file_problem(const std::string& path);

// Opens a model's session for a job: the file checked first, the library's load error and the
// contract's first problem each thrown as one model_error line.
ort::Session open_checked_session(ModelRole role, const std::string& path,
                                  const ort::ThreadOptions& threads);

// The whole check before any work: the file, the load of its declarations and the contract.
// Nothing when the file can be used, else the one line that says why not.
std::optional<std::string> weights_problem(ModelRole role, const std::string& path);

}  // namespace inference_onnx_static
