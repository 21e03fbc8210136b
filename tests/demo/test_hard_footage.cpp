// The hard-footage figures (clip_figures.h) on mattes with known answers, and floors for model
// one's default on the hard fixtures of scripts/demo/make_hard_fixtures.py: low enough to hold
// on any machine, high enough that a default losing either of its networks, or a broken
// pipeline, fails. The targets are printed by bench/bench_hard_footage.
#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <unistd.h>

#include "clip_figures.h"
#include "common/available_cores.h"

using namespace demo_quality;
using namespace inference_onnx_static;
namespace fs = std::filesystem;

namespace {

const cv::Size kSize(160, 90);

cv::Mat person_box() {
    cv::Mat truth = cv::Mat::zeros(kSize, CV_8UC1);
    truth(cv::Rect(60, 20, 40, 70)).setTo(255);  // stands on the lower border
    return truth;
}

cv::Mat matte_of(const cv::Mat& mask, float inside = 1.0f) {
    cv::Mat m = cv::Mat::zeros(mask.size(), CV_32FC1);
    m.setTo(inside, mask);
    return m;
}

}  // namespace

TEST(HardFigures, RecallIsTheShareOfTheTruthFound) {
    const cv::Mat truth = person_box();
    EXPECT_DOUBLE_EQ(recall(matte_of(truth), truth), 1.0);
    cv::Mat half = matte_of(truth);
    half(cv::Rect(60, 20, 20, 70)).setTo(0.4f);  // below the threshold
    EXPECT_NEAR(recall(half, truth), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(recall(cv::Mat::zeros(kSize, CV_32FC1), cv::Mat::zeros(kSize, CV_8UC1)), 1.0);
    cv::Mat eight;
    half.convertTo(eight, CV_8U, 255.0);  // 8-bit mattes read as 0..255
    EXPECT_NEAR(recall(eight, truth), 0.5, 1e-9);
}

TEST(HardFigures, FarOutsideSeesAChunkButNotTheRim) {
    const cv::Mat truth = person_box();
    struct Case {
        const char* what;
        cv::Rect patch;  // alpha 1 there, besides the person
        bool seen;
    };
    const Case cases[] = {
        {"a rim 1-6 px outside", cv::Rect(54, 20, 6, 70), false},
        {"a chunk 14-20 px outside", cv::Rect(40, 30, 6, 40), true},
        {"a chunk beyond 24 px", cv::Rect(10, 30, 20, 40), false},
    };
    for (const Case& c : cases) {
        cv::Mat m = matte_of(truth);
        m(c.patch).setTo(1.0f);
        if (c.seen)
            EXPECT_GT(alpha_far_outside(m, truth), 0.05) << c.what;
        else
            EXPECT_DOUBLE_EQ(alpha_far_outside(m, truth), 0.0) << c.what;
    }
    EXPECT_DOUBLE_EQ(alpha_far_outside(matte_of(truth), cv::Mat::zeros(kSize, CV_8UC1)), 0.0);
}

TEST(HardFigures, ChangesOverAMaskAndTheirHotSpot) {
    const cv::Mat a = cv::Mat::zeros(kSize, CV_32FC1);
    cv::Mat b = a.clone();
    b(cv::Rect(0, 0, 15, 15)).setTo(0.5f);  // one spot of change
    const double area = 15.0 * 15.0 / static_cast<double>(kSize.area());
    EXPECT_NEAR(mean_change(a, b), 0.5 * area, 1e-6);
    cv::Mat corner = cv::Mat::zeros(kSize, CV_8UC1);
    corner(cv::Rect(0, 0, 15, 15)).setTo(255);
    EXPECT_NEAR(mean_change(a, b, corner), 0.5, 1e-6);
    EXPECT_DOUBLE_EQ(mean_change(a, b, cv::Mat::zeros(kSize, CV_8UC1)), 0.0);
    EXPECT_NEAR(hot_spot(a, b, corner), 0.5, 0.02) << "a frame mean hides it, the spot not";
    cv::Mat far_away = cv::Mat::zeros(kSize, CV_8UC1);
    far_away(cv::Rect(120, 60, 10, 10)).setTo(255);
    EXPECT_DOUBLE_EQ(hot_spot(a, b, far_away), 0.0);
}

TEST(HardFigures, TheOutlineBandLeavesTheFrameBorderOut) {
    const cv::Mat band = outline_band(person_box(), 4);
    EXPECT_EQ(band.at<uchar>(50, 58), 255) << "just outside the side";
    EXPECT_EQ(band.at<uchar>(50, 62), 255) << "just inside the side";
    EXPECT_EQ(band.at<uchar>(80, 80), 0) << "inside, far from the outline";
    EXPECT_EQ(band.at<uchar>(89, 80), 0) << "the lower border is no outline";
}

TEST(HardFigures, AClipsFiguresOverTheFramesInViewTheEntryAndTheStills) {
    const cv::Mat truth = person_box();
    std::vector<ScoredFrame> frames;
    frames.push_back({cv::Mat::zeros(kSize, CV_32FC1), cv::Mat::zeros(kSize, CV_8UC1)});  // none
    cv::Mat half = matte_of(truth);
    half(cv::Rect(60, 20, 20, 70)).setTo(0.0f);
    frames.push_back({half, truth});             // entry: half found
    frames.push_back({matte_of(truth), truth});  // motion stops here
    cv::Mat moved = matte_of(truth);
    moved(cv::Rect(60, 20, 40, 10)).setTo(0.0f);  // the matte still moves after the stop
    frames.push_back({moved, truth});
    for (int i = 0; i < 7; ++i) frames.push_back({matte_of(truth), truth});
    const ClipFigures c = clip_figures(frames, {1, 2}, {{2, frames.size() - 1}});
    EXPECT_EQ(c.frames_in_view, static_cast<int>(frames.size()) - 1) << "the empty frame is out";
    EXPECT_NEAR(c.iou_min, 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(c.iou_median, 1.0);
    EXPECT_NEAR(c.entry_recall, 0.75, 1e-9);
    EXPECT_NEAR(c.entry_recall_min, 0.5, 1e-9);
    // The matte's change on the first still frame (the half it missed) and the next two.
    EXPECT_NEAR(c.settle, 1400.0 / kSize.area(), 1e-6) << "the change right after the stop";
    EXPECT_DOUBLE_EQ(c.still, 0.0) << "and none once settled";
    EXPECT_DOUBLE_EQ(c.outline_flicker, 0.0);
    EXPECT_DOUBLE_EQ(c.outline_hot_spot, 0.0);

    const ClipFigures none = clip_figures(frames, {-1, -1}, {});
    EXPECT_LT(none.entry_recall, 0);
    EXPECT_LT(none.settle, 0);
    EXPECT_THROW(clip_figures(frames, {3, 20}, {}), std::invalid_argument);
    EXPECT_THROW(clip_figures(frames, {-1, -1}, {{5, 4}}), std::invalid_argument);
}

TEST(HardFigures, FixtureListsAndMasksAreRead) {
    const fs::path dir = fs::temp_directory_path() / ("hard_fixtures_" + std::to_string(getpid()));
    fs::create_directories(dir / "clip");
    std::ofstream(dir / "fixtures.json")
        << R"({"fixtures": [{"name": "clip", "kind": "clip", "frames": 3, "ext": "jpg",
              "entry": [0, 1], "still": [[1, 2]]},
             {"name": "pic", "kind": "picture", "frames": 1, "ext": "png", "still": []}]})";
    const std::vector<HardFixture> got = load_hard_fixtures(dir.string());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].entry, std::make_pair(0, 1));
    ASSERT_EQ(got[0].stills.size(), 1u);
    EXPECT_EQ(got[0].stills[0], std::make_pair(1, 2));
    EXPECT_EQ(got[1].entry, std::make_pair(-1, -1));
    EXPECT_TRUE(got[1].stills.empty());

    cv::Mat levels = cv::Mat::zeros(kSize, CV_8UC1);
    levels(cv::Rect(0, 0, 10, 10)).setTo(255);
    levels(cv::Rect(20, 0, 10, 10)).setTo(192);
    levels(cv::Rect(40, 0, 10, 10)).setTo(128);
    cv::imwrite((dir / "mask.png").string(), levels);
    const HardMask m = read_hard_mask((dir / "mask.png").string());
    EXPECT_EQ(cv::countNonZero(m.truth), 200) << "person and held object";
    EXPECT_EQ(cv::countNonZero(m.object), 100);

    std::ofstream(dir / "fixtures.json")
        << R"({"fixtures": [{"name": "clip", "kind": "clip", "frames": 3, "ext": "jpg",
              "entry": [0]}]})";
    EXPECT_THROW(load_hard_fixtures(dir.string()), std::runtime_error);
    fs::remove_all(dir);
}

namespace {

// DEMO_WEIGHTS_DIR in the environment scores other weights, as in the other quality tests.
const fs::path kWeights =
    std::getenv("DEMO_WEIGHTS_DIR") ? std::getenv("DEMO_WEIGHTS_DIR") : DEMO_WEIGHTS_DIR;
const fs::path kHard = fs::path(DEMO_SAMPLES_DIR) / "hard";

// Floors of the default on every hard fixture; the matting network alone fails the glass
// tabletop (median 0.64) and drops the phone (0.09 of it kept), the segmenter alone the dark
// pans (0.01) and the small people's frames (0.78).
constexpr double kMedianFloor = 0.8;
constexpr double kMinFloor = 0.6;
constexpr double kObjectFloor = 0.5;
constexpr double kFarCeiling = 0.2;  // the segmenter alone: 0.27 behind the glass tabletop
// The clips that one network alone fails, and every picture: the others take minutes.
const char* const kFloorClips[] = {"glass_group_pan", "dark_pan_camera_g2"};

}  // namespace

TEST(HardFootage, TheDefaultReachesTheFloorsOnEveryFixture) {
    if (!fs::exists(kWeights / "model0.onnx"))
        GTEST_SKIP() << (kWeights / "model0.onnx")
                     << " is missing: scripts/fetch-demo-weights has not run";
    if (!fs::exists(kHard / "fixtures.json"))
        GTEST_SKIP() << kHard << " is missing: scripts/make-samples has not run";
    cv::setNumThreads(available_cores());
    RecurrentMattingModel one((kWeights / "model0.onnx").string(), available_cores());
    const std::vector<HardFixture> fixtures = load_hard_fixtures(kHard.string());
    ASSERT_GE(fixtures.size(), 10u);
    int objects_scored = 0, clips_scored = 0;
    for (const HardFixture& h : fixtures) {
        SCOPED_TRACE(h.fixture.name);
        if (h.fixture.clip && std::find(std::begin(kFloorClips), std::end(kFloorClips),
                                        h.fixture.name) == std::end(kFloorClips))
            continue;
        clips_scored += h.fixture.clip;
        std::vector<cv::Mat> objects;
        const std::vector<ScoredFrame> frames = run_model_one(h.fixture, one, &objects);
        const ClipFigures c = clip_figures(frames, h.entry, h.stills);
        EXPECT_GT(c.frames_in_view, 0);
        EXPECT_GE(c.iou_median, kMedianFloor);
        EXPECT_GE(c.iou_min, kMinFloor);
        EXPECT_LE(c.far_outside, kFarCeiling);
        if (cv::countNonZero(objects[0]) > 0) {
            ++objects_scored;
            EXPECT_GE(recall(frames[0].matte, objects[0]), kObjectFloor) << "the held object";
        }
    }
    EXPECT_EQ(objects_scored, 3) << "a ball, a cup and a phone";
    EXPECT_EQ(clips_scored, 2);
}
