#pragma once
#include <string>

#include "common/job_choices.h"

namespace inference_onnx_static {

// Mattes every entry of an images directory into one result file each.
void infer_rvm_frame(const std::string& weight0 = "./weights/model0.onnx",
                     const std::string& weight1 = "./weights/model1.onnx",
                     const std::string& img_path = "inputs",
                     const std::string& output_path = "outputs", bool show = true, int color = 0,
                     int model = 0);
// The same with the codes read already.
void infer_rvm_frame(const std::string& weight0, const std::string& weight1,
                     const std::string& img_path, const std::string& output_path, bool show,
                     JobBackground background, ImageModel model);

}  // namespace inference_onnx_static
