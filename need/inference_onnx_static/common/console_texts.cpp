#include "common/console_texts.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace inference_onnx_static {

std::string format_model_time(double ms) {
    char fixed[64];
    // glibc prints the exactly rounded decimal, the same digits round(x, 5) keeps.
    std::snprintf(fixed, sizeof fixed, "%.5f", ms);
    const double rounded = std::strtod(fixed, nullptr);
    if (rounded != 0.0 && std::fabs(rounded) < 1e-4) {
        const long digit = std::lround(std::fabs(rounded) * 1e5);
        return std::string(rounded < 0 ? "-" : "") + std::to_string(digit) + "e-05";
    }
    std::string text = fixed;
    const size_t last = text.find_last_not_of('0');
    text.erase(text[last] == '.' ? last + 2 : last + 1);
    return text;
}

std::string progress_text(int i, int frame_count, double ms) {
    return "\r" + std::to_string(i) + "/" + std::to_string(frame_count) + " : " +
           format_model_time(ms) + " ms";
}

}  // namespace inference_onnx_static
