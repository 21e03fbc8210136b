/*
 * Appends a fixed name, so an empty folder gives a path at the root.
 */
#include "video/output_names.h"

namespace inference_onnx_static {

std::string produced_video_path(const std::string& output_path) {
    return output_path + "/output(video).mp4";
}

}  // namespace inference_onnx_static
