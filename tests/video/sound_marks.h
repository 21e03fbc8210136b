#pragma once
// Recordings that flash one red frame while a beep sounds, made with the ffmpeg CLI, and the
// times of both measured in a result, so that a test can tell its pictures are with their sound.
#include <string>
#include <utility>
#include <vector>

#include "video/test_media.h"

void run_ffmpeg(const std::vector<std::string>& args);
std::string read_all(const fs::path& file);
void write_all(const fs::path& file, const std::string& bytes);

// Black 160 x 90 pictures at 25 fps, 4 s, one red (frame 60 unless retimed), and a 1 kHz beep
// from 2.4 s to 2.5 s over a faint hum (so that silent sound packets are not a few bytes each).
fs::path recording(const fs::path& dir, const std::string& name,
                   const std::vector<std::string>& codecs, const std::string& pictures_timing = "",
                   int red_frame = 60);

// Where each packet of a stream ("v" or "a") begins in the file, and its size.
std::vector<std::pair<size_t, size_t>> packet_places(const fs::path& file, const std::string& kind);

// The times of every red frame and of every beep's start, in the file's own timestamps.
struct Marks {
    std::vector<double> flashes, beeps;
};
// Measured by ffmpeg itself; a picture held over several frames counts once. scratch holds the
// measurements' files.
Marks marks(const fs::path& file, const fs::path& scratch);

// 30 pictures at 30 fps, then 5 fps: the capture reports the average rate, about 10.3.
fs::path variable_rate(const fs::path& dir);
