#pragma once
#include <cstdint>
#include <string>

#include "media/decoded_sound.h"
#include "media/packet_source.h"

namespace media {

// Time 0 of an output made from input's pictures, in AV_TIME_BASE units: where its pictures
// start, else where its sound starts; 0 when the container does not say.
int64_t pictures_origin(AVFormatContext* input);

// How converted sound is placed on an output clock whose 0 is the pictures' first frame.
enum class Placement {
    // The whole track from its stream's start less the origin; sound before the pictures gets
    // times below 0, which MP4's edit list keeps out of play.
    whole_track,
    // From the first decoded frame's time less the origin; sound before the pictures is cut.
    cut_before_pictures,
};

// What the placement of one sound depends on.
struct SoundTiming {
    int64_t origin = 0;                     // the pictures' start, AV_TIME_BASE units
    AVRational time_base{1, AV_TIME_BASE};  // the source sound stream's
    int64_t stream_start = 0;               // the stream's start in time_base; 0 if unsaid
    int64_t first_frame = AV_NOPTS_VALUE;   // the first decoded frame's time in time_base
    int sample_rate = 0;                    // the encoder's
    int priming = 0;                        // samples the encoder puts before the sound
    bool negative_times = true;             // whether the output container keeps them
};

// Where the first decoded sample lands, in samples of the output rate, and how many samples
// are cut from the start.
struct SoundStart {
    int64_t first_pts = 0;
    int64_t skip_samples = 0;
};
SoundStart place_sound(Placement rule, const SoundTiming& timing);

// Decodes one audio stream and encodes it with the named FFmpeg encoder, at the source's rate
// when the encoder takes it (else the nearest it does) and in the encoder's first sample
// format, placed against the input's pictures by rule.
class SoundConverter : public PacketSource {
  public:
    // Opens the decoder and the encoder and describes the result in output_stream, which
    // must happen before the output's header is written.
    SoundConverter(AVFormatContext* input, int stream_index, const AVFormatContext* output,
                   AVStream* output_stream, const std::string& encoder_name, Placement rule);
    bool next(AVPacket* packet) override;
    // Source packets left out because they could not be decoded.
    int damaged_packets() const { return sound_.damaged_packets(); }

  private:
    void feed_encoder();
    void place(const AVFrame& first);  // times the output from the first decoded frame

    const AVStream* in_;
    AVStream* out_;
    std::string encoder_name_;
    Placement rule_;
    int64_t origin_;
    DecodedSound sound_;
    Codec encoder_;
    int output_format_flags_ = 0;
    int chunk_ = 0;  // samples per encoded frame
    bool encoder_flushed_ = false;
    int64_t next_pts_ = 0;
};

}  // namespace media
