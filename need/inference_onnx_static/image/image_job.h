#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/job_choices.h"
#include "common/thread_plan.h"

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

// Chooses how many pictures an image job mattes at once from its number of entries, the bytes
// a picture holds per pixel and whether the preview is shown.
using PictureBatchChoice =
    std::function<PictureBatchPlan(size_t entries, uint64_t bytes_per_pixel, bool preview)>;

// infer_rvm_frame with the picture batch chosen by choose instead of this process's cores and
// memory; the console and the results are the same whatever it chooses.
void run_image_job(const std::string& weight0, const std::string& weight1,
                   const std::string& img_path, const std::string& output_path, bool show,
                   int color, int model, const PictureBatchChoice& choose);
void run_image_job(const std::string& weight0, const std::string& weight1,
                   const std::string& img_path, const std::string& output_path, bool show,
                   JobBackground background, ImageModel model, const PictureBatchChoice& choose);

}  // namespace inference_onnx_static
