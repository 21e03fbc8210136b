/*
 * Turns one audio stream into packets of another codec, pulled one at a time by the caller. next()
 * asks the encoder for a packet and, as long as it wants input, has feed_encoder() send it one
 * more chunk of decoded samples. The first decoded frame fixes the output clock through place();
 * after that, timestamps advance only by the number of samples sent. Once no samples are left, the
 * encoder is flushed and drained until it reports its end.
 */
#include "media/sound_transcoder.h"

#include <algorithm>
#include <cstdlib>

namespace media {

namespace {

// The options an encoder is opened with, freed with it.
struct EncoderOptions {
    EncoderOptions() = default;
    // A copy would free the same dictionary twice.
    EncoderOptions(const EncoderOptions&) = delete;
    EncoderOptions& operator=(const EncoderOptions&) = delete;
    ~EncoderOptions() { av_dict_free(&dict); }
    AVDictionary* dict = nullptr;
};

// Encoders that take any frame length (PCM) get the sound in pieces of this many samples.
constexpr int kVariableChunk = 1024;

}  // namespace

// At 48000 Hz an offset of 4800 gives {4800, 0}, a start 0.1 s late; -4800 gives {0, 4800}, so the
// first 0.1 s is dropped and no timestamp is negative.
SoundPlacement place_sound(int64_t offset_samples) {
    if (offset_samples >= 0) return {offset_samples, 0};
    return {0, -offset_samples};
}

SoundTranscoder::SoundTranscoder(AVFormatContext* input, int stream_index,
                                 const AVFormatContext* output, AVStream* output_stream,
                                 const std::string& encoder_name, int64_t origin)
    : input_(input),
      stream_index_(stream_index),
      out_(output_stream),
      encoder_name_(encoder_name),
      origin_(origin),
      sound_(input, stream_index) {
    const AVCodecContext* decoder = sound_.decoder();
    const std::string convert =
        "cannot convert the sound of " + sound_.source_name() + " with " + encoder_name_;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder_name_.c_str());
    if (codec == nullptr) throw Error(convert + ": " + describe(AVERROR_ENCODER_NOT_FOUND));
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) throw Error(convert + ": out of memory");
    encoder_->sample_fmt =
        codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    encoder_->sample_rate = nearest_rate(codec, decoder->sample_rate);
    // Only the channel count comes from the decoder; the layout is FFmpeg's default for that
    // count.
    av_channel_layout_default(&encoder_->ch_layout, decoder->ch_layout.nb_channels);
    // One tick is one sample, which lets feed_encoder() use running sample counts as timestamps.
    encoder_->time_base = AVRational{1, encoder_->sample_rate};
    // Must be set before the encoder is opened: such containers keep the codec's headers in the
    // stream description, not in the packets.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Opus defines channel mappings up to 8 channels; past that its mapping family 255 numbers
    // the channels without a layout, so every channel is kept.
    EncoderOptions options;
    if (encoder_name_ == "libopus" && encoder_->ch_layout.nb_channels > 8)
        av_dict_set(&options.dict, "mapping_family", "255", 0);
    // FFmpeg leaves the options it did not use in the dictionary, and options frees them even when
    // check throws.
    check(avcodec_open2(encoder_.get(), codec, &options.dict), convert);
    // Copied only after opening, when the encoder has filled in its extradata and frame size.
    check(avcodec_parameters_from_context(out_->codecpar, encoder_.get()), convert);
    out_->time_base = encoder_->time_base;
    av_dict_copy(&out_->metadata, input->streams[stream_index]->metadata, 0);
    output_format_flags_ = output->oformat->flags;
    chunk_ = encoder_->frame_size > 0 ? encoder_->frame_size : kVariableChunk;

    sound_.convert_for(encoder_.get(), convert);
}

bool SoundTranscoder::next(AVPacket* packet) {
    for (;;) {
        const int rc = avcodec_receive_packet(encoder_.get(), packet);
        if (rc == AVERROR_EOF) return false;
        if (rc == 0) {
            // Writing the header may change the stream's time base, so it is read for each packet.
            av_packet_rescale_ts(packet, encoder_->time_base, out_->time_base);
            packet->stream_index = out_->index;
            return true;
        }
        if (rc != AVERROR(EAGAIN)) check(rc, "cannot encode the sound of " + sound_.source_name());
        feed_encoder();
    }
}

// Each call sends the encoder one thing, a chunk or the flush, or throws. place() must have run
// before next_pts_ is read below.
void SoundTranscoder::feed_encoder() {
    sound_.fill(chunk_, [this](const AVFrame& first) { place(first); });
    const int available = sound_.buffered();
    if (available > 0) {
        // An encoder with a fixed frame length generally accepts a shorter frame only as the last
        // one.
        const int count = std::min(available, chunk_);
        Frame frame = sound_.take(count);
        frame->pts = next_pts_;
        next_pts_ += count;
        check(avcodec_send_frame(encoder_.get(), frame.get()),
              "cannot encode the sound of " + sound_.source_name());
    } else if (!encoder_flushed_) {
        // A null frame starts draining: the encoder then hands out what it still holds and ends
        // with AVERROR_EOF.
        check(avcodec_send_frame(encoder_.get(), nullptr),
              "cannot finish the sound of " + sound_.source_name());
        encoder_flushed_ = true;
    } else {
        // An encoder that asks for input after its flush would otherwise keep next() looping
        // forever.
        throw Error("the " + encoder_name_ + " encoder of " + sound_.source_name() + " stalled");
    }
}

// With a 1/1000 time base, a first frame at 500, an origin of 400000 and 48000 Hz, the offset is
// 24000 - 19200 = 4800 samples. An origin of 600000 gives 24000 - 28800 = -4800, so 4800 samples
// are skipped.
void SoundTranscoder::place(const AVFrame& first) {
    const AVStream* in = input_->streams[stream_index_];
    int64_t start = first.best_effort_timestamp;
    if (start == AV_NOPTS_VALUE) start = in->start_time == AV_NOPTS_VALUE ? 0 : in->start_time;
    const AVRational samples{1, encoder_->sample_rate};
    const SoundPlacement placement = place_sound(av_rescale_q(start, in->time_base, samples) -
                                                 av_rescale_q(origin_, AV_TIME_BASE_Q, samples));
    next_pts_ = placement.first_pts;
    // A container without negative times would shift every stream by the encoder's priming;
    // the sound starts that much later instead, which its decoder skips.
    if (!(output_format_flags_ & AVFMT_TS_NEGATIVE)) next_pts_ += encoder_->initial_padding;
    sound_.skip_first(placement.skip_samples);
}

}  // namespace media
