/*
 * Works out from the inputs' kinds and the chosen picture model which weights files a run will
 * use, then checks only those, so a bad file that no input needs does not refuse the run.
 */
#include "cut/cut_weights.h"

#include "models/weights_check.h"

namespace inference_onnx_static::cut {

NeededModels models_needed(const CutOptions& options, const std::vector<CutInput>& inputs) {
    NeededModels needed;
    for (const CutInput& input : inputs) {
        // Inputs with a problem count for neither model; a list of nothing else passes without any
        // weights check.
        if (!input.problem.empty()) continue;
        // Videos need model one whatever picture_model says: a video and a picture with
        // picture_model 1 set both flags, with 0 only this one.
        if (input.kind == MediaKind::video ||
            (input.kind == MediaKind::picture && options.picture_model == 0))
            needed.one = true;
        if (input.kind == MediaKind::picture && options.picture_model != 0) needed.two = true;
    }
    return needed;
}

std::optional<std::string> weights_refusal(const CutOptions& options,
                                           const std::vector<CutInput>& inputs) {
    const NeededModels needed = models_needed(options, inputs);
    if (needed.one)
        if (auto problem = weights_problem(ModelRole::one, options.model_one_weights))
            return problem;
    if (needed.two)
        if (auto problem = weights_problem(ModelRole::two, options.model_two_weights))
            return problem;
    return std::nullopt;
}

}  // namespace inference_onnx_static::cut
