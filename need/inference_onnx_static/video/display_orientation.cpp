#include "video/display_orientation.h"

#include <opencv2/core.hpp>

#include <cmath>

namespace inference_onnx_static {

namespace {

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

double fixed_16_16(int32_t value) {
    return static_cast<double>(value) / 65536.0;
}

}  // namespace

DisplayOrientation orientation_from_matrix(const std::array<int32_t, 9>& matrix) {
    // A stored point (p, q) is shown at (a p + c q, b p + d q), y pointing down.
    const double a = fixed_16_16(matrix[0]), b = fixed_16_16(matrix[1]);
    const double c = fixed_16_16(matrix[3]), d = fixed_16_16(matrix[4]);
    const double x_scale = std::hypot(a, c), y_scale = std::hypot(b, d);
    if (!(x_scale > 0 && y_scale > 0)) return {};
    const bool mirrored = a * d - b * c < 0;
    // Mirroring left to right first negates the first row; the rest is a rotation.
    const double sign = mirrored ? -1.0 : 1.0;
    const double clockwise_degrees =
        std::atan2(sign * b / y_scale, sign * a / x_scale) * kDegreesPerRadian;
    const double quarters = std::round(clockwise_degrees / 90.0);
    if (std::abs(clockwise_degrees - quarters * 90.0) > 1.0) return {};
    const int turns = (static_cast<int>(quarters) % 4 + 4) % 4;
    return {turns, mirrored};
}

DisplayOrientation orientation_from_matrix(const std::optional<std::array<int32_t, 9>>& matrix) {
    return matrix ? orientation_from_matrix(*matrix) : DisplayOrientation{};
}

cv::Size displayed_size(cv::Size stored, DisplayOrientation orientation) {
    if (orientation.clockwise_quarter_turns % 2 == 1) return {stored.height, stored.width};
    return stored;
}

void turn_upright(const cv::Mat& stored, DisplayOrientation orientation, cv::Mat& shown) {
    static constexpr cv::RotateFlags kTurns[] = {cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180,
                                                 cv::ROTATE_90_COUNTERCLOCKWISE};
    const int turns = orientation.clockwise_quarter_turns;
    if (!orientation.mirrored) {
        if (turns == 0)
            stored.copyTo(shown);
        else
            cv::rotate(stored, shown, kTurns[turns - 1]);
        return;
    }
    // Mirroring and turning folded into one pass where OpenCV has one: a flip or a transpose.
    switch (turns) {
        case 0:
            cv::flip(stored, shown, 1);
            return;
        case 2:
            cv::flip(stored, shown, 0);
            return;
        case 3:
            cv::transpose(stored, shown);
            return;
        default:
            cv::transpose(stored, shown);
            cv::flip(shown, shown, -1);
            return;
    }
}

}  // namespace inference_onnx_static
