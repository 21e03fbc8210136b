/*
 * Turns one audio stream of an input into encoded packets on demand. A call of next() asks the
 * encoder first and, when that has nothing ready, feeds it: packets are decoded, resampled to the
 * encoder's format and collected in a FIFO, from which pieces of the encoder's frame length are
 * cut. The first decoded frame fixes where the sound starts against the origin; from there
 * timestamps are a running count of samples. At the end of the input the decoder, resampler, FIFO
 * and encoder are emptied in that order.
 */
#include "audio/sound_transcoder.h"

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
    // avcodec_open2 replaces this with a dictionary of the options it did not use, so it needs
    // freeing after a successful open as well as after a throw.
    AVDictionary* dict = nullptr;
};

// Encoders that take any frame length (PCM) get the sound in pieces of this many samples.
constexpr int kVariableChunk = 1024;

}  // namespace

// An offset of 480 gives first_pts 480 and nothing to skip; -480 gives first_pts 0 and 480 samples
// to drop, so the start is never negative.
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
      source_name_(input->url),
      encoder_name_(encoder_name),
      origin_(origin),
      read_(make_packet()),
      decoded_(make_frame()),
      converted_(make_frame()) {
    const AVCodecParameters* source = input->streams[stream_index]->codecpar;
    const std::string what = "cannot decode the sound of " + source_name_ + " (codec " +
                             avcodec_get_name(source->codec_id) + ")";
    const AVCodec* decoder = avcodec_find_decoder(source->codec_id);
    if (decoder == nullptr) throw Error(what + ": " + describe(AVERROR_DECODER_NOT_FOUND));
    decoder_.reset(avcodec_alloc_context3(decoder));
    if (!decoder_) throw Error(what + ": out of memory");
    check(avcodec_parameters_to_context(decoder_.get(), source), what);
    decoder_->pkt_timebase = input->streams[stream_index]->time_base;
    check(avcodec_open2(decoder_.get(), decoder, nullptr), what);

    const std::string convert =
        "cannot convert the sound of " + source_name_ + " with " + encoder_name_;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder_name_.c_str());
    if (codec == nullptr) throw Error(convert + ": " + describe(AVERROR_ENCODER_NOT_FOUND));
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) throw Error(convert + ": out of memory");
    encoder_->sample_fmt =
        codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    encoder_->sample_rate = nearest_rate(codec, decoder_->sample_rate);
    // Only the channel count carries over: six channels get the default six-channel layout,
    // whatever layout the source had.
    av_channel_layout_default(&encoder_->ch_layout, decoder_->ch_layout.nb_channels);
    encoder_->time_base = AVRational{1, encoder_->sample_rate};
    // Has to be set before the encoder opens, since that is when the encoder decides whether its
    // headers go to extradata.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Opus defines channel mappings up to 8 channels; past that its mapping family 255 numbers
    // the channels without a layout, so every channel is kept.
    EncoderOptions options;
    if (encoder_name_ == "libopus" && encoder_->ch_layout.nb_channels > 8)
        av_dict_set(&options.dict, "mapping_family", "255", 0);
    check(avcodec_open2(encoder_.get(), codec, &options.dict), convert);
    check(avcodec_parameters_from_context(out_->codecpar, encoder_.get()), convert);
    // Only a proposal: the muxer may settle on another when the header is written, so next() reads
    // out_->time_base anew for each packet.
    out_->time_base = encoder_->time_base;
    av_dict_copy(&out_->metadata, input->streams[stream_index]->metadata, 0);
    output_format_flags_ = output->oformat->flags;
    chunk_ = encoder_->frame_size > 0 ? encoder_->frame_size : kVariableChunk;

    // Left unconfigured: swr_convert_frame sets it up from the first frames it is given.
    resampler_.reset(swr_alloc());
    // Room for one sample is enough to begin with, as writing grows the FIFO.
    fifo_.reset(av_audio_fifo_alloc(encoder_->sample_fmt, encoder_->ch_layout.nb_channels, 1));
    if (!resampler_ || !fifo_) throw Error(convert + ": out of memory");
}

bool SoundTranscoder::next(AVPacket* packet) {
    for (;;) {
        const int rc = avcodec_receive_packet(encoder_.get(), packet);
        if (rc == AVERROR_EOF) return false;
        if (rc == 0) {
            av_packet_rescale_ts(packet, encoder_->time_base, out_->time_base);
            packet->stream_index = out_->index;
            return true;
        }
        if (rc != AVERROR(EAGAIN)) check(rc, "cannot encode the sound of " + source_name_);
        feed_encoder();
    }
}

void SoundTranscoder::feed_encoder() {
    while (av_audio_fifo_size(fifo_.get()) < chunk_ && !input_done_) pull_samples();
    const int available = av_audio_fifo_size(fifo_.get());
    if (available > 0) {
        // A piece shorter than chunk_ can only be the last, after input_done_: 2500 samples left
        // with a chunk of 1024 go out as 1024, 1024 and 452.
        send_samples(std::min(available, chunk_));
    } else if (!encoder_flushed_) {
        check(avcodec_send_frame(encoder_.get(), nullptr),
              "cannot finish the sound of " + source_name_);
        encoder_flushed_ = true;
    } else {
        throw Error("the " + encoder_name_ + " encoder of " + source_name_ + " stalled");
    }
}

void SoundTranscoder::pull_samples() {
    const int rc = avcodec_receive_frame(decoder_.get(), decoded_.get());
    if (rc == 0) {
        if (!placed_) {
            const AVStream* in = input_->streams[stream_index_];
            int64_t first = decoded_->best_effort_timestamp;
            if (first == AV_NOPTS_VALUE)
                first = in->start_time == AV_NOPTS_VALUE ? 0 : in->start_time;
            const AVRational samples{1, encoder_->sample_rate};
            // Both times are brought to encoder samples before subtracting. At 48000 Hz a first
            // frame at 1.0 s and an origin of 1.5 s give 48000 - 72000 = -24000: start at 0, skip
            // 24000.
            const SoundPlacement place =
                place_sound(av_rescale_q(first, in->time_base, samples) -
                            av_rescale_q(origin_, AV_TIME_BASE_Q, samples));
            next_pts_ = place.first_pts;
            // A container without negative times would shift every stream by the encoder's
            // priming; the sound starts that much later instead, which its decoder skips.
            if (!(output_format_flags_ & AVFMT_TS_NEGATIVE)) next_pts_ += encoder_->initial_padding;
            skip_ = place.skip_samples;
            placed_ = true;
        }
        if (decoded_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)  // only a channel count given
            av_channel_layout_default(&decoded_->ch_layout, decoded_->ch_layout.nb_channels);
        add_to_fifo(decoded_.get());
        av_frame_unref(decoded_.get());
        return;
    }
    if (rc == AVERROR_EOF) {
        // Passing no frame brings out the samples the resampler still holds back. If nothing was
        // ever decoded it was never set up and has none.
        if (swr_is_initialized(resampler_.get())) add_to_fifo(nullptr);
        input_done_ = true;
        return;
    }
    const std::string what = "cannot decode the sound of " + source_name_;
    if (rc != AVERROR(EAGAIN)) check(rc, what);
    // After the null packet the decoder can take no more input, so asking for some here would loop
    // forever.
    if (decoder_draining_) throw Error(what + ": the decoder stalled");
    if (read_stream_packet(input_, stream_index_, read_.get())) {
        const int sent = avcodec_send_packet(decoder_.get(), read_.get());
        // Released before the result is checked, so a throw leaves read_ empty.
        av_packet_unref(read_.get());
        check(sent, what);
    } else {
        check(avcodec_send_packet(decoder_.get(), nullptr), what);
        decoder_draining_ = true;
    }
}

void SoundTranscoder::add_to_fifo(const AVFrame* decoded) {
    // Needed on each call, because the unref below also resets the frame's format fields.
    set_audio_format(converted_.get(), encoder_.get());
    check(swr_convert_frame(resampler_.get(), converted_.get(), decoded),
          "cannot convert the sound of " + source_name_);
    const int count = converted_->nb_samples;
    if (count > 0 &&
        av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(converted_->extended_data),
                            count) < count)
        throw Error("cannot buffer the sound of " + source_name_);
    av_frame_unref(converted_.get());
    // The skip can span several calls. With 24000 to drop and 1024 samples arriving each time, 23
    // calls empty the FIFO and the 24th cuts 448, keeping 576.
    if (skip_ > 0) {  // the part before the first picture
        const int cut = static_cast<int>(std::min<int64_t>(skip_, av_audio_fifo_size(fifo_.get())));
        av_audio_fifo_drain(fifo_.get(), cut);
        skip_ -= cut;
    }
}

void SoundTranscoder::send_samples(int count) {
    Frame frame = make_frame();
    set_audio_format(frame.get(), encoder_.get());
    frame->nb_samples = count;
    check(av_frame_get_buffer(frame.get(), 0), "cannot buffer the sound of " + source_name_);
    // Planar sound past 8 channels has its planes only in extended_data.
    av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->extended_data), count);
    // The encoder's time base is one sample, so adding the count makes each frame start where the
    // last one ended.
    frame->pts = next_pts_;
    next_pts_ += count;
    check(avcodec_send_frame(encoder_.get(), frame.get()),
          "cannot encode the sound of " + source_name_);
}

}  // namespace media
