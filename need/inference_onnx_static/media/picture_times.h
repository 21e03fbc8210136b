#pragma once
#include <cstdint>
#include <optional>
#include <set>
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
// only changes their pixels. Where the pictures are stored out of their order (B-frames), a
// packet's duration is the step between decoding times, not how long its picture shows: a
// picture then lasts until the next picture time of any packet read, decodable or not, so a
// variable rate is not taken for lost pictures while a damaged one still leaves its gap.
class PictureTimes {
  public:
    explicit PictureTimes(const std::string& path);
    // The next picture's time; none at the end.
    std::optional<PictureTime> next();

  private:
    // The next picture as the decoder gives it, with its own stream time.
    std::optional<PictureTime> decode_next(int64_t& at);

    Input input_;
    int stream_ = -1;
    Codec decoder_;
    Packet packet_;
    Frame frame_;
    static constexpr int kMostFailures = 100000;
    int failures_ = 0;
    bool draining_ = false;
    // The picture given next, decoded one ahead so that the packets before it are read.
    std::optional<PictureTime> ahead_;
    int64_t ahead_at_ = 0;
    bool started_ = false;
    std::set<int64_t> packet_times_;  // picture times of the packets read, past ones dropped
    int64_t last_packet_time_ = AV_NOPTS_VALUE;
    bool reordered_ = false;  // a packet's picture time came before an earlier packet's
};

}  // namespace media
