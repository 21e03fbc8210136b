#pragma once
#include <optional>
#include <string>

#include "media/media_handles.h"

namespace media {

// When one decoded picture is shown, in seconds from its stream's start, and for how long
// (0 when the container does not say).
struct PictureTime {
    double start = 0;
    double duration = 0;
    bool known = true;  // false: the picture has no timestamp
};

// The times of a video's pictures in the order a decoder gives them: the pictures FFmpeg's
// decoder gives (those it cannot decode, such as the ones before the first key frame of a
// recording cut in the middle, are not there), decoded on one thread without the work that
// only changes their pixels.
class PictureTimes {
  public:
    explicit PictureTimes(const std::string& path);
    // The next picture's time; none at the end.
    std::optional<PictureTime> next();

  private:
    Input input_;
    int stream_ = -1;
    Codec decoder_;
    Packet packet_;
    Frame frame_;
    static constexpr int kMostFailures = 100000;
    int failures_ = 0;
    bool draining_ = false;
};

}  // namespace media
