#pragma once
#include <string>

namespace inference_onnx_static {

// A result file that is written under a hidden temporary name in its own directory and
// renamed into place only when complete, so the final name only ever holds a whole file.
// The temporary name starts with a dot (image jobs never list it) and keeps the extension,
// so writers that choose the format by extension still do.
class PendingOutput {
  public:
    explicit PendingOutput(std::string final_path);
    ~PendingOutput();  // removes the temporary file unless committed
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    const std::string& temp_path() const { return temp_path_; }
    const std::string& final_path() const { return final_path_; }

    // Renames the temporary file over the final name; throws naming both paths on failure.
    void commit();

  private:
    std::string final_path_;
    std::string temp_path_;
    bool committed_ = false;
};

// The hidden temporary name used for final_path (pure; pid and counter make it unique).
std::string temporary_name_for(const std::string& final_path, long pid, unsigned serial);

}  // namespace inference_onnx_static
