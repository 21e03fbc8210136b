#pragma once
#include <optional>

#include "common/job_choices.h"

namespace inference_onnx_static {

// A flat background colour, R, G, B in 0..1.
struct BackgroundRgb {
    double r, g, b;
};

// Whose background a colour code picks: each kind of result has its own green and blue.
enum class ResultKind { video, model_one_picture, model_two_picture };

// The background a job asks for in a result of this kind: green or blue; alpha or any other
// code gives black in a video (it has no alpha) and no background, meaning the matte picture,
// in an image job.
std::optional<BackgroundRgb> background_for(ResultKind kind, JobBackground background);
// The same by the colour code (job_background).
std::optional<BackgroundRgb> background_for(ResultKind kind, int color);

}  // namespace inference_onnx_static
