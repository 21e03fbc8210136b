/*
 * Re-encodes one audio stream and hands out its packets one at a time. next asks the encoder for a
 * packet and, while it wants input, calls feed_encoder, which takes a chunk from sound_ and stamps
 * it from next_pts_, a running count of samples. The first decoded frame triggers place, which
 * sets where that count starts and how much sound to cut. When the sound runs out, a null frame
 * flushes the encoder, and next returns false once it is empty.
 */
#include "media/sound_converter.h"

#include <algorithm>

namespace media {

namespace {

// The options an encoder is opened with, freed with it.
struct EncoderOptions {
    EncoderOptions() = default;
    // A copy would free the same dictionary a second time.
    EncoderOptions(const EncoderOptions&) = delete;
    EncoderOptions& operator=(const EncoderOptions&) = delete;
    ~EncoderOptions() { av_dict_free(&dict); }
    AVDictionary* dict = nullptr;
};

// Encoders that take any frame length (PCM) get the sound in pieces of this many samples.
constexpr int kVariableChunk = 1024;

// AAC is what MP4 users know the encoder by; others go by FFmpeg's name.
bool is_aac(const std::string& encoder_name) {
    return encoder_name == "aac";
}

std::string encoder_label(const std::string& encoder_name) {
    return is_aac(encoder_name) ? "AAC" : encoder_name;
}

}  // namespace

// Without a video stream the audio stream's own start becomes the zero point, and without either
// it is 0.
int64_t pictures_origin(AVFormatContext* input) {
    const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0) return stream_start(input->streams[video]);
    const int audio = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    return audio >= 0 ? stream_start(input->streams[audio]) : 0;
}

SoundStart place_sound(Placement rule, const SoundTiming& timing) {
    const AVRational samples{1, timing.sample_rate};
    SoundStart start;
    if (rule == Placement::whole_track) {
        const int64_t declared =
            av_rescale_q(timing.stream_start, timing.time_base, AV_TIME_BASE_Q);
        // May be negative when the track starts before the origin; nothing is cut under this rule.
        // A start 0.1 s in with an origin of 0.04 s gives 60000 microseconds, or 2880 samples at
        // 48000 Hz.
        start.first_pts = av_rescale_q(declared - timing.origin, AV_TIME_BASE_Q, samples);
    } else {
        const int64_t first =
            timing.first_frame != AV_NOPTS_VALUE ? timing.first_frame : timing.stream_start;
        // At 48000 Hz, a first frame at 1 s and an origin at 1.5 s give 48000 - 72000 = -24000:
        // 24000 samples are cut and the rest starts at 0.
        const int64_t offset = av_rescale_q(first, timing.time_base, samples) -
                               av_rescale_q(timing.origin, AV_TIME_BASE_Q, samples);
        if (offset >= 0)
            start.first_pts = offset;
        else
            start.skip_samples = -offset;
    }
    // A container without negative times would shift every stream by the encoder's priming;
    // the sound starts that much later instead, which its decoder skips.
    if (!timing.negative_times) start.first_pts += timing.priming;
    return start;
}

SoundConverter::SoundConverter(AVFormatContext* input, int stream_index,
                               const AVFormatContext* output, AVStream* output_stream,
                               const std::string& encoder_name, Placement rule)
    : in_(input->streams[stream_index]),
      out_(output_stream),
      encoder_name_(encoder_name),
      rule_(rule),
      origin_(pictures_origin(input)),
      sound_(input, stream_index) {
    const AVCodecContext* decoder = sound_.decoder();
    const std::string convert =
        "cannot convert the sound of " + sound_.source_name() +
        (is_aac(encoder_name_) ? std::string(" to AAC") : " with " + encoder_name_);
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder_name_.c_str());
    if (codec == nullptr) throw Error(convert + ": " + describe(AVERROR_ENCODER_NOT_FOUND));
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) throw Error(convert + ": out of memory");
    // Takes the first format the encoder lists, or 16-bit samples when it lists none.
    encoder_->sample_fmt =
        codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    encoder_->sample_rate = nearest_rate(codec, decoder->sample_rate);
    // The default layout for the channel count, not the source's own, is what sound_ will be
    // converted to.
    av_channel_layout_default(&encoder_->ch_layout, decoder->ch_layout.nb_channels);
    // One tick is one sample, which lets next_pts_ grow by plain sample counts.
    encoder_->time_base = AVRational{1, encoder_->sample_rate};
    if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Opus defines channel mappings up to 8 channels; past that its mapping family 255 numbers
    // the channels without a layout, so every channel is kept.
    EncoderOptions options;
    if (encoder_name_ == "libopus" && encoder_->ch_layout.nb_channels > 8)
        av_dict_set(&options.dict, "mapping_family", "255", 0);
    // Described before opening: a refused open clears the layout.
    char layout[128] = {};
    av_channel_layout_describe(&encoder_->ch_layout, layout, sizeof layout);
    const int channels = encoder_->ch_layout.nb_channels;
    if (const int rc = avcodec_open2(encoder_.get(), codec, &options.dict); rc < 0) {
        if (is_aac(encoder_name_))
            throw Error(convert + ": the AAC encoder cannot take its " + std::to_string(channels) +
                        " channels (layout \"" + layout + "\"): " + describe(rc));
        check(rc, convert);
    }
    // Has to follow the opening, which fills in the codec's extra data that the stream's header
    // needs.
    check(avcodec_parameters_from_context(out_->codecpar, encoder_.get()), convert);
    out_->time_base = encoder_->time_base;
    av_dict_copy(&out_->metadata, in_->metadata, 0);
    // Kept because place runs later, when output is no longer at hand.
    output_format_flags_ = output->oformat->flags;
    chunk_ = encoder_->frame_size > 0 ? encoder_->frame_size : kVariableChunk;

    sound_.convert_for(encoder_.get(), convert);
}

bool SoundConverter::next(AVPacket* packet) {
    for (;;) {
        const int rc = avcodec_receive_packet(encoder_.get(), packet);
        if (rc == AVERROR_EOF) return false;
        if (rc == 0) {
            av_packet_rescale_ts(packet, encoder_->time_base, out_->time_base);
            packet->stream_index = out_->index;
            return true;
        }
        if (rc != AVERROR(EAGAIN)) check(rc, "cannot encode the sound of " + sound_.source_name());
        // Each call sends the encoder a frame or the flush, or throws, so this loop cannot spin
        // without progress.
        feed_encoder();
    }
}

void SoundConverter::feed_encoder() {
    // place runs inside this call, before next_pts_ is read below and before the first frame is
    // buffered.
    sound_.fill(chunk_, [this](const AVFrame& first) { place(first); });
    const int available = sound_.buffered();
    if (available > 0) {
        // Fewer than chunk_ samples remain only at the end of the stream: 2500 samples in chunks
        // of 1024 go out as 1024, 1024 and 452.
        const int count = std::min(available, chunk_);
        Frame frame = sound_.take(count);
        frame->pts = next_pts_;
        next_pts_ += count;
        check(avcodec_send_frame(encoder_.get(), frame.get()),
              "cannot encode the sound of " + sound_.source_name());
    } else if (!encoder_flushed_) {
        check(avcodec_send_frame(encoder_.get(), nullptr),
              is_aac(encoder_name_) ? std::string("cannot finish the AAC sound")
                                    : "cannot finish the sound of " + sound_.source_name());
        encoder_flushed_ = true;
    } else {
        // The encoder has been flushed and still asks for input; without this throw, next would
        // loop forever.
        throw Error("the " + encoder_label(encoder_name_) + " encoder of " + sound_.source_name() +
                    " stalled");
    }
}

void SoundConverter::place(const AVFrame& first) {
    SoundTiming timing;
    timing.origin = origin_;
    timing.time_base = in_->time_base;
    timing.stream_start = in_->start_time == AV_NOPTS_VALUE ? 0 : in_->start_time;
    // May be AV_NOPTS_VALUE, in which case place_sound falls back to stream_start.
    timing.first_frame = first.best_effort_timestamp;
    // The encoder's rate, not the source's, since both the timestamps and the cut are counted in
    // converted samples.
    timing.sample_rate = encoder_->sample_rate;
    timing.priming = encoder_->initial_padding;
    timing.negative_times = (output_format_flags_ & AVFMT_TS_NEGATIVE) != 0;
    const SoundStart start = place_sound(rule_, timing);
    next_pts_ = start.first_pts;
    sound_.skip_first(start.skip_samples);
}

}  // namespace media
