// How well the demo weights find the people in the sample pictures, and how much model one's
// matte flickers on a still picture with fresh noise, scored against hand-drawn outlines.
// The scorer is checked on shapes with known answers; the floors on the weights are skipped
// where set-up has not fetched them.
#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include <unistd.h>

#include "common/available_cores.h"
#include "common/thread_plan.h"
#include "person_scorer.h"

using namespace demo_quality;
using namespace inference_onnx_static;
namespace fs = std::filesystem;

namespace {

// DEMO_WEIGHTS_DIR in the environment scores other weights, candidates among them.
const fs::path kWeights =
    std::getenv("DEMO_WEIGHTS_DIR") ? std::getenv("DEMO_WEIGHTS_DIR") : DEMO_WEIGHTS_DIR;
const fs::path kSamples = DEMO_SAMPLES_DIR;
const std::string kMasks = PERSON_MASKS_JSON;

// Floors for the person-segmentation demo weights, by picture: model one, model two. The
// camera and tripod in camera.png are not the person, and a salient-object network takes them.
struct Floors {
    double model_one;
    double model_two;
};
const std::map<std::string, Floors> kDemoFloors = {
    {"astronaut.png", {0.85, 0.85}},
    {"grace_hopper.jpg", {0.85, 0.85}},
    {"camera.png", {0.75, 0.7}},
};
// Any weights that find the person at all, the older salient-object wrappers included.
constexpr double kSanityFloor = 0.3;
// Carried states must at least halve the per-frame network's flicker.
constexpr double kFlickerRatio = 0.5;

constexpr int kClipFrames = 10;  // the benchmark prints the figures for 30
constexpr double kNoiseSigma = 4.0;
constexpr uint64_t kNoiseSeed = 20240611;

cv::Mat rect_mask(cv::Size size, cv::Rect r) {
    cv::Mat m = cv::Mat::zeros(size, CV_8UC1);
    m(r).setTo(255);
    return m;
}

fs::path write_temp(const std::string& name, const std::string& text) {
    const fs::path path =
        fs::temp_directory_path() / ("demo_quality_" + std::to_string(getpid()) + "_" + name);
    std::ofstream(path) << text;
    return path;
}

}  // namespace

TEST(PersonIou, KnownShapes) {
    const cv::Size size(200, 100);
    const cv::Mat person = rect_mask(size, {0, 0, 100, 100});
    struct Case {
        const char* what;
        cv::Mat matte;
        cv::Mat ignore;
        double iou;
    } cases[] = {
        {"same square", rect_mask(size, {0, 0, 100, 100}), {}, 1.0},
        {"shifted by half", rect_mask(size, {50, 0, 100, 100}), {}, 5000.0 / 15000.0},
        {"disjoint", rect_mask(size, {100, 0, 100, 100}), {}, 0.0},
        {"inside, a quarter", rect_mask(size, {0, 0, 50, 50}), {}, 0.25},
        {"disagreement ignored", rect_mask(size, {50, 0, 100, 100}),
         rect_mask(size, {0, 0, 50, 100}) | rect_mask(size, {100, 0, 50, 100}), 1.0},
        {"empty matte", cv::Mat::zeros(size, CV_8UC1), {}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(person_iou(c.matte, person, c.ignore), c.iou, 1e-12);
        cv::Mat three;  // the matte picture of the image job has three equal channels
        cv::cvtColor(c.matte, three, cv::COLOR_GRAY2BGR);
        EXPECT_NEAR(person_iou(three, person, c.ignore), c.iou, 1e-12);
    }
    EXPECT_EQ(person_iou(cv::Mat::zeros(size, CV_8UC1), cv::Mat::zeros(size, CV_8UC1)), 1.0);
    EXPECT_THROW(person_iou(cv::Mat::zeros(10, 10, CV_8UC1), person), std::invalid_argument);
}

TEST(PersonIou, ThresholdsAtOneHalf) {
    const cv::Mat person = rect_mask({2, 1}, {0, 0, 1, 1});
    // Left pixel is the person; the right one is not. A matte value at the threshold counts.
    struct Case {
        cv::Mat matte;
        double iou;
    } cases[] = {
        {(cv::Mat_<uint8_t>(1, 2) << 128, 127), 1.0},
        {(cv::Mat_<uint8_t>(1, 2) << 127, 0), 0.0},
        {(cv::Mat_<uint8_t>(1, 2) << 255, 128), 0.5},
        {(cv::Mat_<float>(1, 2) << 0.5f, 0.49f), 1.0},
        {(cv::Mat_<float>(1, 2) << 0.49f, 0.0f), 0.0},
        {(cv::Mat_<float>(1, 2) << 1.0f, 0.5f), 0.5},
    };
    for (const Case& c : cases) EXPECT_EQ(person_iou(c.matte, person), c.iou) << c.matte;
}

TEST(PersonMasks, PolygonsAreFilledInThePicturesPixels) {
    const fs::path json = write_temp("square.json", R"({"pictures": {
        "a.png": {"width": 40, "height": 30,
                  "person": [[[10,10],[29,10],[29,29],[10,29]], [[0,0],[4,0],[0,4]]],
                  "ignore": [[[35,0],[40,0],[40,4],[35,4]]]}}})");
    const std::vector<PersonMask> masks = load_person_masks(json.string());
    fs::remove(json);
    ASSERT_EQ(masks.size(), 1u);
    EXPECT_EQ(masks[0].picture, "a.png");
    ASSERT_EQ(masks[0].person.size(), cv::Size(40, 30));
    const cv::Mat square = masks[0].person(cv::Rect(10, 10, 20, 20));
    EXPECT_EQ(cv::countNonZero(square), 400) << "the outline's own pixels are inside";
    EXPECT_EQ(cv::countNonZero(masks[0].person), 400 + 15) << "the triangle adds 5+4+3+2+1";
    EXPECT_EQ(cv::countNonZero(masks[0].ignore), 5 * 5) << "clipped at the picture's edge";
}

TEST(PersonMasks, MalformedEntriesAreRefused) {
    const char* bad[] = {
        R"({"pictures": {"a.png": {"width": 40, "height": 30, "person": [[[0,0],[41,0],[0,5]]]}}})",
        R"({"pictures": {"a.png": {"width": 40, "height": 30, "person": [[[0,0],[4,0]]]}}})",
        R"({"pictures": {"a.png": {"width": 40, "height": 30, "person": [[[0,0,1],[4,0],[0,4]]]}}})",
        R"({"pictures": {"a.png": {"width": 40, "height": 30, "person": []}}})",
        R"({"pictures": {"a.png": {"width": 0, "height": 30, "person": [[[0,0],[4,0],[0,4]]]}}})",
        R"({"other": 1})",
    };
    for (const char* text : bad) {
        const fs::path json = write_temp("bad.json", text);
        EXPECT_THROW(load_person_masks(json.string()), std::runtime_error) << text;
        fs::remove(json);
    }
    EXPECT_THROW(load_person_masks("/nonexistent/masks.json"), std::runtime_error);
}

TEST(PersonMasks, CommittedOutlinesFitTheirSamples) {
    const std::vector<PersonMask> masks = load_person_masks(kMasks);
    ASSERT_EQ(masks.size(), kDemoFloors.size());
    for (const PersonMask& m : masks) {
        SCOPED_TRACE(m.picture);
        EXPECT_EQ(kDemoFloors.count(m.picture), 1u) << "every picture has its floors";
        const double share = cv::countNonZero(m.person) / static_cast<double>(m.person.total());
        EXPECT_GT(share, 0.2);
        EXPECT_LT(share, 0.8);
        // Ignored pixels are held objects, never enough of the scene to make any matte score.
        EXPECT_LT(cv::countNonZero(m.ignore) / static_cast<double>(m.ignore.total()), 0.25);
        const fs::path picture = kSamples / m.picture;
        if (!fs::exists(picture)) continue;  // sizes are checked where set-up made the samples
        EXPECT_EQ(cv::imread(picture.string()).size(), m.person.size());
    }
}

TEST(NoisyClip, FreshNoiseOfTheGivenSigmaOnAStillPicture) {
    const cv::Mat grey(360, 640, CV_8UC3, cv::Scalar(128, 128, 128));
    const std::vector<cv::Mat> clip = noisy_clip(grey, 3, 4.0, 7);
    ASSERT_EQ(clip.size(), 3u);
    for (const cv::Mat& frame : clip) {
        ASSERT_EQ(frame.size(), cv::Size(1280, 720));
        ASSERT_EQ(frame.type(), CV_8UC3);
        cv::Scalar mean, stddev;
        cv::meanStdDev(frame.reshape(1), mean, stddev);
        EXPECT_NEAR(mean[0], 128.0, 0.05);
        EXPECT_NEAR(stddev[0], 4.0, 0.1);  // rounding to levels adds 1/12 to the variance
    }
    EXPECT_GT(cv::norm(clip[0], clip[1], cv::NORM_L1), 0.0) << "every frame has its own noise";
    const std::vector<cv::Mat> again = noisy_clip(grey, 3, 4.0, 7);
    for (size_t i = 0; i < clip.size(); ++i)
        EXPECT_EQ(cv::norm(clip[i], again[i], cv::NORM_INF), 0.0) << "the seed fixes the clip";
}

TEST(MeanFrameChange, AveragesAbsoluteChangesOverFramePairs) {
    auto flat = [](float v) { return cv::Mat(4, 4, CV_32F, cv::Scalar(v)); };
    cv::Mat half = flat(0.0f);
    half.rowRange(0, 2).setTo(1.0f);
    struct Case {
        const char* what;
        std::vector<cv::Mat> mattes;
        double change;
    } cases[] = {
        {"still", {flat(0.3f), flat(0.3f), flat(0.3f)}, 0.0},
        {"back and forth", {flat(0.0f), flat(1.0f), flat(0.0f)}, 1.0},
        {"signs do not cancel", {flat(0.2f), flat(0.6f), flat(0.2f)}, 0.4},
        {"half the pixels", {flat(0.0f), half}, 0.5},
        {"one frame", {flat(1.0f)}, 0.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(mean_frame_change(c.mattes), c.change, 1e-6) << c.what;
    EXPECT_THROW(mean_frame_change({flat(0.0f), cv::Mat(2, 2, CV_32F, cv::Scalar(0))}),
                 std::invalid_argument);
}

namespace {

class DemoQuality : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"model0.onnx", "model1.onnx"})
            if (!fs::exists(kWeights / name))
                GTEST_SKIP() << (kWeights / name)
                             << " is missing: scripts/fetch-demo-weights has not run";
        for (const PersonMask& m : load_person_masks(kMasks))
            if (!fs::exists(kSamples / m.picture))
                GTEST_SKIP() << (kSamples / m.picture)
                             << " is missing: scripts/make-samples has not run";
        cv::setNumThreads(available_cores());
    }

    // IoU of each sample picture's matte, for model 0 (one) or 1 (two), computed once.
    static const std::map<std::string, double>& scores(int model) {
        static std::optional<std::map<std::string, double>> cached[2];
        if (!cached[model]) {
            std::map<std::string, double> iou;
            std::optional<RecurrentMattingModel> one;
            std::optional<SingleImageMattingModel> two;
            if (model == 0)
                one.emplace((kWeights / "model0.onnx").string(), available_cores());
            else
                two.emplace((kWeights / "model1.onnx").string(),
                            model_session_threads(thread_plan_here(JobKind::image)));
            for (const PersonMask& m : load_person_masks(kMasks)) {
                const cv::Mat picture = cv::imread((kSamples / m.picture).string());
                const cv::Mat matte =
                    one ? model_one_matte(picture, *one) : model_two_matte(picture, *two);
                iou[m.picture] = person_iou(matte, m.person, m.ignore);
            }
            cached[model] = std::move(iou);
        }
        return *cached[model];
    }

    // Model one's flicker on the first frames of the noisy clip, computed once per length.
    static const Flicker& flicker(int frames) {
        static std::map<int, Flicker> cached;
        if (!cached.count(frames)) {
            RecurrentMattingModel one((kWeights / "model0.onnx").string(), available_cores());
            const cv::Mat picture = cv::imread((kSamples / "grace_hopper.jpg").string());
            cached[frames] =
                measure_flicker(noisy_clip(picture, frames, kNoiseSigma, kNoiseSeed), one);
        }
        return cached.at(frames);
    }
};

class DemoPersonIou : public DemoQuality, public ::testing::WithParamInterface<int> {};

}  // namespace

// One test, since each test runs in a process of its own and scoring model two takes seconds.
TEST_P(DemoPersonIou, FindsThePersonAndReachesTheFloorsOfThePersonSegmentationWeights) {
    for (const auto& [picture, iou] : scores(GetParam())) {
        EXPECT_GT(iou, kSanityFloor) << picture << ": the matte misses the person";
        const Floors& floors = kDemoFloors.at(picture);
        EXPECT_GE(iou, GetParam() == 0 ? floors.model_one : floors.model_two) << picture;
    }
}

INSTANTIATE_TEST_SUITE_P(BothModels, DemoPersonIou, ::testing::Values(0, 1),
                         [](const auto& tested) { return "model" + std::to_string(tested.param); });

TEST_F(DemoQuality, NoiseOnAStillPictureMovesTheNetworksMatte) {
    // Otherwise the flicker comparison below would hold for any states at all.
    EXPECT_GT(flicker(3).per_frame, 0.0);
}

TEST_F(DemoQuality, CarriedStatesAtLeastHalveTheFlicker) {
    const Flicker& f = flicker(kClipFrames);
    EXPECT_LE(f.carried, kFlickerRatio * f.per_frame)
        << "carried " << f.carried << ", per frame " << f.per_frame;
}
