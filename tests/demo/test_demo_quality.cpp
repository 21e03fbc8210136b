// How well the demo weights find the people in the sample pictures, and how much model one's
// matte flickers on a still picture with fresh noise, scored against hand-drawn outlines.
// The scorer is checked on shapes with known answers; the floors on the weights are skipped
// where set-up has not fetched them.
#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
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
// Model one's default and the selfie segmenter wrapper kept beside it as the alternative.
const std::string kDefault = "model0.onnx";
const std::string kSelfie = "model0-selfie.onnx";
// The selfie wrapper's memory must at least halve its per-frame flicker; the default's
// recurrent network steadies less (0.69 of its per-frame flicker on these 10 frames, 0.60 on
// 30), and a network without a memory (1.0) fails.
constexpr double kSelfieFlickerRatio = 0.5;
constexpr double kDefaultFlickerRatio = 0.8;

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

// A 120 x 100 picture with a 40 x 40 person square at (40, 30).
const cv::Size kBoard(120, 100);
const cv::Rect kSquare(40, 30, 40, 40);

// Signed distance of the pixels' centres to the square's edge: positive inside, in pixels.
cv::Mat square_depth() {
    const cv::Mat person = rect_mask(kBoard, kSquare);
    cv::Mat in, out;
    cv::distanceTransform(person, in, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    cv::distanceTransform(person == 0, out, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    cv::Mat depth = in - out;  // from the centres of the pixels either side of the edge
    cv::subtract(depth, 0.5, depth, person);
    cv::add(depth, 0.5, depth, person == 0);
    return depth;
}

// A matte rising linearly from 0 to 1 over width pixels centred on the square's edge.
cv::Mat ramp_matte(double width) {
    cv::Mat a = square_depth() / width + 0.5;
    cv::Mat clipped = cv::max(cv::min(a, 1.0), 0.0);
    clipped.convertTo(clipped, CV_32F);
    return clipped;
}

}  // namespace

TEST(EdgeBands, BandsAroundTheOutlineLeaveTheFrameBorderAndIgnoredPixelsOut) {
    const cv::Mat person = rect_mask(kBoard, kSquare);
    EdgeBands bands = edge_bands(person, {}, 3, 5);
    EXPECT_EQ(bands.outline_pixels, 4 * 39) << "the square's own edge pixels, corners once";
    EXPECT_EQ(cv::countNonZero(bands.outside), 4 * 40 * 3 + 4 * 4)
        << "the ring 1..3 px outside: 4 of each corner's 9 pixels lie within 3 px";
    EXPECT_EQ(cv::countNonZero(bands.core), 30 * 30) << "more than 5 px inside";

    // The same square cut by the frame's left edge: no outline along the border.
    const cv::Mat cut = rect_mask(kBoard, {0, 30, 40, 40});
    EXPECT_EQ(edge_bands(cut, {}, 3, 5).outline_pixels, 39 + 39 + 38);

    // A held object against the square's right side takes that side out of every band.
    const cv::Mat held = rect_mask(kBoard, {80, 30, 20, 40});
    bands = edge_bands(person, held, 3, 5);
    EXPECT_EQ(cv::countNonZero(bands.outside & rect_mask(kBoard, {80, 0, 40, 100})), 0);
    EXPECT_EQ(cv::countNonZero(bands.near & held), 0);
    EXPECT_EQ(cv::countNonZero(bands.outline & rect_mask(kBoard, {79, 31, 1, 38})), 0)
        << "the side that touches the held object is no outline";
    EXPECT_THROW(edge_bands(person, cv::Mat::zeros(10, 10, CV_8UC1)), std::invalid_argument);
}

TEST(EdgeFigures, RampWidthAndAlphaOutsideOfKnownMattes) {
    const cv::Mat person = rect_mask(kBoard, kSquare);
    const EdgeBands bands = edge_bands(person);
    const cv::Mat hard = person.clone();
    cv::Mat leaking = ramp_matte(1e-3);
    leaking.setTo(0.3f, (person == 0) & (square_depth() >= -kOutsidePx));
    struct Case {
        const char* what;
        cv::Mat matte;
        double ramp_px, ramp_tolerance, alpha_outside, alpha_tolerance;
    } cases[] = {
        {"hard, 8-bit", hard, 0.0, 0.0, 0.0, 0.0},
        // 0.05..0.95 is 90 % of a linear ramp: 8 and 14 whole pixels across.
        {"8 px ramp", ramp_matte(8.0), 8.0, 0.2, 0.16, 0.02},
        {"16 px ramp", ramp_matte(16.0), 14.1, 0.3, 0.31, 0.02},
        // A leak of 0.3 is partly transparent too: its 6 rows and rounded corners.
        {"0.3 outside", leaking, 6.9, 0.2, 0.3, 1e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(ramp_width(c.matte, bands), c.ramp_px, c.ramp_tolerance);
        EXPECT_NEAR(mean_alpha_outside(c.matte, bands), c.alpha_outside, c.alpha_tolerance);
    }
    EXPECT_GT(ramp_width(ramp_matte(16.0), bands), ramp_width(ramp_matte(8.0), bands) + 6.0);
    const EdgeBands none = edge_bands(cv::Mat::zeros(kBoard, CV_8UC1));
    EXPECT_EQ(ramp_width(ramp_matte(8.0), none), 0.0) << "no outline, no ramp";
    EXPECT_EQ(mean_alpha_outside(ramp_matte(8.0), none), 0.0);
}

TEST(EdgeFigures, ColourSpillIsTheShareOfTheOldBackgroundCarried) {
    const cv::Mat person = rect_mask(kBoard, kSquare);
    const EdgeBands bands = edge_bands(person);
    // The old background varies from pixel to pixel; the person is mid grey.
    cv::Mat picture(kBoard, CV_8UC3);
    cv::randu(picture, cv::Scalar(0, 0, 0), cv::Scalar(120, 120, 120));
    picture.setTo(cv::Scalar(128, 128, 128), person);
    const BackgroundRgb fresh = contrasting_colour(picture, bands.outside);
    EXPECT_EQ(fresh.r, 1.0);  // the dark background asks for white
    EXPECT_EQ(fresh.g, 1.0);
    EXPECT_EQ(fresh.b, 1.0);
    const cv::Mat white(kBoard, CV_8UC3, cv::Scalar(255, 255, 255));
    auto over = [&](const cv::Mat& fg, float alpha) {
        cv::Mat mix;
        cv::addWeighted(fg, alpha, white, 1.0 - alpha, 0.0, mix);
        return mix;
    };
    const cv::Mat dark_person(kBoard, CV_8UC3, cv::Scalar(128, 128, 128));
    struct Case {
        const char* what;
        cv::Mat composite;
        double spill;
    } cases[] = {
        {"the new colour", white, 0.0},
        {"the old background at full alpha", picture, 1.0},
        {"the old background at alpha 0.3", over(picture, 0.3f), 0.3},
        // A foreground colour taken from the person carries far less of the background.
        {"the person's colour at alpha 0.3", over(dark_person, 0.3f), 0.19},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(colour_spill(c.composite, picture, fresh, bands), c.spill, 0.03) << c.what;
    EXPECT_THROW(colour_spill(cv::Mat(kBoard, CV_8UC1), picture, fresh, bands),
                 std::invalid_argument);
    const BackgroundRgb dark = contrasting_colour(white, bands.outside);
    EXPECT_EQ(dark.r + dark.g + dark.b, 0.0) << "a light background asks for black";
}

TEST(EdgeFigures, CoreColourErrorSeesATransparentOrRecolouredPerson) {
    const cv::Mat person = rect_mask(kBoard, kSquare);
    const EdgeBands bands = edge_bands(person, {}, 3, 5);
    cv::Mat picture(kBoard, CV_8UC3, cv::Scalar(10, 20, 30));
    picture.setTo(cv::Scalar(40, 120, 200), person);
    cv::Mat swapped, half;
    cv::cvtColor(picture, swapped, cv::COLOR_BGR2RGB);
    cv::addWeighted(picture, 0.5, cv::Mat(kBoard, CV_8UC3, cv::Scalar(0, 0, 0)), 0.5, 0.0, half);
    EXPECT_EQ(core_colour_error(picture, picture, bands), 0.0);
    EXPECT_NEAR(core_colour_error(swapped, picture, bands), (160 + 0 + 160) / (3.0 * 255), 1e-9);
    EXPECT_NEAR(core_colour_error(half, picture, bands), (20 + 60 + 100) / (3.0 * 255), 0.01);
}

TEST(Spread, MinimumMedianAndMean) {
    auto of = [](std::vector<double> v) {
        std::vector<MatteFigures> f;
        for (double x : v) f.push_back({x, 0, 0, 0, 0});
        return spread(f, &MatteFigures::iou);
    };
    const Spread odd = of({0.9, 0.1, 0.5});
    EXPECT_EQ(odd.min, 0.1);
    EXPECT_EQ(odd.median, 0.5);
    EXPECT_NEAR(odd.mean, 0.5, 1e-12);
    const Spread even = of({0.9, 0.0, 0.4, 0.8});
    EXPECT_EQ(even.min, 0.0);
    EXPECT_NEAR(even.median, 0.6, 1e-12);
    EXPECT_EQ(of({}).median, 0.0);
}

TEST(Fixtures, TheListNamesEveryFrameAndItsMask) {
    const fs::path dir = fs::temp_directory_path() / ("demo_fixtures_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "fixtures.json") << R"({"fixtures": [
        {"name": "pan", "kind": "clip", "frames": 3, "ext": "jpg", "about": "a pan"},
        {"name": "still", "kind": "picture", "frames": 1, "ext": "png", "about": ""}]})";
    const std::vector<Fixture> fixtures = load_fixtures(dir.string());
    ASSERT_EQ(fixtures.size(), 2u);
    EXPECT_TRUE(fixtures[0].clip);
    EXPECT_FALSE(fixtures[1].clip);
    ASSERT_EQ(fixtures[0].frames.size(), 3u);
    EXPECT_EQ(fixtures[0].frames[2], (dir / "pan" / "002.jpg").string());
    EXPECT_EQ(fixtures[0].masks[2], (dir / "pan" / "002.mask.png").string());
    EXPECT_EQ(fixtures[1].frames[0], (dir / "still" / "000.png").string());

    // The mask picture's levels: 255 the person, 128 ignored, anything else the ground.
    const cv::Mat levels = (cv::Mat_<uint8_t>(1, 4) << 255, 128, 0, 200);
    cv::imwrite((dir / "m.png").string(), levels);
    const PersonMask m = read_mask_picture((dir / "m.png").string());
    EXPECT_EQ(cv::countNonZero(m.person), 1);
    EXPECT_EQ(m.person.at<uint8_t>(0, 0), 255);
    EXPECT_EQ(cv::countNonZero(m.ignore), 1);
    EXPECT_EQ(m.ignore.at<uint8_t>(0, 1), 255);
    EXPECT_THROW(read_mask_picture((dir / "none.png").string()), std::runtime_error);

    for (const char* bad : {R"({"fixtures": [{"name": "a", "kind": "movie", "frames": 1,
                                "ext": "png"}]})",
                            R"({"fixtures": [{"name": "a", "kind": "clip", "frames": 0,
                                "ext": "png"}]})",
                            R"({"other": []})"}) {
        std::ofstream(dir / "fixtures.json") << bad;
        EXPECT_THROW(load_fixtures(dir.string()), std::runtime_error) << bad;
    }
    fs::remove_all(dir);
    EXPECT_THROW(load_fixtures(dir.string()), std::runtime_error);
}

namespace {

class DemoQuality : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"model0.onnx", "model0-selfie.onnx", "model1.onnx"})
            if (!fs::exists(kWeights / name))
                GTEST_SKIP() << (kWeights / name)
                             << " is missing: scripts/fetch-demo-weights has not run";
        for (const PersonMask& m : load_person_masks(kMasks))
            if (!fs::exists(kSamples / m.picture))
                GTEST_SKIP() << (kSamples / m.picture)
                             << " is missing: scripts/make-samples has not run";
        cv::setNumThreads(available_cores());
    }

    // IoU of each sample picture's matte by a model one file, or model1.onnx, computed once.
    static const std::map<std::string, double>& scores(const std::string& file) {
        static std::map<std::string, std::map<std::string, double>> cached;
        if (!cached.count(file)) {
            std::map<std::string, double> iou;
            std::optional<RecurrentMattingModel> one;
            std::optional<SingleImageMattingModel> two;
            if (file != "model1.onnx")
                one.emplace((kWeights / file).string(), available_cores());
            else
                two.emplace((kWeights / file).string(),
                            model_session_threads(thread_plan_here(JobKind::image)));
            for (const PersonMask& m : load_person_masks(kMasks)) {
                const cv::Mat picture = cv::imread((kSamples / m.picture).string());
                const cv::Mat matte =
                    one ? model_one_matte(picture, *one) : model_two_matte(picture, *two);
                iou[m.picture] = person_iou(matte, m.person, m.ignore);
            }
            cached[file] = std::move(iou);
        }
        return cached.at(file);
    }

    // A model one file's flicker on the first frames of the noisy clip, computed once.
    static const Flicker& flicker(const std::string& file, int frames) {
        static std::map<std::pair<std::string, int>, Flicker> cached;
        const std::pair<std::string, int> key{file, frames};
        if (!cached.count(key)) {
            RecurrentMattingModel one((kWeights / file).string(), available_cores());
            const cv::Mat picture = cv::imread((kSamples / "grace_hopper.jpg").string());
            cached[key] =
                measure_flicker(noisy_clip(picture, frames, kNoiseSigma, kNoiseSeed), one);
        }
        return cached.at(key);
    }
};

class DemoPersonIou : public DemoQuality, public ::testing::WithParamInterface<std::string> {};

std::string test_name(const std::string& file) {
    std::string name = file.substr(0, file.find('.'));
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return name;
}

}  // namespace

// One test a file, since each test runs in a process of its own and scoring model two takes
// seconds.
TEST_P(DemoPersonIou, FindsThePersonAndReachesTheFloorsOfThePersonSegmentationWeights) {
    for (const auto& [picture, iou] : scores(GetParam())) {
        EXPECT_GT(iou, kSanityFloor) << picture << ": the matte misses the person";
        const Floors& floors = kDemoFloors.at(picture);
        EXPECT_GE(iou, GetParam() == "model1.onnx" ? floors.model_two : floors.model_one)
            << picture;
    }
}

INSTANTIATE_TEST_SUITE_P(DemoFiles, DemoPersonIou,
                         ::testing::Values(kDefault, kSelfie, std::string("model1.onnx")),
                         [](const auto& tested) { return test_name(tested.param); });

TEST_F(DemoQuality, NoiseOnAStillPictureMovesTheNetworksMatte) {
    // Otherwise the flicker comparisons below would hold for any states at all.
    for (const std::string& file : {kDefault, kSelfie})
        EXPECT_GT(flicker(file, 3).per_frame, 0.0) << file;
}

TEST_F(DemoQuality, CarriedStatesSteadyAStillPicture) {
    const struct {
        const std::string& file;
        double ratio;
    } cases[] = {{kSelfie, kSelfieFlickerRatio}, {kDefault, kDefaultFlickerRatio}};
    for (const auto& c : cases) {
        const Flicker& f = flicker(c.file, kClipFrames);
        EXPECT_LE(f.carried, c.ratio * f.per_frame)
            << c.file << ": carried " << f.carried << ", per frame " << f.per_frame;
    }
}

namespace {

// Floors on the fixtures that catch a broken network or wrapper, by model one file.
struct FixtureFloors {
    double first_iou;   // the first frame (the picture's IoU for pictures)
    double min_iou;     // over the frames scored
    double median_iou;  // over the frames scored
    double core_error;  // at most, the median over the frames
};
using FloorTable = std::map<std::string, FixtureFloors>;
// The default keeps the bodies without faces on the pans (every fourth frame: min 0.90, 0.94,
// 0.97 and median 0.92, 0.99, 0.98 on pan_camera, pan_hopper, group_pan); pan_astronaut fed
// every fourth frame moves too fast for its memory to settle before the held end (0.52 at
// its last scored frame), so only its median is held here; frame by frame, below. The legs
// behind the pane are its weak part (glass_camera 0.69, core error 0.16).
const FloorTable kDefaultFloors = {
    {"pan_astronaut", {0.8, 0.0, 0.75, 0.1}},  {"pan_camera", {0.8, 0.8, 0.85, 0.08}},
    {"pan_hopper", {0.85, 0.85, 0.9, 0.05}},   {"group_pan", {0.9, 0.9, 0.9, 0.05}},
    {"group", {0.9, 0.9, 0.9, 0.05}},          {"glass_camera", {0.6, 0.6, 0.6, 0.2}},
    {"glass_astronaut", {0.8, 0.8, 0.8, 0.1}}, {"hair_hopper", {0.9, 0.9, 0.9, 0.05}},
    {"hair_astronaut", {0.9, 0.9, 0.9, 0.05}},
};
// The selfie wrapper loses the person of a pan once the face has gone, so a pan is held only
// to finding the person while the face is in view.
const FloorTable kSelfieFloors = {
    {"pan_astronaut", {0.8, 0.0, 0.0, 1.0}},
    {"pan_camera", {0.8, 0.0, 0.0, 1.0}},
    {"pan_hopper", {0.6, 0.0, 0.0, 1.0}},
    {"group_pan", {0.8, 0.75, 0.85, 0.05}},
    {"group", {0.85, 0.85, 0.85, 0.05}},
    {"glass_camera", {0.6, 0.6, 0.6, 0.12}},  // the legs behind the pane are the hard part
    {"glass_astronaut", {0.7, 0.7, 0.7, 0.1}},
    {"hair_hopper", {0.85, 0.85, 0.85, 0.05}},
    {"hair_astronaut", {0.85, 0.85, 0.85, 0.05}},
};
// Ceilings on the edges (medians over the frames where the person is found): a matte blurred
// far wider than the selfie wrapper's, leaking alpha into the background, or showing the old
// background at full strength.
struct EdgeCeilings {
    double ramp_px, alpha_outside, spill;
};
constexpr EdgeCeilings kSelfieEdges = {24.0, 0.5, 0.5};
// The default's edges are 4-12 px wide, alpha outside 0.04-0.33, spill 0.02-0.38 (pan_hopper).
constexpr EdgeCeilings kDefaultEdges = {16.0, 0.45, 0.5};
constexpr double kMinSpill = -0.15;  // a foreground colour unrelated to the picture

struct FixtureCase {
    std::string file;
    const FloorTable* floors;
    EdgeCeilings edges;
};
void PrintTo(const FixtureCase& c, std::ostream* os) {
    *os << c.file;
}
const FixtureCase kFixtureCases[] = {{kDefault, &kDefaultFloors, kDefaultEdges},
                                     {kSelfie, &kSelfieFloors, kSelfieEdges}};
// Every fourth frame of the clips: the same moves, faster, in a quarter of the time.
constexpr int kClipStride = 4;

const fs::path kFixtures = kSamples / "fixtures";

class FixtureQuality : public DemoQuality {
  protected:
    void SetUp() override {
        DemoQuality::SetUp();
        if (IsSkipped()) return;
        if (!fs::exists(kFixtures / "fixtures.json"))
            GTEST_SKIP() << kFixtures << " is missing: scripts/make-samples has not run";
    }
};

class DemoFixtures : public FixtureQuality, public ::testing::WithParamInterface<FixtureCase> {};

void expect_edges(const std::vector<MatteFigures>& figures, const EdgeCeilings& ceilings) {
    std::vector<MatteFigures> found;
    for (const MatteFigures& f : figures)
        if (f.iou >= 0.5) found.push_back(f);  // no person, no edge
    if (found.empty()) return;
    EXPECT_LE(spread(found, &MatteFigures::ramp_px).median, ceilings.ramp_px);
    EXPECT_LE(spread(found, &MatteFigures::alpha_outside).median, ceilings.alpha_outside);
    EXPECT_LE(spread(found, &MatteFigures::spill).median, ceilings.spill);
    EXPECT_GE(spread(found, &MatteFigures::spill).median, kMinSpill);
}

}  // namespace

TEST_P(DemoFixtures, ModelOneFindsThePeopleWithEdgesOfAMatte) {
    const FixtureCase& c = GetParam();
    RecurrentMattingModel one((kWeights / c.file).string(), available_cores());
    const std::vector<Fixture> fixtures = load_fixtures(kFixtures.string());
    ASSERT_EQ(fixtures.size(), c.floors->size());
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(c.floors->count(f.name), 1u) << "every fixture has its floors";
        const FixtureFloors& floors = c.floors->at(f.name);
        std::vector<MatteFigures> figures;
        if (f.clip) {
            figures = score_clip_model_one(f, one, kClipStride);
        } else {
            const PersonMask m = read_mask_picture(f.masks[0]);
            figures = {score_picture_model_one(cv::imread(f.frames[0]), m.person, m.ignore, one)};
        }
        ASSERT_FALSE(figures.empty());
        EXPECT_GE(figures.front().iou, floors.first_iou);
        EXPECT_GE(spread(figures, &MatteFigures::iou).min, floors.min_iou);
        EXPECT_GE(spread(figures, &MatteFigures::iou).median, floors.median_iou);
        EXPECT_LE(spread(figures, &MatteFigures::core_error).median, floors.core_error);
        expect_edges(figures, c.edges);
    }
}

INSTANTIATE_TEST_SUITE_P(ModelOneFiles, DemoFixtures, ::testing::ValuesIn(kFixtureCases),
                         [](const auto& tested) { return test_name(tested.param.file); });

// The pan that ends on 13 still frames filled by the suit, frame by frame as the video job
// feeds them: a network whose memory drifts on a repeated frame loses the body there (the
// network alone: 0.03 at the last frame), the default keeps it (0.81 at worst, 0.86 held).
constexpr double kStillCloseUpFloor = 0.7;

TEST_F(FixtureQuality, TheDefaultKeepsTheBodyOfAStillCloseUp) {
    RecurrentMattingModel one((kWeights / kDefault).string(), available_cores());
    for (const Fixture& f : load_fixtures(kFixtures.string())) {
        if (f.name != "pan_astronaut") continue;
        const std::vector<MatteFigures> figures = score_clip_model_one(f, one, 1);
        ASSERT_EQ(figures.size(), f.frames.size());
        EXPECT_GE(spread(figures, &MatteFigures::iou).min, kStillCloseUpFloor);
        EXPECT_GE(figures.back().iou, kStillCloseUpFloor) << "the held end";
        return;
    }
    FAIL() << "no pan_astronaut clip among the fixtures";
}

TEST_F(FixtureQuality, ModelTwoFindsEveryoneInTheGroup) {
    SingleImageMattingModel two((kWeights / "model1.onnx").string(),
                                model_session_threads(thread_plan_here(JobKind::image)));
    for (const Fixture& f : load_fixtures(kFixtures.string())) {
        if (f.name != "group") continue;
        const PersonMask m = read_mask_picture(f.masks[0]);
        const MatteFigures figures =
            score_picture_model_two(cv::imread(f.frames[0]), m.person, m.ignore, two);
        EXPECT_GE(figures.iou, kSelfieFloors.at("group").first_iou);
        EXPECT_LE(figures.core_error, kSelfieFloors.at("group").core_error);
        expect_edges({figures}, kSelfieEdges);
        return;
    }
    FAIL() << "no group picture among the fixtures";
}
