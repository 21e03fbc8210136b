/*
 * Collects stage times after the first frame and compares their medians, so one slow frame does
 * not sway the decision.
 */
#include "video/helper_yield.h"

#include <algorithm>

namespace inference_onnx_static {

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

bool model_bound(double step_ms, double read_ms, double deliver_ms) {
    return step_ms >= 2.0 * std::max(read_ms, deliver_ms);
}

void HelperYield::record(double step_ms, double read_ms, double deliver_ms) {
    if (!allowed_ || decided_ || seen_++ == 0) return;
    step_.push_back(step_ms);
    read_.push_back(read_ms);
    deliver_.push_back(deliver_ms);
}

bool HelperYield::take_decision() {
    if (!allowed_ || decided_ || step_.size() < kFramesWatched) return false;
    // Set before the comparison, so a no is final too; medians of 40, 15 and 20 ms just give a
    // yes.
    decided_ = true;
    return model_bound(median(step_), median(read_), median(deliver_));
}

}  // namespace inference_onnx_static
