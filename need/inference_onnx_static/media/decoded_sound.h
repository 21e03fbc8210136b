#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "media/media_handles.h"

namespace media {

// A jump in a sound's timestamps longer than this is a join of two recordings, not a gap.
inline constexpr int64_t kLongestSoundGap = 10 * AV_TIME_BASE;

// Samples of silence, at rate, that keep a decoded frame stamped at actual where it belongs
// when the sound so far ends at expected (both in time_base): the gap when the frame comes
// later by more than a millisecond; none when it comes on time, earlier (two recordings joined)
// or more than kLongestSoundGap later (the joined one started later).
int64_t silence_before(int64_t expected, int64_t actual, AVRational time_base, int rate);

// One audio stream of an input, decoded and converted to an encoder's sample format, rate and
// channels, and buffered until the encoder takes it.
class DecodedSound {
  public:
    // Opens the stream's decoder.
    DecodedSound(AVFormatContext* input, int stream_index);

    const AVCodecContext* decoder() const { return decoder_.get(); }
    const std::string& source_name() const { return source_name_; }

    // Converts to what encoder takes from now on; failing names the conversion as what.
    void convert_for(const AVCodecContext* encoder, const std::string& what);
    // Samples cut from the start as they arrive (the sound before the first picture).
    void skip_first(int64_t samples) { skip_ = samples; }
    // Decodes until count samples are buffered or the stream has ended; first_frame sees the
    // first decoded frame before it is buffered.
    void fill(int count, const std::function<void(const AVFrame&)>& first_frame = {});
    int buffered() const;
    // The next count buffered samples as a frame in the encoder's format.
    Frame take(int count);
    // Packets left out because they could not be decoded (or read, at a cut end of the file).
    int damaged_packets() const { return damaged_; }

  private:
    void pull(const std::function<void(const AVFrame&)>& first_frame);
    void add(const AVFrame* decoded);  // null flushes the resampler
    void add_silence(int64_t samples);
    void write_buffered(const AVFrame& samples);  // into the buffer, less what is cut
    void keep_time(const AVFrame& decoded);       // fills a gap before decoded with silence

    AVFormatContext* input_;
    int stream_index_;
    std::string source_name_;
    Codec decoder_;
    const AVCodecContext* encoder_ = nullptr;
    Resampler resampler_;
    Fifo fifo_;
    Packet read_;
    Frame decoded_;
    Frame converted_;
    int64_t skip_ = 0;
    int64_t expected_ = AV_NOPTS_VALUE;  // where the sound decoded so far ends, stream time base
    int damaged_ = 0;
    bool seen_frame_ = false;
    bool draining_ = false;
    bool ended_ = false;
};

}  // namespace media
