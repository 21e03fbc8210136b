/*
 * Re-encodes sound on demand, driven from the far end: next asks the encoder for a packet, and
 * when the encoder wants input, feed_encoder has sound_ decode and convert enough for one frame.
 * The constructor derives the encoder's settings from the decoder, and sound_ is told to convert
 * once that encoder is open. samples_sent_ is the running clock that gives frames their
 * timestamps.
 */
#include "media/aac_transcoder.h"

#include <string>

namespace media {

AacTranscoder::AacTranscoder(AVFormatContext* input, int stream_index,
                             const AVFormatContext* output, AVStream* output_stream, int64_t origin)
    : out_(output_stream), sound_(input, stream_index) {
    const std::string& source = sound_.source_name();
    const AVCodecContext* decoder = sound_.decoder();
    const std::string convert = "cannot convert the sound of " + source + " to AAC";
    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    if (aac == nullptr) throw Error(convert + ": " + describe(AVERROR_ENCODER_NOT_FOUND));
    encoder_.reset(avcodec_alloc_context3(aac));
    if (!encoder_) throw Error(convert + ": out of memory");
    encoder_->sample_fmt = aac->sample_fmts[0];
    encoder_->sample_rate = nearest_rate(aac, decoder->sample_rate);
    av_channel_layout_default(&encoder_->ch_layout, decoder->ch_layout.nb_channels);
    encoder_->time_base = AVRational{1, encoder_->sample_rate};
    // Containers with this flag keep the codec's setup in their header, not in the packets; the
    // encoder has to know before it is opened.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Described before opening: a refused open clears the layout.
    char layout[128] = {};
    av_channel_layout_describe(&encoder_->ch_layout, layout, sizeof layout);
    const int channels = encoder_->ch_layout.nb_channels;
    if (const int rc = avcodec_open2(encoder_.get(), aac, nullptr); rc < 0)
        throw Error(convert + ": the AAC encoder cannot take its " + std::to_string(channels) +
                    " channels (layout \"" + layout + "\"): " + describe(rc));
    check(avcodec_parameters_from_context(out_->codecpar, encoder_.get()), convert);
    out_->time_base = encoder_->time_base;
    // A track starting 0.5 s after origin begins at sample 24000 at 48000 Hz; one starting before
    // origin begins below zero.
    samples_sent_ = av_rescale_q(stream_start(input->streams[stream_index]) - origin,
                                 AV_TIME_BASE_Q, encoder_->time_base);
    av_dict_copy(&out_->metadata, input->streams[stream_index]->metadata, 0);

    sound_.convert_for(encoder_.get(), convert);
}

bool AacTranscoder::next(AVPacket* packet) {
    for (;;) {
        const int rc = avcodec_receive_packet(encoder_.get(), packet);
        if (rc == AVERROR_EOF) return false;
        if (rc == 0) {
            // Writing the output's header may change the stream's time base, so the one set in the
            // constructor cannot be relied on here.
            av_packet_rescale_ts(packet, encoder_->time_base, out_->time_base);
            packet->stream_index = out_->index;
            return true;
        }
        if (rc != AVERROR(EAGAIN)) check(rc, "cannot encode the sound of " + sound_.source_name());
        feed_encoder();
    }
}

void AacTranscoder::feed_encoder() {
    const int frame_size = encoder_->frame_size;
    sound_.fill(frame_size);
    const int available = sound_.buffered();
    if (available > 0) {
        // fill comes up short just at the end of the sound, so only the last frame is smaller:
        // with a frame size of 1024, 2500 samples go out as 1024, 1024 and 452.
        const int count = available < frame_size ? available : frame_size;
        Frame frame = sound_.take(count);
        frame->pts = samples_sent_;
        samples_sent_ += count;
        check(avcodec_send_frame(encoder_.get(), frame.get()),
              "cannot encode the sound of " + sound_.source_name());
    } else if (!encoder_flushed_) {
        // A null frame makes the encoder give out what it still holds. It is sent once; a request
        // for more input after that would loop forever, hence the throw below.
        check(avcodec_send_frame(encoder_.get(), nullptr), "cannot finish the AAC sound");
        encoder_flushed_ = true;
    } else {
        throw Error("the AAC encoder of " + sound_.source_name() + " stalled");
    }
}

}  // namespace media
