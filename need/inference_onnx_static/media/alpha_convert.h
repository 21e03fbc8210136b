#pragma once
// The model's float planes turned into the encoders' pictures: colour as BT.709 YUV, the
// matte as the alpha plane.
extern "C" {
#include <libavutil/frame.h>
}

#include <opencv2/core.hpp>

#include <memory>
#include <string>

#include "media/alpha_formats.h"

struct SwsContext;

namespace inference_onnx_static::alpha {

// The model's planes at one frame's size.
struct Planes {
    const float* colour = nullptr;  // R, G, B planes one after the other
    const float* alpha = nullptr;
    int width = 0, height = 0;
};

// The matte (CV_32F) as an alpha plane of alpha's type scaled to max, rounded, and held to
// 0..max whatever the model gives: alpha keeps its size, type and memory.
void matte_to_alpha(const cv::Mat& matte, cv::Mat& alpha, double max);

// Fills an encoder's picture from the model's planes, scaled to the picture's size; keeps its
// scaler between frames.
class FrameConverter {
  public:
    explicit FrameConverter(const ClipFormat& format);
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // frame: writable, of the format's pixels; what names the file in an error.
    void convert(const Planes& planes, AVFrame& frame, const std::string& what);

  private:
    struct ScalerFree {
        void operator()(SwsContext* s) const;
    };

    void black_under_clear_alpha(AVFrame& frame);

    const ClipFormat& format_;
    std::unique_ptr<SwsContext, ScalerFree> scaler_;
    cv::Mat scaled_matte_;
    cv::Mat clear_;  // where alpha is 0, for the colour planes
};

}  // namespace inference_onnx_static::alpha
