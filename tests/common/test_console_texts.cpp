#include <gtest/gtest.h>

#include "common/console_texts.h"

using namespace inference_onnx_static;

struct TimeCase {
    double ms;
    const char* text;  // what Python prints for round(ms, 5)
};
void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << c.ms << " ms";
}

class ModelTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ModelTime, IsRoundedToFiveDecimalsInShortestForm) {
    EXPECT_EQ(format_model_time(GetParam().ms), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelTime,
    ::testing::Values(TimeCase{35.123456, "35.12346"}, TimeCase{40.0, "40.0"}, TimeCase{0.1, "0.1"},
                      TimeCase{0.0, "0.0"}, TimeCase{100.000004, "100.0"},
                      TimeCase{1234.5678949, "1234.56789"},
                      TimeCase{12345678.123456, "12345678.12346"},
                      // ties as the binary value lies: 0.123455 is stored just below the half
                      TimeCase{0.123455, "0.12345"}, TimeCase{0.1234550001, "0.12346"},
                      TimeCase{0.0001, "0.0001"}, TimeCase{0.000095, "0.0001"},
                      // below 0.0001 the exponent form, as Python's repr
                      TimeCase{0.000014, "1e-05"}, TimeCase{0.000074, "7e-05"},
                      TimeCase{0.000004, "0.0"}));

TEST(ProgressText, StartsWithCarriageReturnAndHasNoLineEnd) {
    EXPECT_EQ(progress_text(1, 24, 40.0), "\r1/24 : 40.0 ms");
    EXPECT_EQ(progress_text(12, 0, 3.14159265), "\r12/0 : 3.14159 ms");
}
