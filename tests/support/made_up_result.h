#pragma once
// Model one's output made up in memory, of any size, for the tests and benchmarks that need no
// model: each fills the planes with the values it needs.
#include <opencv2/core.hpp>

#include "models/model_one.h"

namespace inference_onnx_static {

// A step's result of h x w, every value 0.
inline StepResult made_up_result(int h, int w) {
    StepResult out;
    out.height = h;
    out.width = w;
    out.fgr = ort::Value::zeros({1, 3, h, w});
    out.pha = ort::Value::zeros({1, 1, h, w});
    return out;
}

// The foreground's R, G and B planes one under the other (3h x w), over the result's values.
inline cv::Mat fgr_planes(StepResult& out) {
    return cv::Mat(3 * out.height, out.width, CV_32F, out.fgr.data());
}

// The matte (h x w), over the result's values.
inline cv::Mat pha_plane(StepResult& out) {
    return cv::Mat(out.height, out.width, CV_32F, out.pha.data());
}

}  // namespace inference_onnx_static
