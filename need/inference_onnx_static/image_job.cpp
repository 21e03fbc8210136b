#include "image_job.h"

#include <stdexcept>

namespace inference_onnx_static {

// Placeholder until the image batch driver lands.
void infer_rvm_frame(const std::string&, const std::string&, const std::string&, const std::string&,
                     bool, int, int) {
    throw std::runtime_error("the image job is not built yet");
}

}  // namespace inference_onnx_static
