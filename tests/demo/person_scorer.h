#pragma once
// Scores the two models' mattes against hand-drawn person outlines and the fixtures made from
// them: person IoU, the width of the alpha ramp across the outline, the alpha just outside it,
// how much of the old background a composite over a new colour carries, and how much model
// one's matte flickers on a still picture with fresh noise on every frame.
#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "models/model_one.h"
#include "models/model_two.h"
#include "render/backgrounds.h"

namespace demo_quality {

using inference_onnx_static::BackgroundRgb;

// One picture's masks, both 8-bit at the picture's size, 255 inside.
struct PersonMask {
    std::string picture;  // file name of the picture in the samples folder
    cv::Mat person;
    cv::Mat ignore;  // left out of the score: objects the person holds
};

// Reads the polygon file and fills the polygons; throws std::runtime_error naming the file
// and the picture when an entry is malformed or a vertex lies outside its picture.
std::vector<PersonMask> load_person_masks(const std::string& json_path);

// Intersection over union of the matte thresholded at 0.5 and the person, outside the
// ignored pixels. The matte is 8-bit (0..255, the first channel is read) or float 0..1.
// An empty person and an empty thresholded matte score 1.
double person_iou(const cv::Mat& matte, const cv::Mat& person, const cv::Mat& ignore = {});

// Model one's matte of a picture as the image job makes it: 1280 x 720 from zero states,
// brought back to the picture's size; 8-bit, one channel.
cv::Mat model_one_matte(const cv::Mat& picture, inference_onnx_static::RecurrentMattingModel& m);

// Model two's matte of a picture as the image job makes it; 8-bit, one channel.
cv::Mat model_two_matte(const cv::Mat& picture, inference_onnx_static::SingleImageMattingModel& m);

// A still picture resized to 1280 x 720 with fresh Gaussian noise of sigma levels on every
// frame, the same for the same seed.
std::vector<cv::Mat> noisy_clip(const cv::Mat& picture, int frames, double sigma, uint64_t seed);

// Mean absolute change from each matte to the next (float 0..1 mattes of one size), averaged
// over the frame pairs; 0 for fewer than two mattes.
double mean_frame_change(const std::vector<cv::Mat>& mattes);

// Model one's flicker on a clip: states carried from frame to frame as the video job does,
// against the network alone (zero states on every frame), as mean frame changes.
struct Flicker {
    double carried = 0;
    double per_frame = 0;
};
Flicker measure_flicker(const std::vector<cv::Mat>& clip,
                        inference_onnx_static::RecurrentMattingModel& model);

// The pixels around a person's outline, all outside the ignored pixels and the ground they
// border. The picture's border is no outline: a person cut by the frame has no edge there.
struct EdgeBands {
    cv::Mat outline;  // person pixels with a 4-neighbour outside the person
    cv::Mat near;     // within near_px of the outline, on both sides
    cv::Mat outside;  // not the person, 1 to outside_px from it
    cv::Mat core;     // the person more than near_px inside its outline
    int outline_pixels = 0;
};
constexpr int kOutsidePx = 6;
constexpr int kNearPx = 16;
EdgeBands edge_bands(const cv::Mat& person, const cv::Mat& ignore = {}, int outside_px = kOutsidePx,
                     int near_px = kNearPx);

// Width in pixels of the partly transparent band (0.05 < alpha < 0.95) near the outline: its
// area over the outline's length. 0 for a hard matte; 0 where there is no outline.
double ramp_width(const cv::Mat& matte, const EdgeBands& bands);

// Mean alpha over the band just outside the person; 0 where the band is empty.
double mean_alpha_outside(const cv::Mat& matte, const EdgeBands& bands);

// Share of the old background's colour that a composite over the flat new colour carries just
// outside the person: over the outside band, where the picture is the old background B,
// sum((composite - new) . (B - new)) / sum(|B - new|^2). 0 when the composite shows the new
// colour there, 1 when it shows the old background; 8-bit B, G, R pictures of one size.
double colour_spill(const cv::Mat& composite, const cv::Mat& picture, const BackgroundRgb& colour,
                    const EdgeBands& bands);

// Mean |composite - picture| over the person's core, 0..1 (channels and pixels averaged): 0
// where the composite keeps the person's own colours at full opacity; it grows where the
// person turns transparent or the foreground colour is wrong. 0 where the core is empty.
double core_colour_error(const cv::Mat& composite, const cv::Mat& picture, const EdgeBands& bands);

// A flat colour far from the picture's mean over the band: each channel 1 where the mean is
// dark, 0 where it is light.
BackgroundRgb contrasting_colour(const cv::Mat& picture, const cv::Mat& band);

// The figures of one matte of one picture.
struct MatteFigures {
    double iou = 0;
    double ramp_px = 0;
    double alpha_outside = 0;
    double spill = 0;
    double core_error = 0;
};
// matte: one channel (or three equal), 8-bit or float, at the picture's size; composite: the
// result over colour, 8-bit B, G, R.
MatteFigures score_matte(const cv::Mat& matte, const cv::Mat& composite, const cv::Mat& picture,
                         const BackgroundRgb& colour, const cv::Mat& person, const cv::Mat& ignore);

// A fixture made by scripts/demo/make_fixtures.py: a clip or a picture with its true masks.
struct Fixture {
    std::string name;
    bool clip = false;
    std::string about;
    std::vector<std::string> frames;  // paths of the pictures, in order
    std::vector<std::string> masks;   // paths of their masks: 255 person, 128 ignored, 0 ground
};
// Reads DIR/fixtures.json; throws std::runtime_error naming the file when it is malformed.
std::vector<Fixture> load_fixtures(const std::string& dir);
// A mask picture split into the person and the ignored pixels (both 255 inside).
PersonMask read_mask_picture(const std::string& path);

// Model one on a picture as the image job makes it, and model two likewise.
MatteFigures score_picture_model_one(const cv::Mat& picture, const cv::Mat& person,
                                     const cv::Mat& ignore,
                                     inference_onnx_static::RecurrentMattingModel& model);
MatteFigures score_picture_model_two(const cv::Mat& picture, const cv::Mat& person,
                                     const cv::Mat& ignore,
                                     inference_onnx_static::SingleImageMattingModel& model);

// Model one over a clip as the video job runs it, states carried from frame to frame, scoring
// every stride-th frame (the others are skipped, as in a faster move).
std::vector<MatteFigures> score_clip_model_one(const Fixture& clip,
                                               inference_onnx_static::RecurrentMattingModel& model,
                                               int stride = 1);

// The minimum, median and mean of one figure over frames or pictures.
struct Spread {
    double min = 0;
    double median = 0;
    double mean = 0;
};
Spread spread(const std::vector<MatteFigures>& figures, double MatteFigures::*figure);

}  // namespace demo_quality
