#pragma once
#include <string>

#include "media/decoded_sound.h"
#include "media/packet_source.h"

namespace media {

// Decodes one audio stream and encodes it again with FFmpeg's own AAC encoder, for sources
// whose sound the MP4 container cannot hold as it is. The whole track is kept, its first
// sample at the track's start less origin (AV_TIME_BASE units, such as the pictures' start).
class AacTranscoder : public PacketSource {
  public:
    // Opens the decoder and the encoder and describes the result in output_stream, which
    // must happen before the output's header is written.
    AacTranscoder(AVFormatContext* input, int stream_index, const AVFormatContext* output,
                  AVStream* output_stream, int64_t origin = 0);
    bool next(AVPacket* packet) override;

  private:
    void feed_encoder();

    AVStream* out_;
    DecodedSound sound_;
    Codec encoder_;
    bool encoder_flushed_ = false;
    int64_t samples_sent_ = 0;  // starts at the track's offset from origin, in samples
};

}  // namespace media
