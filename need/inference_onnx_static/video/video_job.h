#pragma once
#include <string>

#include "common/job_choices.h"

namespace inference_onnx_static {

// Mattes a video frame by frame into "output(video).mp4" and "output(+audio).mp4".
void infer_rvm_video(const std::string& weight = "./weights/model0.onnx",
                     const std::string& video_path = "./inputs/input.mp4",
                     const std::string& output_path = "./outputs", bool show = true, int color = 0);
// The same with the colour code read already.
void infer_rvm_video(const std::string& weight, const std::string& video_path,
                     const std::string& output_path, bool show, JobBackground background);

}  // namespace inference_onnx_static
