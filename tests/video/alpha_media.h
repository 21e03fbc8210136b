#pragma once
// The transparent videos read back with ffmpeg and ffprobe.
#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "video/test_media.h"

// Every frame decoded as 8-bit R, G, B, A pictures; VP9 through libvpx, which keeps the alpha.
std::vector<cv::Mat> decode_rgba(const fs::path& file);
// Every frame's alpha plane decoded with FFmpeg's libraries at the file's own depth, as CV_32F
// 0..1 (12-bit 4095 and 8-bit 255 are both 1); VP9 through libvpx, which keeps the alpha.
std::vector<cv::Mat> decode_alpha(const fs::path& file);
// A video stream's average rate exactly as ffprobe gives it: "30000/1001", "25/1".
std::string exact_rate(const fs::path& file);
// When the first decoded sound is heard, in seconds: after the priming a decoder skips.
double first_sound_time(const fs::path& file);
