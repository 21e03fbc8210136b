#include "dispatcher.h"

#include "common/pending_output.h"
#include "image/image_job.h"
#include "video/video_job.h"

namespace inference_onnx_static {

void main(const MattingJob& job) {
    // Hidden parts of killed jobs would pile up unseen; only dead processes' parts are taken.
    remove_stale_parts(job.outputdir);
    if (job.kind == JobMode::video)
        infer_rvm_video("./weights/model0.onnx", job.inputvideodir, job.outputdir, job.show,
                        job.background);
    else
        infer_rvm_frame("./weights/model0.onnx", "./weights/model1.onnx", job.inputdir,
                        job.outputdir, job.show, job.background, job.image_model);
}

void main(const std::string& inputdir, const std::string& inputvideodir,
          const std::string& outputdir, bool show, int mode, int color, int model) {
    main(MattingJob(inputdir, inputvideodir, outputdir, show, mode, color, model));
}

}  // namespace inference_onnx_static
