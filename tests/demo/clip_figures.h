#pragma once
// Figures of a matte sequence against true masks on hard footage: IoU over the frames where a
// person is in view, recall while a person comes in, the alpha 12-24 px outside people (hard
// chunks of old background, not the soft rim), how much the matte still moves right after the
// picture stops, and its flicker on the outline once still. Pure functions of mattes and masks.
#include <opencv2/core.hpp>

#include <string>
#include <utility>
#include <vector>

#include "person_scorer.h"

namespace demo_quality {

// A person is in view when the true foreground covers at least this share of the frame.
constexpr double kInViewShare = 0.005;
// The band outside people where a matte should be empty: not the outline's soft rim.
constexpr int kFarFromPx = 12;
constexpr int kFarToPx = 24;
// The first frames of a still stretch are its settling; the rest its flicker.
constexpr int kSettleFrames = 5;

// One scored frame: the matte (float 0..1, one channel) and the true foreground (8-bit, 255
// the person or a held object), the same size.
struct ScoredFrame {
    cv::Mat matte;
    cv::Mat truth;
};

// Share of the truth's pixels with alpha above 0.5; 1 where the truth is empty.
double recall(const cv::Mat& matte, const cv::Mat& truth);

// Mean alpha over the pixels from_px to to_px (Euclidean) outside the truth; 0 where the band
// is empty (no person, or a person filling the frame).
double alpha_far_outside(const cv::Mat& matte, const cv::Mat& truth, int from_px = kFarFromPx,
                         int to_px = kFarToPx);

// Mean |a - b| over the mask's pixels (all pixels for an empty mask Mat); 0 over no pixels.
double mean_change(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask = {});

// The largest mean |a - b| over a box x box window centred on a mask pixel: a flickering spot
// on the outline that a frame mean hides.
double hot_spot(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask, int box = 15);

// Pixels within near_px of the truth's outline, on both sides (not along the frame's border).
cv::Mat outline_band(const cv::Mat& truth, int near_px = kNearPx);

struct ClipFigures {
    int frames_in_view = 0;
    double iou_min = 1, iou_median = 1;
    // Over the entry frames: mean and least recall (-1 when the clip has no entry).
    double entry_recall = -1, entry_recall_min = -1;
    double far_outside = 0;  // median over the frames in view
    // Over the still stretches: the largest mean |change| a frame in the first kSettleFrames
    // frames after a stop, and the mean over the later still frames, whole frame; then on the
    // outline band, its mean and the worst hot spot (-1 without still stretches).
    double settle = -1, still = -1, outline_flicker = -1, outline_hot_spot = -1;
};

// entry: first and last frame (inclusive) in which a person comes in, or {-1, -1}; stills:
// the first and last frame of each still stretch. Throws std::invalid_argument for a range
// outside the frames.
ClipFigures clip_figures(const std::vector<ScoredFrame>& frames, std::pair<int, int> entry,
                         const std::vector<std::pair<int, int>>& stills);

// A hard-footage fixture: the frames, their masks (255 person, 192 held object, 0 ground) and
// the clip's entry and still stretches.
struct HardFixture {
    Fixture fixture;
    std::pair<int, int> entry{-1, -1};
    std::vector<std::pair<int, int>> stills;
};
// Reads DIR/fixtures.json as scripts/demo/make_hard_fixtures.py writes it; throws
// std::runtime_error naming the file when it is malformed.
std::vector<HardFixture> load_hard_fixtures(const std::string& dir);

// A mask picture as the true foreground (person and held object) and the held object alone.
struct HardMask {
    cv::Mat truth, object;
};
HardMask read_hard_mask(const std::string& path);

// Model one over a clip as the video job runs it (states carried), or on a picture as the
// image job does (zero states): the mattes at the frames' size with their truths. object
// receives the held objects' masks when given.
std::vector<ScoredFrame> run_model_one(const Fixture& f,
                                       inference_onnx_static::RecurrentMattingModel& model,
                                       std::vector<cv::Mat>* objects = nullptr);

}  // namespace demo_quality
