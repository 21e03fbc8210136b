#pragma once
// Test clips made with ffmpeg and facts about media files read back with ffprobe.
#include <opencv2/core.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

// A clip whose left half is pure red (alpha 1 in the counting model) and whose right half is
// black (alpha 0, so the background shows).
struct ClipRecipe {
    ClipRecipe(std::string name_, int width_, int height_, std::string rate_, int frames_,
               std::string audio_ = "", double audio_seconds_ = 0, double audio_delay_ = 0,
               std::string video_ = "mpeg4")
        : name(std::move(name_)),
          width(width_),
          height(height_),
          rate(std::move(rate_)),
          frames(frames_),
          audio(std::move(audio_)),
          audio_seconds(audio_seconds_),
          audio_delay(audio_delay_),
          video(std::move(video_)) {}

    std::string name;  // the extension picks the container
    int width, height;
    std::string rate;
    int frames;
    std::string audio;     // audio encoder; empty for a clip without sound
    double audio_seconds;  // 0: as long as the pictures
    double audio_delay;    // seconds before the sound starts
    std::string video;     // video encoder
};

fs::path make_clip(const fs::path& dir, const ClipRecipe& recipe);

// A fresh directory under the system's temporary folder, removed with everything in it.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

struct StreamFacts {
    bool present = false;
    std::string codec;
    int width = 0, height = 0;
    double rate = 0, start = 0;
    double duration = 0;  // first packet start to last packet end
    int packets = 0;
};

// Facts of the first stream of a kind: "v" or "a".
StreamFacts stream_facts(const fs::path& file, const std::string& kind);
// The MD5 of every packet of the first stream of a kind, in order: equal lists mean a bit-exact
// copy.
std::vector<std::string> packet_digests(const fs::path& file, const std::string& kind);
// Every frame of a video as B, G, R pictures, read as OpenCV's capture reads them but in the
// colour the file is tagged with (as players show it), by the program's own decoder.
std::vector<cv::Mat> decode_frames(const fs::path& file);
// Names in a directory, sorted, hidden ones included.
std::vector<std::string> directory_names(const fs::path& dir);
