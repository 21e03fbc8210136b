#pragma once
#include <string>

#include "matting_job.h"

namespace inference_onnx_static {

// The same for a job whose codes are read already: the worker's way in.
void main(const MattingJob& job);

// The engine's single entry point: mode 0 runs the video job, any other value the image job.
void main(const std::string& inputdir, const std::string& inputvideodir,
          const std::string& outputdir, bool show, int mode, int color, int model);

}  // namespace inference_onnx_static
