#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/pending_output.h"

namespace inference_onnx_static {

// Writes bytes to final_path through a hidden temporary file: every write, the flush to disk
// and the close are checked, and only a file known complete is renamed into place. On failure
// the final name is untouched, the temporary file removed, and the error names final_path and
// the cause ("cannot write out/a.png: no space left on device"). With ExistingFile::keep a file
// that holds the final name by the rename stays, and ResultExists is thrown.
void write_whole_file(const std::string& final_path, const std::vector<uint8_t>& bytes,
                      ExistingFile existing = ExistingFile::replace);

// The system's text for an errno value, starting in lower case to follow a colon.
std::string error_cause(int error_number);

}  // namespace inference_onnx_static
