#pragma once
// The two transparent files of a video job: their names, encoders, pixels and sound.
extern "C" {
#include <libavutil/pixfmt.h>
}

#include <opencv2/core.hpp>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace inference_onnx_static::alpha {

using Options = std::vector<std::pair<const char*, std::string>>;

// A video encoder, its settings and its thread count.
struct VideoEncoder {
    const char* name;
    Options options;
    int threads = 1;
};

// One transparent file: its encoder for a frame size and thread count, its pixels and its sound.
struct ClipFormat {
    const char* name;
    VideoEncoder (*encoder)(cv::Size size, int threads);
    AVPixelFormat pixels;
    AVPixelFormat colour_planes;  // the same without alpha: the first three planes
    int alpha_type;               // OpenCV's type of the alpha plane
    double alpha_max;
    const char* sound_encoder;
    // The muxer's identifiers made from the content instead of drawn at random, so one job
    // gives one file: WebM's segment and track identifiers are random otherwise.
    bool repeatable = false;
    // The alpha plane encoded as a second stream beside the colour's, each frame of it carried
    // with its picture: the encoder itself would code the two one after the other.
    bool alpha_stream = false;
};

// Frame threads for an encoder that gives each thread a whole picture of its own: as many as
// asked while their pictures stay within a bound, at least one.
int frame_threads_within(cv::Size size, int bytes_per_pixel, int threads);

// ProRes 4444 with alpha and PCM sound, for editors.
extern const ClipFormat kMov;
// VP9 with alpha and Opus sound, for browsers.
extern const ClipFormat kWebm;
// Both, in the order they are written and reported.
inline const std::array<const ClipFormat*, 2> kClipFormats = {&kMov, &kWebm};

}  // namespace inference_onnx_static::alpha
