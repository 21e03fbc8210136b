#include "video/alpha_formats.h"

namespace inference_onnx_static::alpha {

namespace {

// ProRes 4444 with alpha ("ap4h"). prores_aw encodes it about three times faster than
// prores_ks but takes even widths only.
VideoEncoder prores_4444(cv::Size size) {
    if (size.width % 2 == 0) return {"prores_aw", {{"profile", "4"}, {"vendor", "apl0"}}};
    return {"prores_ks", {{"profile", "4444"}, {"alpha_bits", "16"}, {"vendor", "apl0"}}};
}

// VP9 with alpha; the real-time settings keep pace with the model. Threads split the frame by
// tile columns only: row-based threading made the bytes depend on the thread count.
VideoEncoder vp9_alpha(cv::Size) {
    return {
        "libvpx-vp9",
        {{"deadline", "realtime"}, {"cpu-used", "8"}, {"row-mt", "0"}, {"crf", "18"}, {"b", "0"}}};
}

}  // namespace

// Editors take ProRes with PCM sound; browsers take VP9 with Opus.
const ClipFormat kMov{"output(alpha).mov",
                      prores_4444,
                      AV_PIX_FMT_YUVA444P10LE,
                      AV_PIX_FMT_YUV444P10LE,
                      CV_16U,
                      1023.0,
                      "pcm_s16le",
                      false};
const ClipFormat kWebm{"output(alpha).webm",
                       vp9_alpha,
                       AV_PIX_FMT_YUVA420P,
                       AV_PIX_FMT_YUV420P,
                       CV_8U,
                       255.0,
                       "libopus",
                       true};

}  // namespace inference_onnx_static::alpha
