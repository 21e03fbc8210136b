#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "models/model_one.h"
#include "models/preprocessing.h"

using namespace inference_onnx_static;

namespace {

std::string model(const std::string& name) {
    return std::string(TEST_MODELS_DIR) + "/" + name;
}

// A frame whose left half is red 255 (alpha 1 in the counting model) and right half red 0.
Tensor half_red_frame() {
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(0, 100, 0));
    frame(cv::Rect(0, 0, 640, 720)).setTo(cv::Scalar(0, 100, 255));
    return normalize(frame);
}

float state_value(const RecurrentState& s, size_t k) {
    return s.r[k].data()[0];
}

}  // namespace

TEST(RecurrentModel, InitialStateIsZerosOfTheFixedShapes) {
    const RecurrentState s = RecurrentState::initial();
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(s.r[k].shape(),
                  std::vector<int64_t>(kStateShapes[k].begin(), kStateShapes[k].end()));
        const float* p = s.r[k].data();
        for (size_t i = 0; i < s.r[k].element_count(); ++i) ASSERT_EQ(p[i], 0.0f);
    }
}

TEST(RecurrentModel, StateIsCarriedAcrossSteps) {
    RecurrentMattingModel m(model("counting.onnx"));
    Tensor src = half_red_frame();
    RecurrentState state = RecurrentState::initial();
    for (int frame = 1; frame <= 3; ++frame) {
        StepResult out = m.step(src, state);
        state = std::move(out.next);  // fed back unchanged
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(state_value(state, k), frame);
        // fgr's blue plane counts the frames seen, including this one.
        const float* fgr = out.fgr.data();
        EXPECT_FLOAT_EQ(fgr[2 * 720 * 1280], static_cast<float>(frame) * 8.0f / 255.0f);
    }
}

// Handed-back results and states are filled again in place: the model writes into values that
// are alive through the whole run, so a new allocation could not have their addresses.
TEST(RecurrentModel, RecycledOutputsAreFilledInPlaceWithTheSameValues) {
    RecurrentMattingModel m(model("counting.onnx"));
    Tensor src = half_red_frame();
    RecurrentState state = RecurrentState::initial();
    StepResult first = m.step(src, state);
    state = std::move(first.next);
    StepResult second = m.step(src, state);
    const float* fgr = first.fgr.data();
    const float* pha = first.pha.data();
    const float* r4 = second.next.r[3].data();
    m.recycle(std::move(first));                              // fgr, pha; its state was moved out
    m.recycle(std::exchange(state, std::move(second.next)));  // the state the second step read
    // Not handed back: other values are allocated as before.
    const StepResult third = m.step(src, state);
    EXPECT_EQ(third.fgr.data(), fgr);
    EXPECT_EQ(third.pha.data(), pha);
    EXPECT_NE(third.next.r[3].data(), r4);  // r4 of the state it reads is not overwritten
    EXPECT_FLOAT_EQ(third.fgr.data()[2 * 720 * 1280], 3.0f * 8.0f / 255.0f);
    EXPECT_EQ(third.pha.data()[0], 1.0f);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(state_value(third.next, k), 3.0f);
    // Values of another shape are never filled: the zero state of the fixed shapes is.
    RecurrentMattingModel fresh(model("counting.onnx"));
    fresh.recycle(RecurrentState::initial());  // no step yet: no output shapes known, freed
    const StepResult again = fresh.step(src, RecurrentState::initial());
    EXPECT_FLOAT_EQ(again.fgr.data()[2 * 720 * 1280], 8.0f / 255.0f);
}

TEST(RecurrentModel, OutputsAreTakenByPosition) {
    RecurrentMattingModel m(model("counting.onnx"));
    Tensor src = half_red_frame();
    StepResult out = m.step(src, RecurrentState::initial());
    EXPECT_EQ(out.fgr.shape(), (std::vector<int64_t>{1, 3, 720, 1280}));
    ASSERT_EQ(out.pha.shape(), (std::vector<int64_t>{1, 1, 720, 1280}));
    const float* pha = out.pha.data();
    EXPECT_EQ(pha[0], 1.0f);     // left half: exactly 1
    EXPECT_EQ(pha[1279], 0.0f);  // right half: exactly 0
    EXPECT_EQ(out.next.r[3].shape(), (std::vector<int64_t>{1, 64, 17, 30}));
}

TEST(RecurrentModel, SecondModelStartsFromZeroAgain) {
    Tensor src = half_red_frame();
    for (int job = 0; job < 2; ++job) {
        RecurrentMattingModel m(model("counting.onnx"));
        StepResult out = m.step(src, RecurrentState::initial());
        EXPECT_EQ(state_value(out.next, 0), 1.0f);
    }
}

struct FaultyModel {
    std::string file;
    std::string message;  // a part of the error's text; empty: any library error
    bool fails_at_open;
};

class Faulty : public ::testing::TestWithParam<FaultyModel> {};

TEST_P(Faulty, FailsWithTheStatedMessage) {
    const FaultyModel f = GetParam();
    std::string error;
    try {
        RecurrentMattingModel m(model(f.file));
        ASSERT_FALSE(f.fails_at_open) << "opened";
        Tensor src = half_red_frame();
        m.step(src, RecurrentState::initial());
    } catch (const ort::Error& e) {
        error = e.what();
    }
    ASSERT_FALSE(error.empty()) << "no error";
    EXPECT_NE(error.find(f.message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Models, Faulty,
    ::testing::Values(
        // what the model declares is checked when it opens, before any frame is read
        FaultyModel{"seven_outputs.onnx", "too many values to unpack (expected 6)", true},
        FaultyModel{"five_outputs.onnx", "not enough values to unpack (expected 6, got 5)", true},
        FaultyModel{"alpha_first.onnx", "outputs declared in the order pha, fgr, r1o", true},
        FaultyModel{"wrong_input_name.onnx", "no input \"src\"", true},
        FaultyModel{"not_a_model.onnx", "not an ONNX model ONNX Runtime can load", true},
        FaultyModel{"missing.onnx", "missing.onnx): no such file", true}));

TEST(RecurrentModel, FaultyMessagesAreExact) {
    // The model and its file first, then the error's own words.
    for (const auto& [file, what] :
         {std::pair<std::string, std::string>{"seven_outputs.onnx",
                                              "too many values to unpack (expected 6)"},
          {"five_outputs.onnx", "not enough values to unpack (expected 6, got 5)"}}) {
        try {
            RecurrentMattingModel m(model(file));
            FAIL() << file;
        } catch (const ort::Error& e) {
            EXPECT_EQ(std::string(e.what()), "model one (" + model(file) + "): " + what);
        }
    }
}
