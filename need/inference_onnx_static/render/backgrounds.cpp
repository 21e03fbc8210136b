#include "render/backgrounds.h"

#include <iterator>
#include <stdexcept>

namespace inference_onnx_static {

namespace {

struct BackgroundRow {
    ResultKind kind;
    BackgroundRgb green;                 // code 0
    BackgroundRgb blue;                  // code 1
    std::optional<BackgroundRgb> other;  // every other code
};

// Every background of the program, R, G, B. The same code gives different colours per result.
const BackgroundRow kBackgrounds[] = {
    {ResultKind::video, {0.47, 1.0, 0.6}, {0.2, 0.2, 1.0}, BackgroundRgb{0.0, 0.0, 0.0}},
    {ResultKind::model_one_picture, {0.47, 1.0, 0.6}, {0.6, 0.47, 1.0}, std::nullopt},
    // held by model two as B, G, R 0.6, 1.0, 0.2 and 1.0, 0.6, 0.2
    {ResultKind::model_two_picture, {0.2, 1.0, 0.6}, {0.2, 0.6, 1.0}, std::nullopt},
};

}  // namespace

std::optional<BackgroundRgb> background_for(ResultKind kind, JobBackground background) {
    for (const BackgroundRow& row : kBackgrounds) {
        if (row.kind != kind) continue;
        if (background == JobBackground::green) return row.green;
        if (background == JobBackground::blue) return row.blue;
        return row.other;
    }
    throw std::logic_error("no backgrounds for this kind of result");
}

std::optional<BackgroundRgb> background_for(ResultKind kind, int color) {
    return background_for(kind, job_background(color));
}

}  // namespace inference_onnx_static
