#pragma once
// The two transparent files of a video job: their names, encoders, pixels and sound.
extern "C" {
#include <libavutil/pixfmt.h>
}

#include <opencv2/core.hpp>

#include <array>
#include <utility>
#include <vector>

namespace inference_onnx_static::alpha {

using Options = std::vector<std::pair<const char*, const char*>>;

// A video encoder and its settings.
struct VideoEncoder {
    const char* name;
    Options options;
};

// One transparent file: its encoder for a frame size, its pixels and its sound.
struct ClipFormat {
    const char* name;
    VideoEncoder (*encoder)(cv::Size size);
    AVPixelFormat pixels;
    AVPixelFormat colour_planes;  // the same without alpha: the first three planes
    int alpha_type;               // OpenCV's type of the alpha plane
    double alpha_max;
    const char* sound_encoder;
    // The muxer's identifiers made from the content instead of drawn at random, so one job
    // gives one file: WebM's segment and track identifiers are random otherwise.
    bool repeatable = false;
};

// ProRes 4444 with alpha and PCM sound, for editors.
extern const ClipFormat kMov;
// VP9 with alpha and Opus sound, for browsers.
extern const ClipFormat kWebm;
// Both, in the order they are written and reported.
inline const std::array<const ClipFormat*, 2> kClipFormats = {&kMov, &kWebm};

}  // namespace inference_onnx_static::alpha
