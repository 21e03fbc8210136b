#include "media/decoded_sound.h"

#include <algorithm>
#include <utility>

#include "media/packet_source.h"

namespace media {

DecodedSound::DecodedSound(AVFormatContext* input, int stream_index)
    : input_(input),
      stream_index_(stream_index),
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
    decoder_->pkt_timebase = input->streams[stream_index]->time_base;
    check(avcodec_open2(decoder_.get(), decoder, nullptr), what);
}

void DecodedSound::convert_for(const AVCodecContext* encoder, const std::string& what) {
    encoder_ = encoder;
    resampler_.reset(swr_alloc());
    fifo_.reset(av_audio_fifo_alloc(encoder->sample_fmt, encoder->ch_layout.nb_channels, 1));
    if (!resampler_ || !fifo_) throw Error(what + ": out of memory");
}

void DecodedSound::fill(int count, const std::function<void(const AVFrame&)>& first_frame) {
    while (buffered() < count && !ended_) pull(first_frame);
}

int DecodedSound::buffered() const {
    return av_audio_fifo_size(fifo_.get());
}

void DecodedSound::pull(const std::function<void(const AVFrame&)>& first_frame) {
    const int rc = avcodec_receive_frame(decoder_.get(), decoded_.get());
    if (rc == 0) {
        if (!std::exchange(seen_frame_, true) && first_frame) first_frame(*decoded_);
        if (decoded_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)  // only a channel count given
            av_channel_layout_default(&decoded_->ch_layout, decoded_->ch_layout.nb_channels);
        add(decoded_.get());
        av_frame_unref(decoded_.get());
        return;
    }
    if (rc == AVERROR_EOF) {
        if (swr_is_initialized(resampler_.get())) add(nullptr);
        ended_ = true;
        return;
    }
    const std::string what = "cannot decode the sound of " + source_name_;
    if (rc != AVERROR(EAGAIN)) check(rc, what);
    if (draining_) throw Error(what + ": the decoder stalled");
    if (read_stream_packet(input_, stream_index_, read_.get())) {
        const int sent = avcodec_send_packet(decoder_.get(), read_.get());
        av_packet_unref(read_.get());
        check(sent, what);
    } else {
        check(avcodec_send_packet(decoder_.get(), nullptr), what);
        draining_ = true;
    }
}

void DecodedSound::add(const AVFrame* decoded) {
    set_audio_format(converted_.get(), encoder_);
    check(swr_convert_frame(resampler_.get(), converted_.get(), decoded),
          "cannot convert the sound of " + source_name_);
    const int count = converted_->nb_samples;
    if (count > 0 &&
        av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(converted_->extended_data),
                            count) < count)
        throw Error("cannot buffer the sound of " + source_name_);
    av_frame_unref(converted_.get());
    if (skip_ > 0) {
        const int cut = static_cast<int>(std::min<int64_t>(skip_, buffered()));
        av_audio_fifo_drain(fifo_.get(), cut);
        skip_ -= cut;
    }
}

Frame DecodedSound::take(int count) {
    Frame frame = make_frame();
    set_audio_format(frame.get(), encoder_);
    frame->nb_samples = count;
    check(av_frame_get_buffer(frame.get(), 0), "cannot buffer the sound of " + source_name_);
    // Planar sound past 8 channels has its planes only in extended_data.
    av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->extended_data), count);
    return frame;
}

}  // namespace media
