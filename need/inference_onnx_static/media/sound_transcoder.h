#pragma once
#include <cstdint>
#include <string>

#include "media/decoded_sound.h"
#include "media/packet_source.h"

namespace media {

// Where the first decoded sample lands on an output clock that starts at the pictures' first
// frame: a later sound keeps its delay as a first timestamp, an earlier one loses its head.
struct SoundPlacement {
    int64_t first_pts = 0;     // in samples of the output rate
    int64_t skip_samples = 0;  // cut from the start
};
SoundPlacement place_sound(int64_t offset_samples);

// Decodes one audio stream and encodes it with the named encoder, at the source's rate when
// the encoder takes it (else the nearest it does) and in the encoder's first sample format.
// The whole track is kept, timed against origin: the source time (AV_TIME_BASE units) of the
// first picture, which is time 0 of the output.
class SoundTranscoder : public PacketSource {
  public:
    // Opens the decoder and the encoder and describes the result in output_stream, which
    // must happen before the output's header is written.
    SoundTranscoder(AVFormatContext* input, int stream_index, const AVFormatContext* output,
                    AVStream* output_stream, const std::string& encoder_name, int64_t origin);
    bool next(AVPacket* packet) override;

  private:
    void feed_encoder();
    void place(const AVFrame& first);  // times the output from the first decoded frame

    AVFormatContext* input_;
    int stream_index_;
    AVStream* out_;
    std::string encoder_name_;
    int64_t origin_;
    DecodedSound sound_;
    Codec encoder_;
    int output_format_flags_ = 0;
    int chunk_ = 0;  // samples per encoded frame
    bool encoder_flushed_ = false;
    int64_t next_pts_ = 0;
};

}  // namespace media
