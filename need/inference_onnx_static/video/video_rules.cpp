/*
 * Turns the video job's numbers and paths into the values and texts it shows: progress_text joins
 * the frame counters with a time that format_model_time shortens, and the rest are small
 * conversions that keep no state.
 */
#include "video/video_rules.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/thread_plan.h"

namespace inference_onnx_static {

std::string produced_video_path(const std::string& output_path) {
    return output_path + "/output(video).mp4";
}

int preview_side(int source_side) {
    // nearbyint follows the default rounding mode, round half to even.
    return static_cast<int>(std::nearbyint(source_side / 4.0));
}

std::string format_model_time(double ms) {
    char fixed[64];
    // glibc prints the exactly rounded decimal, the same digits round(x, 5) keeps.
    std::snprintf(fixed, sizeof fixed, "%.5f", ms);
    const double rounded = std::strtod(fixed, nullptr);
    // The rounded value picks the branch: 0.00009996 has become 0.00010 and prints as 0.0001,
    // while 0.00007 gives digit 7 and "7e-05".
    if (rounded != 0.0 && std::fabs(rounded) < 1e-4) {
        const long digit = std::lround(std::fabs(rounded) * 1e5);
        return std::string(rounded < 0 ? "-" : "") + std::to_string(digit) + "e-05";
    }
    std::string text = fixed;
    const size_t last = text.find_last_not_of('0');
    // A zero stays after a bare point: 40.00000 becomes 40.0, but 35.10000 becomes 35.1.
    text.erase(text[last] == '.' ? last + 2 : last + 1);
    return text;
}

int video_model_threads(int available_cores) {
    return thread_plan(available_cores, JobKind::video).model_threads;
}

std::string progress_text(int i, int frame_count, double ms) {
    return "\r" + std::to_string(i) + "/" + std::to_string(frame_count) + " : " +
           format_model_time(ms) + " ms";
}

}  // namespace inference_onnx_static

namespace inference_onnx_static {

int reported_frame_count(double reported) {
    // Negated so that NaN, which fails both comparisons, also returns 0; casting such values to
    // int would be undefined.
    if (!(reported > -2147483648.0 && reported < 2147483648.0)) return 0;
    return static_cast<int>(reported);
}

}  // namespace inference_onnx_static
