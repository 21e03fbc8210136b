/*
 * Maps a job's integer codes to enums and refuses none: a code without a value of its own falls to
 * the last one, so job_mode(7) gives images and job_background(-1) gives other.
 */
#include "common/job_choices.h"

namespace inference_onnx_static {

JobMode job_mode(int mode) {
    return mode == 0 ? JobMode::video : JobMode::images;
}

JobBackground job_background(int color) {
    switch (color) {
        case 0:
            return JobBackground::green;
        case 1:
            return JobBackground::blue;
        case 2:
            return JobBackground::alpha;
        default:
            return JobBackground::other;
    }
}

ImageModel image_model(int model) {
    return model == 0 ? ImageModel::one : ImageModel::two;
}

}  // namespace inference_onnx_static
