#include "video_job.h"

#include <stdexcept>

namespace inference_onnx_static {

// Placeholder until the video pipeline lands.
void infer_rvm_video(const std::string&, const std::string&, const std::string&, bool, int) {
    throw std::runtime_error("the video job is not built yet");
}

}  // namespace inference_onnx_static
