#pragma once
#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <optional>

namespace inference_onnx_static {

// How stored pictures are turned to be shown upright: mirrored left to right first when
// mirrored, then turned clockwise by a number of quarter turns (0 to 3).
struct DisplayOrientation {
    int clockwise_quarter_turns = 0;
    bool mirrored = false;

    bool turns() const { return clockwise_quarter_turns != 0 || mirrored; }
    bool operator==(const DisplayOrientation& other) const {
        return clockwise_quarter_turns == other.clockwise_quarter_turns &&
               mirrored == other.mirrored;
    }
};

// The orientation a container's display matrix (FFmpeg's nine 16.16 and 2.30 values, as
// libavutil/display.h lays them out) gives, as players apply it: a quarter-turn rotation,
// mirrored or not. A singular matrix, or one turning by an angle more than a degree from a
// quarter turn, leaves the pictures as stored.
DisplayOrientation orientation_from_matrix(const std::array<int32_t, 9>& matrix);
// No matrix: as stored.
DisplayOrientation orientation_from_matrix(const std::optional<std::array<int32_t, 9>>& matrix);

// The size pictures of a stored size are shown at.
cv::Size displayed_size(cv::Size stored, DisplayOrientation orientation);

// stored turned upright into shown (which must not share stored's pixels).
void turn_upright(const cv::Mat& stored, DisplayOrientation orientation, cv::Mat& shown);

}  // namespace inference_onnx_static
