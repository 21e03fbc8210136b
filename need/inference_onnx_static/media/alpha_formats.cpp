#include "media/alpha_formats.h"

#include <algorithm>

namespace inference_onnx_static::alpha {

int frame_threads_within(cv::Size size, int bytes_per_pixel, int threads) {
    // Four threads at 1280 x 720, two at 1920 x 1080, one from 3840 x 2160 on.
    constexpr double kInFlightBytes = 140e6;
    const double picture =
        static_cast<double>(size.width) * static_cast<double>(size.height) * bytes_per_pixel;
    const int fit = static_cast<int>(kInFlightBytes / std::max(picture, 1.0));
    return std::max(1, std::min(threads, fit));
}

namespace {

// ProRes 4444 with alpha ("ap4h"). prores_aw encodes it about three times faster than
// prores_ks but takes even widths only. Both split the work by whole frames, each thread
// holding a picture of its own.
VideoEncoder prores_4444(cv::Size size, int threads) {
    // Each thread holds about four pictures of four 16-bit planes: input, planes, packet (about
    // 30 MB a thread at 1280 x 720, measured).
    threads = frame_threads_within(size, 32, threads);
    if (size.width % 2 == 0) return {"prores_aw", {{"profile", "4"}, {"vendor", "apl0"}}, threads};
    return {"prores_ks", {{"profile", "4444"}, {"alpha_bits", "16"}, {"vendor", "apl0"}}, threads};
}

// VP9 with alpha at real-time settings, so it keeps pace with the model; no look-ahead, which
// would hold 25 pictures for the colour and as many for the alpha. With more than one thread,
// the tile columns (as many as the width allows: 4 at 1280, 8 at 3840) and the rows within
// each are encoded side by side; the bytes then depend on the count, not on the run.
VideoEncoder vp9_alpha(cv::Size, int threads) {
    threads = std::max(threads, 1);
    const bool shared = threads > 1;
    return {"libvpx-vp9",
            {{"deadline", "realtime"},
             {"cpu-used", "8"},
             {"lag-in-frames", "0"},
             {"row-mt", shared ? "1" : "0"},
             {"tile-columns", "6"},
             {"crf", "18"},
             {"b", "0"}},
            threads};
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
                       true,
                       true};

}  // namespace inference_onnx_static::alpha
