#pragma once
// Clips whose container tells players to turn the pictures, and where a marked corner landed.
#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <string>

#include "video/test_media.h"

// A black clip of width x height with a red block filling the top-left quarter of each
// side, in the container the name's extension picks; turned by an FFmpeg filter when one is
// given ("transpose=clock"), encoded with codec ("png" keeps every value).
fs::path make_marked_clip(const fs::path& dir, const std::string& name, int width, int height,
                          int frames, const std::string& codec = "mpeg4",
                          const std::string& turn = "");
// A copy of clip, the pictures untouched, whose first video stream carries matrix as its
// display matrix.
fs::path with_display_matrix(const fs::path& clip, const fs::path& copy,
                             const std::array<int32_t, 9>& matrix);

enum class Corner { top_left, top_right, bottom_left, bottom_right, none, several };
const char* corner_name(Corner corner);
// Which corner of a single-channel picture holds values above the middle of low..high, when
// exactly one does; its other corners must be below it.
Corner marked_corner(const cv::Mat& plane, double low, double high);
