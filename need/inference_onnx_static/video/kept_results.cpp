/*
 * Numbers deliveries from 0 and compares each result's last one with the count returned, to tell
 * which results go back to the model.
 */
#include "video/kept_results.h"

#include <iterator>
#include <utility>

namespace inference_onnx_static {

void KeptResults::add(StepResult step) {
    kept_.push_back({std::move(step), -1});
    collect();
}

const StepResult& KeptResults::hand_over() {
    kept_.back().last_handed = handed_++;
    return kept_.back().result;
}

void KeptResults::all_returned() {
    returned_ = handed_;
    collect();
}

void KeptResults::collect() {
    for (auto e = kept_.begin(); e != kept_.end() && std::next(e) != kept_.end();) {
        // After three deliveries have returned, returned_ is 3: with keep_ the result last handed
        // over as 2 stays and 1 goes; without it both go.
        const bool readable = e->last_handed >= 0 && (keep_ ? e->last_handed + 1 >= returned_
                                                            : e->last_handed >= returned_);
        if (readable) {
            ++e;
        } else {
            model_.recycle(std::move(e->result));
            e = kept_.erase(e);
        }
    }
}

}  // namespace inference_onnx_static
