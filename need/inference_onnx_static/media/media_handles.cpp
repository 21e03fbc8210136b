/*
 * Turns FFmpeg's return codes into exceptions and its raw pointers into owning handles. The
 * openers give a new context to its handle as soon as the call that made it succeeds, so a later
 * step that throws still frees it.
 */
#include "media/media_handles.h"

#include <algorithm>

#include <cstdlib>

#include "common/file_checks.h"

namespace media {

// A code FFmpeg does not know still gets a generic text.
std::string describe(int av_error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(av_error, text, sizeof text);
    return text;
}

// Zero and above pass through because some calls return a value there, such as a stream index.
int check(int code, const std::string& what) {
    if (code < 0) throw Error(what + ": " + describe(code));
    return code;
}

// Runs for abandoned files too. pb is already null when the writer closed the file itself; an
// error in closing is dropped here, as a deleter has no way to report it.
void OutputCloser::operator()(AVFormatContext* c) const {
    if (c->pb != nullptr && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
    avformat_free_context(c);
}

Input open_input(const std::string& path) {
    AVFormatContext* raw = nullptr;
    const std::string file = inference_onnx_static::ffmpeg_file_path(path);
    // On failure this call frees the context itself, so raw needs no owner before it succeeds.
    check(avformat_open_input(&raw, file.c_str(), nullptr, nullptr), "cannot open " + path);
    Input input(raw);
    check(avformat_find_stream_info(input.get(), nullptr), "cannot read the streams of " + path);
    return input;
}

// Takes the lowest index, with no weighing of quality as av_find_best_stream does.
int first_video_stream(const AVFormatContext& input, const std::string& path) {
    for (unsigned k = 0; k < input.nb_streams; ++k)
        if (input.streams[k]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            return static_cast<int>(k);
    throw Error("no pictures in " + path);
}

Codec open_decoder(const AVStream& stream, int threads, const std::string& what,
                   void (*tune)(AVCodecContext&)) {
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (codec == nullptr) throw Error(what + ": " + describe(AVERROR_DECODER_NOT_FOUND));
    Codec decoder(avcodec_alloc_context3(codec));
    if (!decoder) throw Error(what + ": out of memory");
    check(avcodec_parameters_to_context(decoder.get(), stream.codecpar), what);
    decoder->pkt_timebase = stream.time_base;
    // FFmpeg reads 0 as "choose for me"; zero and negative counts become one thread instead.
    decoder->thread_count = std::max(threads, 1);
    // After the stream's parameters, so that tune can override them, and before opening, when
    // settings still take effect.
    if (tune) tune(*decoder);
    check(avcodec_open2(decoder.get(), codec, nullptr), what);
    return decoder;
}

Output open_output(const std::string& path) {
    AVFormatContext* raw = nullptr;
    const std::string file = inference_onnx_static::ffmpeg_file_path(path);
    check(avformat_alloc_output_context2(&raw, nullptr, nullptr, file.c_str()),
          "cannot make an output for " + path);
    Output output(raw);
    // Formats flagged NOFILE do their own input and output, so pb stays null for them.
    if (!(output->oformat->flags & AVFMT_NOFILE))
        check(avio_open(&output->pb, file.c_str(), AVIO_FLAG_WRITE), "cannot write " + path);
    return output;
}

Packet make_packet() {
    Packet packet(av_packet_alloc());
    if (!packet) throw Error("out of memory for a packet");
    return packet;
}

Frame make_frame() {
    Frame frame(av_frame_alloc());
    if (!frame) throw Error("out of memory for a frame");
    return frame;
}

// A null list means the codec names no limits; otherwise a zero ends it. With 48000, 44100 and
// 32000 on offer, 22050 gives 32000. On a tie the earlier entry stays, as only a strictly smaller
// distance replaces it.
int nearest_rate(const AVCodec* codec, int wanted) {
    if (codec->supported_samplerates == nullptr) return wanted;
    int best = codec->supported_samplerates[0];
    for (const int* rate = codec->supported_samplerates; *rate != 0; ++rate)
        if (std::abs(*rate - wanted) < std::abs(best - wanted)) best = *rate;
    return best;
}

// Sets neither the sample count nor a buffer. The layout is copied by call because a custom one
// owns memory, which plain assignment would share.
void set_audio_format(AVFrame* frame, const AVCodecContext* encoder) {
    frame->format = encoder->sample_fmt;
    frame->sample_rate = encoder->sample_rate;
    check(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout), "cannot set a layout");
}

}  // namespace media
