// How long the frame pipeline keeps each result: lent to its delivery, and with a release hook
// until the next delivery has returned; the newest always; one never handed over goes next.
#include <gtest/gtest.h>

#include <vector>

#include "support/made_up_result.h"
#include "video/kept_results.h"

using namespace inference_onnx_static;

namespace {

const std::string kCounting = std::string(TEST_MODELS_DIR) + "/counting.onnx";

// A step: heights tell them apart.
StepResult step_of(int k) {
    return made_up_result(k, 2);
}

// How many results are kept after each call of the script below.
struct Kept {
    bool kept_after_delivery;
    std::vector<size_t> sizes;  // after each call of the script below
};

class KeptResultsRule : public ::testing::TestWithParam<Kept> {};

// Script: add 1, hand 1 over, it returns; add 2, hand 2 over, it returns; add 3 (never handed
// over: a dropped frame); add 4, hand 4 over twice (a held frame), both return.
TEST_P(KeptResultsRule, KeepsWhatADeliveryMayStillRead) {
    RecurrentMattingModel model(kCounting);
    KeptResults kept(model, GetParam().kept_after_delivery);
    std::vector<size_t> sizes;
    std::vector<const StepResult*> lent;
    const auto note = [&] { sizes.push_back(kept.size()); };
    kept.add(step_of(1));
    note();
    lent.push_back(&kept.hand_over());
    kept.all_returned();
    note();
    kept.add(step_of(2));
    note();
    lent.push_back(&kept.hand_over());
    // The first result, lent a delivery ago, is still whole where it was.
    if (GetParam().kept_after_delivery) {
        EXPECT_EQ(lent[0]->height, 1);
    }
    kept.all_returned();
    note();
    kept.add(step_of(3));
    note();
    kept.add(step_of(4));
    note();
    lent.push_back(&kept.hand_over());
    lent.push_back(&kept.hand_over());
    EXPECT_EQ(lent[2], lent[3]);
    EXPECT_EQ(lent[3]->height, 4);
    kept.all_returned();
    note();
    EXPECT_EQ(sizes, GetParam().sizes);
}

INSTANTIATE_TEST_SUITE_P(
    Loans, KeptResultsRule,
    ::testing::Values(
        // Lent only for the delivery: whatever has returned goes as soon as a newer one comes.
        Kept{false, {1, 1, 1, 1, 1, 1, 1}},
        // Lent until the next delivery has returned: 1 stays until 2's delivery returns, 2
        // until a delivery after it returns (4's), 3 was never lent.
        Kept{true, {1, 1, 2, 1, 2, 2, 1}}),
    [](const auto& tested) {
        return std::string(tested.param.kept_after_delivery ? "UntilTheNextDelivery"
                                                            : "ForTheDeliveryOnly");
    });

}  // namespace
