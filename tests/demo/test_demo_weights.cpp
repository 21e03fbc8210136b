// The demo weights that set-up makes from the downloaded networks: model one's default and the
// selfie segmenter wrapper kept as its alternative meet the recurrent interface, model two its
// own, and a sample picture matted by the worker's image job comes out opaque on the person and
// transparent around her. Skipped where set-up has not made them.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "models/model_one.h"
#include "models/preprocessing.h"
#include "ort/session.h"
#include "support/child_process.h"

using namespace inference_onnx_static;
namespace fs = std::filesystem;

namespace {

const fs::path kWeights = DEMO_WEIGHTS_DIR;
const fs::path kSamples = DEMO_SAMPLES_DIR;

using Shape = std::vector<int64_t>;

Shape shape_of(const std::array<int64_t, 4>& s) {
    return Shape(s.begin(), s.end());
}

std::pair<float, float> value_range(const ort::Value& v) {
    const float* p = v.data();
    const auto [lo, hi] = std::minmax_element(p, p + v.element_count());
    return {*lo, *hi};
}

class DemoWeights : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"model0.onnx", "model0-selfie.onnx", "model1.onnx"})
            if (!fs::exists(kWeights / name))
                GTEST_SKIP() << (kWeights / name)
                             << " is missing: scripts/fetch-demo-weights has not run";
    }
};

// A model one file and whether its foreground colour is the frame itself (the selfie
// wrapper's) or the network's own estimate.
struct ModelOneFile {
    const char* file;
    bool fgr_is_source;
};

void PrintTo(const ModelOneFile& f, std::ostream* os) {
    *os << f.file;
}

class ModelOneFiles : public DemoWeights, public ::testing::WithParamInterface<ModelOneFile> {};

}  // namespace

TEST_P(ModelOneFiles, MeetTheRecurrentInterface) {
    RecurrentMattingModel model((kWeights / GetParam().file).string());
    const auto& in = model.session().inputs();
    ASSERT_EQ(in.size(), 5u);
    EXPECT_EQ(in[0].name, "src");
    EXPECT_EQ(in[0].shape, (Shape{1, 3, 720, 1280}));
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(in[k + 1].name, "r" + std::to_string(k + 1) + "i");
        EXPECT_EQ(in[k + 1].shape, shape_of(kStateShapes[k]));
        EXPECT_EQ(in[k + 1].type, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    }
    EXPECT_EQ(model.session().outputs().size(), 6u);

    cv::Mat frame(720, 1280, CV_8UC3);
    cv::randu(frame, 0, 256);
    Tensor src = normalize(frame);
    StepResult out = model.step(src, RecurrentState::initial());
    ASSERT_EQ(out.fgr.shape(), (Shape{1, 3, 720, 1280}));
    const bool same = std::equal(src.data.begin(), src.data.end(), out.fgr.data());
    if (GetParam().fgr_is_source) {
        EXPECT_TRUE(same) << "fgr is the frame itself";
    } else {
        EXPECT_FALSE(same) << "fgr is the network's own colour";
        const auto [fgr_lo, fgr_hi] = value_range(out.fgr);
        EXPECT_GE(fgr_lo, 0.0f);
        EXPECT_LE(fgr_hi, 1.0f);
    }
    ASSERT_EQ(out.pha.shape(), (Shape{1, 1, 720, 1280}));
    const auto [lo, hi] = value_range(out.pha);
    EXPECT_GE(lo, 0.0f);
    EXPECT_LE(hi, 1.0f);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(out.next.r[k].shape(), shape_of(kStateShapes[k]));
}

INSTANTIATE_TEST_SUITE_P(DemoFiles, ModelOneFiles,
                         ::testing::Values(ModelOneFile{"model0.onnx", false},
                                           ModelOneFile{"model0-selfie.onnx", true}),
                         [](const auto& tested) {
                             return std::string(tested.param.fgr_is_source ? "selfie" : "default");
                         });

TEST_F(DemoWeights, ModelOneGivesAnAlphaOfEachInputSize) {
    ort::Session model((kWeights / "model1.onnx").string());
    ASSERT_EQ(model.inputs().size(), 1u);
    ASSERT_EQ(model.outputs().size(), 1u);
    EXPECT_EQ(model.inputs()[0].shape, (Shape{1, 3, -1, -1}));
    // A 1280 x 720 picture and a 600 x 400 one, as the image job feeds them.
    for (const auto& [h, w] : std::vector<std::pair<int64_t, int64_t>>{{512, 896}, {384, 576}}) {
        cv::Mat input(1, static_cast<int>(3 * h * w), CV_32F);
        cv::randu(input, -1.0f, 1.0f);
        ort::Value value = ort::Value::view(input.ptr<float>(), input.total(), {1, 3, h, w});
        std::vector<ort::Value> out =
            model.run({model.inputs()[0].name}, {value.get()}, {model.outputs()[0].name});
        ASSERT_EQ(out[0].shape(), (Shape{1, 1, h, w}));
        const auto [lo, hi] = value_range(out[0]);
        EXPECT_GE(lo, 0.0f);
        EXPECT_LE(hi, 1.0f);
    }
}

namespace {

// Rough regions drawn for grace_hopper.jpg (512 x 600): certainly her, certainly not her.
const std::vector<cv::Rect> kPerson = {{200, 100, 130, 220}, {100, 420, 370, 170}};  // face, coat
const std::vector<cv::Rect> kAround = {{0, 0, 130, 300}, {390, 0, 122, 300}};        // flag, sky

double share(const cv::Mat& alpha, const std::vector<cv::Rect>& regions, bool opaque) {
    double hits = 0, total = 0;
    for (const cv::Rect& r : regions) {
        const cv::Mat part = alpha(r);
        const int high = cv::countNonZero(part >= 128);
        hits += opaque ? high : static_cast<double>(r.area()) - high;
        total += r.area();
    }
    return hits / total;
}

class SamplePicture : public DemoWeights, public ::testing::WithParamInterface<int> {};

}  // namespace

TEST_P(SamplePicture, AlphaCoversThePersonOnly) {
    const fs::path sample = kSamples / "grace_hopper.jpg";
    if (!fs::exists(sample))
        GTEST_SKIP() << sample << " is missing: scripts/make-samples has not run";
    const int model = GetParam();
    const fs::path dir = fs::temp_directory_path() /
                         ("demo_weights_" + std::to_string(getpid()) + "_" + std::to_string(model));
    fs::remove_all(dir);
    fs::create_directories(dir / "weights");
    fs::create_directories(dir / "inputs");
    fs::create_directories(dir / "outputs");
    for (const char* name : {"model0.onnx", "model1.onnx"})
        fs::create_symlink(kWeights / name, dir / "weights" / name);
    fs::copy_file(sample, dir / "inputs" / sample.filename());

    // The worker finds ./weights from its working directory, as the window starts it.
    const ProgramResult job =
        run_program({MATTING_TOOL_EXE, "--worker", "inputs", "inputs/input.mp4", "outputs", "0",
                     "1", "2", std::to_string(model)},
                    dir.string());
    ASSERT_EQ(job.status, 0) << job.out << job.err;

    const cv::Mat result =
        cv::imread((dir / "outputs" / "grace_hopper_out.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(result.type(), CV_8UC4);
    ASSERT_EQ(result.size(), cv::Size(512, 600));
    cv::Mat alpha;
    cv::extractChannel(result, alpha, 3);
    EXPECT_GE(share(alpha, kPerson, true), 0.9) << "alpha should be opaque on her";
    EXPECT_GE(share(alpha, kAround, false), 0.9) << "alpha should be transparent around her";
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(BothModels, SamplePicture, ::testing::Values(0, 1),
                         [](const auto& tested) { return "model" + std::to_string(tested.param); });

namespace {

// A sample picture as the video job feeds it, with fresh sensor-like noise (sigma 0.03 on
// 0..1) from the given seed; shift rolls it sideways by that many pixels first.
Tensor noisy_frame(const cv::Mat& picture, uint64_t seed, int shift = 0) {
    cv::Mat frame;
    cv::resize(picture, frame, cv::Size(1280, 720));
    if (shift > 0) {
        cv::Mat rolled;
        cv::hconcat(frame.colRange(frame.cols - shift, frame.cols),
                    frame.colRange(0, frame.cols - shift), rolled);
        frame = rolled;
    }
    Tensor src = normalize(frame);
    cv::RNG rng(seed);
    for (float& v : src.data)
        v = std::clamp(v + static_cast<float>(rng.gaussian(0.03)), 0.0f, 1.0f);
    return src;
}

double mean_abs_difference(const ort::Value& a, const ort::Value& b) {
    const size_t n = a.element_count();
    EXPECT_EQ(n, b.element_count());
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += std::abs(a.data()[i] - b.data()[i]);
    return sum / static_cast<double>(n);
}

// The selfie wrapper's memory, against its copy without one.
class DemoMemory : public DemoWeights {
  protected:
    void SetUp() override {
        DemoWeights::SetUp();
        if (IsSkipped()) return;
        const fs::path sample = kSamples / "astronaut.png";
        if (!fs::exists(sample))
            GTEST_SKIP() << sample << " is missing: scripts/make-samples has not run";
        picture_ = cv::imread(sample.string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(picture_.empty());
        model_.emplace((kWeights / "model0-selfie.onnx").string(), 2);
    }
    cv::Mat picture_;
    std::optional<RecurrentMattingModel> model_;
};

}  // namespace

TEST_F(DemoMemory, ZeroStatesGiveExactlyTheSingleFrameMatte) {
    const fs::path single = kWeights / "model0-selfie-single-frame.onnx";
    if (!fs::exists(single)) GTEST_SKIP() << single << " is missing";
    RecurrentMattingModel without_memory(single.string(), 2);
    Tensor other = noisy_frame(picture_, 1, 200);
    Tensor frame = noisy_frame(picture_, 2);
    StepResult expected = without_memory.step(frame, RecurrentState::initial());
    // A first frame, also one that follows other steps of the same session.
    model_->step(other, RecurrentState::initial());
    StepResult first = model_->step(frame, RecurrentState::initial());
    const float* want = expected.pha.data();
    ASSERT_EQ(first.pha.element_count(), expected.pha.element_count());
    EXPECT_TRUE(std::equal(want, want + expected.pha.element_count(), first.pha.data()));
}

TEST_F(DemoMemory, CarriedStatesSteadyAStillFrameAndFollowMotion) {
    Tensor a = noisy_frame(picture_, 11);
    StepResult first = model_->step(a, RecurrentState::initial());

    // The same picture again with other noise: with the memory its matte moves much less.
    Tensor b = noisy_frame(picture_, 12);
    StepResult alone = model_->step(b, RecurrentState::initial());
    StepResult carried = model_->step(b, first.next);
    const double jumpy = mean_abs_difference(alone.pha, first.pha);
    const double steady = mean_abs_difference(carried.pha, first.pha);
    EXPECT_GT(jumpy, 0.0);
    EXPECT_LT(steady, 0.6 * jumpy) << "the memory should steady a still frame";

    // The picture moved by 60 pixels: the memory must not hold the old outline.
    Tensor moved = noisy_frame(picture_, 13, 60);
    StepResult moved_alone = model_->step(moved, RecurrentState::initial());
    StepResult moved_carried = model_->step(moved, first.next);
    const double motion = mean_abs_difference(moved_alone.pha, first.pha);
    EXPECT_LT(mean_abs_difference(moved_carried.pha, moved_alone.pha), 0.1 * motion)
        << "the memory should follow motion";
}
