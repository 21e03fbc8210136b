#pragma once
#include <list>

#include "models/model_one.h"

namespace inference_onnx_static {

// The results of one frame pipeline's steps that something may still read, each handed back to
// the model once nothing does (video/frame_pipeline.h states the rule). The newest result is
// always kept: a held frame after it hands it over again. Used from the pipeline's calling
// thread only, and changed only while no delivery runs; the list keeps each result's address
// while it is kept.
class KeptResults {
  public:
    // kept_after_delivery: a delivery's result is read until the next delivery has returned
    // (the pipeline has a release hook), not only until its own delivery returns.
    KeptResults(RecurrentMattingModel& model, bool kept_after_delivery)
        : model_(model), keep_(kept_after_delivery) {}
    KeptResults(const KeptResults&) = delete;
    KeptResults& operator=(const KeptResults&) = delete;

    // The newest step becomes the current result, delivered or not (a frame left out is still
    // the picture a held frame after it shows).
    void add(StepResult step);
    // The current result, marked as handed over in the next delivery.
    const StepResult& hand_over();
    // Every delivery handed over has returned: what nothing reads any more goes back.
    void all_returned();
    // Results kept, the current one included.
    size_t size() const { return kept_.size(); }

  private:
    struct Entry {
        StepResult result;
        long last_handed;  // the last delivery that handed it over, -1 for none
    };
    void collect();

    RecurrentMattingModel& model_;
    bool keep_;
    std::list<Entry> kept_;
    long handed_ = 0, returned_ = 0;
};

}  // namespace inference_onnx_static
