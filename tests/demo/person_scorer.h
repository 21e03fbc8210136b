#pragma once
// Scores the two models' mattes against hand-drawn person outlines, and measures how much
// model one's matte flickers on a still picture with fresh noise on every frame.
#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "models/model_one.h"
#include "models/model_two.h"

namespace demo_quality {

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

}  // namespace demo_quality
