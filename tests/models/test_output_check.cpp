// Model values no picture can be made of: NaN, infinities, magnitudes the 8-bit conversion
// overflows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "models/output_check.h"

using namespace inference_onnx_static;

namespace {

struct FaultCase {
    const char* label;
    float bad;  // put at one place among ordinary values
    ValueFault expected;
};
// GoogleTest finds this by argument-dependent lookup, so a failing case is shown by its label
// instead of a dump of its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.label;
}

class ValueFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ValueFaults, AreFoundWhereverTheyStand) {
    // Length 1 makes the three positions the same element, 7 cannot be split evenly into
    // vector-width groups, and 1280 * 720 is one plane of a whole frame.
    for (const size_t length : {size_t{1}, size_t{7}, size_t{1000}, size_t{1280 * 720}}) {
        for (const size_t at : {size_t{0}, length / 2, length - 1}) {
            // The filler 0.5 is an ordinary value, so a reported fault can come only from the one
            // element replaced below.
            std::vector<float> values(length, 0.5f);
            values[at] = GetParam().bad;
            EXPECT_EQ(find_value_fault(values.data(), values.size()), GetParam().expected)
                << length << " values, the odd one at " << at;
        }
    }
}

constexpr float kInf = std::numeric_limits<float>::infinity();

// The labels become part of the test names through the lambda at the end, so each must be unique
// and hold only letters, digits or underscores. The limit itself must pass, which makes the
// accepted range inclusive.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueFaults,
    ::testing::Values(FaultCase{"Ordinary", 0.25f, ValueFault::none},
                      // outside 0 to 1 but still converted as before (8-bit wrap)
                      FaultCase{"SlightlyOutOfRange", -1.5f, ValueFault::none},
                      FaultCase{"AtTheLimit", kLargestModelValue, ValueFault::none},
                      FaultCase{"BeyondTheLimit", 4096.0f, ValueFault::too_large},
                      FaultCase{"HugeNegative", -3e38f, ValueFault::too_large},
                      FaultCase{"NaN", std::nanf(""), ValueFault::not_finite},
                      FaultCase{"Infinity", kInf, ValueFault::not_finite},
                      FaultCase{"MinusInfinity", -kInf, ValueFault::not_finite}),
    [](const auto& tested) { return std::string(tested.param.label); });

// The oversized value stands first and the NaN last, so a scan that stopped at its first fault
// would report too_large here. A length of zero has no fault.
TEST(ValueFaults, NotFiniteOutranksTooLarge) {
    const std::vector<float> values = {1e6f, 0.5f, std::nanf("")};
    EXPECT_EQ(find_value_fault(values.data(), values.size()), ValueFault::not_finite);
    EXPECT_EQ(find_value_fault(values.data(), 0), ValueFault::none);
}

}  // namespace
