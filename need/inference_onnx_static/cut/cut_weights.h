#pragma once
// The weights a run of `matting_tool cut` needs, checked once before its first input: a missing
// or unusable file refuses the whole run in one line instead of failing every input alike.
#include <optional>
#include <string>
#include <vector>

#include "cut/cut_inputs.h"
#include "cut/cut_options.h"

namespace inference_onnx_static::cut {

// Which models the inputs that can run will use: model one for videos and for pictures with
// model one, model two for pictures with model two.
struct NeededModels {
    bool one = false;
    bool two = false;
    bool operator==(const NeededModels& other) const {
        return one == other.one && two == other.two;
    }
};
NeededModels models_needed(const CutOptions& options, const std::vector<CutInput>& inputs);

// The line that refuses the run: the first needed model whose file cannot be used, as
// "model one (<file>): <what is wrong>"; nothing when every needed one can.
std::optional<std::string> weights_refusal(const CutOptions& options,
                                           const std::vector<CutInput>& inputs);

}  // namespace inference_onnx_static::cut
