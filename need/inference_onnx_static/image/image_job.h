#pragma once
#include <string>

namespace inference_onnx_static {

// Mattes every entry of an images directory into one result file each.
void infer_rvm_frame(const std::string& weight0 = "./weights/model0.onnx",
                     const std::string& weight1 = "./weights/model1.onnx",
                     const std::string& img_path = "inputs",
                     const std::string& output_path = "outputs", bool show = true, int color = 0,
                     int model = 0);

}  // namespace inference_onnx_static
