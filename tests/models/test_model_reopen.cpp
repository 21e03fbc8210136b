// Model one opened again between steps, as a video job does once the model is the limit: the
// values stay the same, results of earlier steps stay readable, and a replaced file is not used.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "models/model_one.h"
#include "models/preprocessing.h"

using namespace inference_onnx_static;
namespace fs = std::filesystem;

namespace {

std::string model(const std::string& name) {
    return std::string(TEST_MODELS_DIR) + "/" + name;
}

Tensor noise_frame() {
    cv::Mat frame(RecurrentMattingModel::kFrameSize, CV_8UC3);
    cv::randu(frame, 0, 256);
    return normalize(frame);
}

bool same_values(const ort::Value& a, const ort::Value& b) {
    return a.shape() == b.shape() &&
           std::memcmp(a.data(), b.data(), a.element_count() * sizeof(float)) == 0;
}

void expect_same(const StepResult& a, const StepResult& b) {
    EXPECT_TRUE(same_values(a.fgr, b.fgr));
    EXPECT_TRUE(same_values(a.pha, b.pha));
    for (size_t k = 0; k < 4; ++k) EXPECT_TRUE(same_values(a.next.r[k], b.next.r[k])) << k;
}

}  // namespace

TEST(ModelReopen, GivesTheSameValuesAndKeepsEarlierResultsReadable) {
    Tensor src = noise_frame();
    RecurrentMattingModel reference(model("heavy.onnx"), ort::ThreadOptions{2, 1, false});
    const StepResult first = reference.step(src, RecurrentState::initial());
    const StepResult second = reference.step(src, first.next);

    RecurrentMattingModel reopened(model("heavy.onnx"), ort::ThreadOptions{2, 1, false});
    const StepResult held = reopened.step(src, RecurrentState::initial());
    reopened.reopen(ort::ThreadOptions{3, 1, true});
    const StepResult after = reopened.step(src, held.next);
    expect_same(held, first);  // made by the session that is gone
    expect_same(after, second);
}

// A value the first session made keeps that session's memory alive as long as it is filled
// again, so values made before the reopening are freed when handed back.
TEST(ModelReopen, FreesHandedBackValuesOfTheSessionBefore) {
    Tensor src = noise_frame();
    RecurrentMattingModel m(model("light.onnx"), ort::ThreadOptions{1, 1, false});
    StepResult before = m.step(src, RecurrentState::initial());
    StepResult kept = m.step(src, before.next);
    m.recycle(std::move(kept));
    ASSERT_EQ(m.kept_for_reuse(), 6u);  // fgr, pha, r1..r4: kept while the session stays
    m.reopen(ort::ThreadOptions{2, 1, false});
    EXPECT_EQ(m.kept_for_reuse(), 0u);
    StepResult after = m.step(src, before.next);
    m.recycle(std::move(before));
    EXPECT_EQ(m.kept_for_reuse(), 0u);
    m.recycle(RecurrentState::initial());  // the job's own zeros, not any session's
    EXPECT_EQ(m.kept_for_reuse(), 4u);
    m.recycle(std::move(after));
    EXPECT_EQ(m.kept_for_reuse(), 10u);
}

TEST(ModelReopen, KeepsItsSessionWhenTheFileIsReplacedOrGone) {
    const fs::path dir = fs::temp_directory_path() / ("model_reopen." + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "model.onnx";
    // Blue 0 everywhere: the counting model's blue is 8/255 after one frame, the light one's 0.
    Tensor src =
        normalize(cv::Mat(RecurrentMattingModel::kFrameSize, CV_8UC3, cv::Scalar(0, 100, 200)));
    const auto blue = [](const StepResult& r) {
        return r.fgr.data()[2 * static_cast<size_t>(r.height) * static_cast<size_t>(r.width)];
    };
    for (const bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "removed" : "replaced");
        fs::copy_file(model("counting.onnx"), file, fs::copy_options::overwrite_existing);
        RecurrentMattingModel m(file.string(), ort::ThreadOptions{1, 1, false});
        ASSERT_FLOAT_EQ(blue(m.step(src, RecurrentState::initial())), 8.0f / 255.0f);
        fs::remove(file);
        if (!remove) fs::copy_file(model("light.onnx"), file);
        m.reopen(ort::ThreadOptions{2, 1, true});
        EXPECT_FLOAT_EQ(blue(m.step(src, RecurrentState::initial())), 8.0f / 255.0f);
    }
    // A fresh model from the replacement shows what the kept session did not give.
    fs::copy_file(model("light.onnx"), file, fs::copy_options::overwrite_existing);
    RecurrentMattingModel replacement(file.string(), ort::ThreadOptions{1, 1, false});
    EXPECT_EQ(blue(replacement.step(src, RecurrentState::initial())), 0.0f);
    fs::remove_all(dir);
}
