/*
 * Re-encodes one sound stream of an open input as AAC packets for an output stream, working on
 * demand. A call to next() asks the encoder for a packet; when it has none, samples are pulled
 * through decoder, resampler and FIFO until an encoder frame can be sent. The FIFO is needed
 * because decoded frames and encoder frames differ in length. The end travels the same way: the
 * decoder is drained, then the resampler's tail, the last short frame and the encoder, after which
 * next() returns false. Construct it before the output header is written, since the constructor
 * fills in the stream's parameters.
 */
#include "audio/aac_transcoder.h"

#include <string>

namespace media {

// The input and output stream are held as plain pointers, so both must outlive this object. The
// decoder is opened first because the encoder takes its rate and channel count from it.
AacTranscoder::AacTranscoder(AVFormatContext* input, int stream_index,
                             const AVFormatContext* output, AVStream* output_stream, int64_t origin)
    : input_(input),
      stream_index_(stream_index),
      out_(output_stream),
      source_name_(input->url),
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
    // Packets arrive with timestamps in the stream's time base, and the decoder has to be told so
    // before it opens.
    decoder_->pkt_timebase = input->streams[stream_index]->time_base;
    check(avcodec_open2(decoder_.get(), decoder, nullptr), what);

    const std::string convert = "cannot convert the sound of " + source_name_ + " to AAC";
    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    if (aac == nullptr) throw Error(convert + ": " + describe(AVERROR_ENCODER_NOT_FOUND));
    encoder_.reset(avcodec_alloc_context3(aac));
    if (!encoder_) throw Error(convert + ": out of memory");
    encoder_->sample_fmt = aac->sample_fmts[0];
    encoder_->sample_rate = nearest_rate(aac, decoder_->sample_rate);
    // The default layout for the channel count replaces the source's own: 6 channels become 5.1.
    av_channel_layout_default(&encoder_->ch_layout, decoder_->ch_layout.nb_channels);
    // One tick is one sample, so a frame's timestamp is simply a sample count.
    encoder_->time_base = AVRational{1, encoder_->sample_rate};
    // Formats such as MP4 keep the codec setup in the file header, not in the packets. The flag
    // works only if set before opening.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Described before opening: a refused open clears the layout.
    char layout[128] = {};
    av_channel_layout_describe(&encoder_->ch_layout, layout, sizeof layout);
    const int channels = encoder_->ch_layout.nb_channels;
    if (const int rc = avcodec_open2(encoder_.get(), aac, nullptr); rc < 0)
        throw Error(convert + ": the AAC encoder cannot take its " + std::to_string(channels) +
                    " channels (layout \"" + layout + "\"): " + describe(rc));
    // Must follow the opening, which is when the encoder produces its setup data.
    check(avcodec_parameters_from_context(out_->codecpar, encoder_.get()), convert);
    // This is a request: the muxer may pick another time base when it writes the header, which is
    // why next() rescales each packet.
    out_->time_base = encoder_->time_base;
    // Keeps the sound's offset from the origin: 500000 microseconds at 48000 Hz start the count at
    // 24000. A start before the origin gives a negative count.
    samples_sent_ = av_rescale_q(stream_start(input->streams[stream_index]) - origin,
                                 AV_TIME_BASE_Q, encoder_->time_base);
    av_dict_copy(&out_->metadata, input->streams[stream_index]->metadata, 0);

    // Left unconfigured: swr_convert_frame sets it up from the first pair of frames.
    resampler_.reset(swr_alloc());
    // One sample is just the starting size; the FIFO grows when written to.
    fifo_.reset(av_audio_fifo_alloc(encoder_->sample_fmt, encoder_->ch_layout.nb_channels, 1));
    if (!resampler_ || !fifo_) throw Error(convert + ": out of memory");
}

// Fills packet and returns true, or returns false once the flushed encoder is empty. The loop ends
// because each feeding sends samples, flushes or throws.
bool AacTranscoder::next(AVPacket* packet) {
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

// With frames of 1024 and 2500 samples in all, successive calls send 1024, 1024 and 452, and the
// next one flushes the encoder.
void AacTranscoder::feed_encoder() {
    const int frame_size = encoder_->frame_size;
    while (av_audio_fifo_size(fifo_.get()) < frame_size && !input_done_) pull_samples();
    const int available = av_audio_fifo_size(fifo_.get());
    if (available > 0) {
        // A short frame can occur only after the input is done, and AAC accepts one only as the
        // last.
        send_samples(available < frame_size ? available : frame_size);
    } else if (!encoder_flushed_) {
        check(avcodec_send_frame(encoder_.get(), nullptr), "cannot finish the AAC sound");
        encoder_flushed_ = true;
    } else {
        // Without this, next() would loop forever on an encoder that asks for input after its
        // flush.
        throw Error("the AAC encoder of " + source_name_ + " stalled");
    }
}

// Takes one step per call: a decoded frame, a packet sent, the start of draining or the end. It
// may add no samples, so the caller repeats it.
void AacTranscoder::pull_samples() {
    const int rc = avcodec_receive_frame(decoder_.get(), decoded_.get());
    if (rc == 0) {
        if (decoded_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)  // only a channel count given
            av_channel_layout_default(&decoded_->ch_layout, decoded_->ch_layout.nb_channels);
        add_to_fifo(decoded_.get());
        av_frame_unref(decoded_.get());
        return;
    }
    if (rc == AVERROR_EOF) {
        // Fetches samples held back by rate conversion. If no frame was ever decoded, the
        // resampler was never set up and has nothing to flush.
        if (swr_is_initialized(resampler_.get())) add_to_fifo(nullptr);
        input_done_ = true;
        return;
    }
    const std::string what = "cannot decode the sound of " + source_name_;
    if (rc != AVERROR(EAGAIN)) check(rc, what);
    if (decoder_draining_) throw Error(what + ": the decoder stalled");
    if (read_stream_packet(input_, stream_index_, read_.get())) {
        const int sent = avcodec_send_packet(decoder_.get(), read_.get());
        // Emptied before the result is checked, so the packet is released on failure too.
        av_packet_unref(read_.get());
        check(sent, what);
    } else {
        // A null packet makes the decoder give out its delayed frames and then report the end.
        check(avcodec_send_packet(decoder_.get(), nullptr), what);
        decoder_draining_ = true;
    }
}

void AacTranscoder::add_to_fifo(const AVFrame* decoded) {
    // Needed on every call, because the unref below wipes the format along with the samples.
    set_audio_format(converted_.get(), encoder_.get());
    check(swr_convert_frame(resampler_.get(), converted_.get(), decoded),
          "cannot convert the sound of " + source_name_);
    const int count = converted_->nb_samples;
    if (count > 0 &&
        av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(converted_->extended_data),
                            count) < count)
        throw Error("cannot buffer the sound of " + source_name_);
    av_frame_unref(converted_.get());
}

// A new frame each time, since the encoder may keep a reference to the last one.
void AacTranscoder::send_samples(int count) {
    Frame frame = make_frame();
    set_audio_format(frame.get(), encoder_.get());
    frame->nb_samples = count;
    check(av_frame_get_buffer(frame.get(), 0), "cannot buffer the sound of " + source_name_);
    // Planar sound past 8 channels has its planes only in extended_data.
    av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->extended_data), count);
    // Timestamps come from the running count, not from the decoded frames: 24000, then 25024 after
    // 1024 samples.
    frame->pts = samples_sent_;
    samples_sent_ += count;
    check(avcodec_send_frame(encoder_.get(), frame.get()),
          "cannot encode the sound of " + source_name_);
}

}  // namespace media
