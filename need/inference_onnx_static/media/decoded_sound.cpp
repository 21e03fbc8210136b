/*
 * Decodes one audio stream, converts it to an encoder's sample format, rate and layout, and queues
 * it in a FIFO so that it can be taken in pieces of another size than the decoder's frames. After
 * construction, convert_for must run before fill, buffered or take. fill repeats pull, and each
 * pull does one step: queue a decoded frame, skip damage, send a packet or begin draining.
 * Timestamps are watched on the way, and gaps between frames become silence.
 */
#include "media/decoded_sound.h"

#include <algorithm>
#include <utility>

#include "media/packet_source.h"

namespace media {

// Gives the gap in samples at rate: with a time base of 1/1000 and a rate of 48000, expected 1000
// and actual 1020 give 960. A lateness of 1 ms or less counts as none, and one beyond
// kLongestSoundGap is not filled at all, not even in part.
int64_t silence_before(int64_t expected, int64_t actual, AVRational time_base, int rate) {
    if (actual <= expected || rate <= 0) return 0;
    const int64_t late = av_rescale_q(actual - expected, time_base, AV_TIME_BASE_Q);
    if (late <= AV_TIME_BASE / 1000 || late > kLongestSoundGap) return 0;
    return av_rescale_q(actual - expected, time_base, AVRational{1, rate});
}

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
    // The pointer is kept and read at each later conversion, so the encoder must outlive the
    // filling and taking.
    encoder_ = encoder;
    resampler_.reset(swr_alloc());
    // Room for one sample is enough to start with, since av_audio_fifo_write grows the FIFO as
    // needed.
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
    const std::string what = "cannot decode the sound of " + source_name_;
    const int rc = avcodec_receive_frame(decoder_.get(), decoded_.get());
    if (rc == 0) {
        // The callback sees the frame as decoded, before a missing layout is filled in. The first
        // frame uses up the chance even when no callback was given.
        if (!std::exchange(seen_frame_, true) && first_frame) first_frame(*decoded_);
        if (decoded_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)  // only a channel count given
            av_channel_layout_default(&decoded_->ch_layout, decoded_->ch_layout.nb_channels);
        // Silence for a gap has to be queued before the frame that follows it.
        keep_time(*decoded_);
        add(decoded_.get());
        av_frame_unref(decoded_.get());
        return;
    }
    // Once draining, no further packet can bring the decoder past an error, so an error ends the
    // sound as well.
    if (rc == AVERROR_EOF || (rc != AVERROR(EAGAIN) && draining_)) {
        if (rc != AVERROR_EOF) ++damaged_;
        // Null flushes the samples the resampler still holds. It is uninitialized when no frame
        // was ever decoded.
        if (swr_is_initialized(resampler_.get())) add(nullptr);
        ended_ = true;
        return;
    }
    // A damaged packet is left out, as players do with a warning; running out of memory is not.
    if (rc == AVERROR(ENOMEM)) check(rc, what);
    if (rc != AVERROR(EAGAIN)) {
        ++damaged_;
        return;
    }
    if (draining_) throw Error(what + ": the decoder stalled");
    int read = 0;
    // Packets of other streams are dropped here, so another reader of the same input context would
    // miss them.
    while ((read = av_read_frame(input_, read_.get())) >= 0 && read_->stream_index != stream_index_)
        av_packet_unref(read_.get());
    if (read >= 0) {
        const int sent = avcodec_send_packet(decoder_.get(), read_.get());
        av_packet_unref(read_.get());
        if (sent == AVERROR(ENOMEM)) check(sent, what);
        if (sent < 0) ++damaged_;
        return;
    }
    // A file cut in the middle ends its sound there.
    if (read == AVERROR(ENOMEM)) check(read, "cannot read " + source_name_);
    if (read != AVERROR_EOF) ++damaged_;
    check(avcodec_send_packet(decoder_.get(), nullptr), what);
    draining_ = true;
}

void DecodedSound::keep_time(const AVFrame& decoded) {
    const int64_t at = decoded.best_effort_timestamp;
    if (at == AV_NOPTS_VALUE || decoded.sample_rate <= 0) return;
    const AVRational time_base = input_->streams[stream_index_]->time_base;
    if (expected_ != AV_NOPTS_VALUE)
        add_silence(silence_before(expected_, at, time_base, encoder_->sample_rate));
    // Counting from this frame's own timestamp keeps rounding from adding up: 1024 samples at
    // 48000 Hz are 21 ticks of 1/1000, not 21.33.
    expected_ =
        at + av_rescale_q(decoded.nb_samples, AVRational{1, decoded.sample_rate}, time_base);
}

void DecodedSound::add_silence(int64_t samples) {
    constexpr int64_t kPiece = 1 << 16;
    // A long gap goes in by pieces to bound each buffer: 150000 samples become 65536, 65536 and
    // 18928.
    for (; samples > 0; samples -= kPiece) {
        Frame silence = make_frame();
        set_audio_format(silence.get(), encoder_);
        silence->nb_samples = static_cast<int>(std::min(samples, kPiece));
        check(av_frame_get_buffer(silence.get(), 0), "cannot buffer the sound of " + source_name_);
        av_samples_set_silence(silence->extended_data, 0, silence->nb_samples,
                               encoder_->ch_layout.nb_channels, encoder_->sample_fmt);
        write_buffered(*silence);
    }
}

void DecodedSound::add(const AVFrame* decoded) {
    // The format is set anew each time because the unref below clears it; that unref also lets the
    // resampler allocate a buffer that fits the next frame.
    set_audio_format(converted_.get(), encoder_);
    check(swr_convert_frame(resampler_.get(), converted_.get(), decoded),
          "cannot convert the sound of " + source_name_);
    write_buffered(*converted_);
    av_frame_unref(converted_.get());
}

void DecodedSound::write_buffered(const AVFrame& samples) {
    const int count = samples.nb_samples;
    if (count > 0 &&
        av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(samples.extended_data), count) <
            count)
        throw Error("cannot buffer the sound of " + source_name_);
    // Drops skip_ samples from the front, silence included, over as many writes as it takes: 3000
    // against writes of 1024 removes 1024, 1024 and 952, leaving 72.
    if (skip_ > 0) {
        const int cut = static_cast<int>(std::min<int64_t>(skip_, buffered()));
        av_audio_fifo_drain(fifo_.get(), cut);
        skip_ -= cut;
    }
}

// count must be at least 1 and no more than buffered(), since the frame is sized before the read.
// The caller sets the timestamp.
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
