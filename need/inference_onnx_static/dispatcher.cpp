#include "dispatcher.h"

#include "common/pending_output.h"
#include "image/image_job.h"
#include "video/video_job.h"

namespace inference_onnx_static {

void main(const std::string& inputdir, const std::string& inputvideodir,
          const std::string& outputdir, bool show, int mode, int color, int model) {
    // Hidden parts of killed jobs would pile up unseen; only dead processes' parts are taken.
    remove_stale_parts(outputdir);
    if (mode == 0)
        infer_rvm_video("./weights/model0.onnx", inputvideodir, outputdir, show, color);
    else
        infer_rvm_frame("./weights/model0.onnx", "./weights/model1.onnx", inputdir, outputdir, show,
                        color, model);
}

}  // namespace inference_onnx_static
