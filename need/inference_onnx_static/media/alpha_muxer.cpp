/*
 * Writes one media file from pictures given one at a time and the sound of an existing source. The
 * constructor opens the encoder, declares the streams and writes the header; after that come any
 * number of send() calls with pictures and a single finish(). Encoded packets meet in
 * write_picture(), which first lets out the sound due by then. One sound packet is held ahead in
 * sound_pending_, and sound_live_ tells whether it holds one still to be written.
 */
#include "media/alpha_muxer.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "media/sound_converter.h"
#include "media/video_result_mark.h"
#include "video/alpha_video.h"

namespace inference_onnx_static::alpha {

SourceFacts read_source(const std::string& path) {
    const media::Input input = media::open_input(path);
    const int video =
        media::check(av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0),
                     "no pictures in " + path);
    const AVStream* stream = input->streams[video];
    SourceFacts facts;
    const AVRational guessed = av_guess_frame_rate(input.get(), input->streams[video], nullptr);
    const FrameRate rate = exact_frame_rate(
        {stream->avg_frame_rate.num, stream->avg_frame_rate.den}, {guessed.num, guessed.den});
    // A rate that is still unknown stops here, since the encoder and the stream are both set up
    // from it.
    if (rate.num <= 0) throw media::Error("cannot tell the frame rate of " + path);
    facts.rate = AVRational{rate.num, rate.den};
    const int audio = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // Only a missing stream means a silent source; another negative code is an error and throws.
    if (audio < 0 && audio != AVERROR_STREAM_NOT_FOUND)
        media::check(audio, "cannot look for the sound of " + path);
    facts.has_sound = audio >= 0;
    return facts;
}

// The order matters: the stream copies its parameters from an opened encoder, and both streams
// must exist before the header is written. The format is kept by reference, so it has to outlive
// the muxer.
AlphaMuxer::AlphaMuxer(const ClipFormat& format, const std::string& source_path,
                       const SourceFacts& facts, const std::string& write_path,
                       const std::string& final_path, cv::Size size, int threads,
                       const Options& muxer_options)
    : format_(format),
      final_path_(final_path),
      out_(media::open_output(write_path)),
      packet_(media::make_packet()),
      sound_pending_(media::make_packet()) {
    const std::string what = "cannot write " + final_path;
    if (format.repeatable) out_->flags |= AVFMT_FLAG_BITEXACT;
    const VideoEncoder chosen = format.encoder(size, threads);
    // Some containers keep the codec's setup data in their own header instead of in the packets;
    // the encoder has to be told before it opens.
    const bool global_header = (out_->oformat->flags & AVFMT_GLOBALHEADER) != 0;
    if (format.alpha_stream) {
        vp9_ = std::make_unique<Vp9AlphaEncoder>(chosen, size, facts.rate, global_header, what);
    } else {
        encoder_ = open_video_encoder(chosen, format.pixels, size, facts.rate, global_header, what);
    }
    const AVCodecContext& encoder = video_encoder();

    video_ = avformat_new_stream(out_.get(), nullptr);
    if (video_ == nullptr) throw media::Error(what + ": cannot add the pictures");
    media::check(avcodec_parameters_from_context(video_->codecpar, &encoder), what);
    video_->codecpar->format = format.pixels;  // the alpha is in the file, beside the colour
    // Only a wish: writing the header may change the stream's time base, so write_picture()
    // rescales to whatever it is by then.
    video_->time_base = encoder.time_base;
    video_->avg_frame_rate = facts.rate;
    video_->r_frame_rate = facts.rate;
    const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(format.pixels);
    if (pixels != nullptr && (pixels->flags & AV_PIX_FMT_FLAG_ALPHA))
        av_dict_set(&video_->metadata, "alpha_mode", "1", 0);  // WebM's flag for the alpha

    if (facts.has_sound) add_sound(source_path, what);
    media::put_video_result_mark(&out_->metadata);  // a later run passes it over
    AVDictionary* container = nullptr;
    for (const auto& [key, value] : muxer_options) av_dict_set(&container, key, value.c_str(), 0);
    const int header = avformat_write_header(out_.get(), &container);
    // Freed before the check, so a header that fails does not leak it.
    av_dict_free(&container);
    media::check(header, what);
    // The first sound packet is fetched only now, when the header has settled the time bases, so
    // that the first picture has something to be compared with.
    if (sound_) sound_live_ = sound_->next(sound_pending_.get());
}

// Writes no trailer, so a file without finish() stays incomplete. Members go in reverse order of
// declaration: sound_ before the input and output contexts it was given pointers to.
AlphaMuxer::~AlphaMuxer() = default;

const AVCodecContext& AlphaMuxer::video_encoder() const {
    return vp9_ ? vp9_->colour() : *encoder_;
}

// The source's sound re-encoded for the format; its stream follows the pictures'.
void AlphaMuxer::add_sound(const std::string& source_path, const std::string& what) {
    sound_input_ = media::open_input(source_path);
    const int audio = media::check(
        av_find_best_stream(sound_input_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0),
        "cannot find the sound of " + source_path);
    AVStream* sound = avformat_new_stream(out_.get(), nullptr);
    if (sound == nullptr) throw media::Error(what + ": cannot add the sound");
    sound_ = std::make_unique<media::SoundConverter>(sound_input_.get(), audio, out_.get(), sound,
                                                     format_.sound_encoder,
                                                     media::Placement::cut_before_pictures);
}

// The buffer needs the format and size set first. Its pixels start out undefined and it carries no
// timestamp: the caller fills in both.
media::Frame AlphaMuxer::make_picture() const {
    media::Frame frame = media::make_frame();
    const AVCodecContext& encoder = video_encoder();
    frame->format = format_.pixels;
    frame->width = encoder.width;
    frame->height = encoder.height;
    frame->color_range = encoder.color_range;
    frame->colorspace = encoder.colorspace;
    // ProRes takes its frame header's tags from each picture, not from the encoder.
    frame->color_primaries = encoder.color_primaries;
    frame->color_trc = encoder.color_trc;
    media::check(av_frame_get_buffer(frame.get(), 0), "cannot write " + final_path_);
    return frame;
}

// One picture can give no packet or several, so packets are taken until the encoder wants more
// input (EAGAIN) or is drained (EOF). Emptying it each time leaves room for the next picture.
void AlphaMuxer::send(const AVFrame* frame) {
    const std::string what = "cannot encode a frame for " + final_path_;
    if (vp9_) {
        vp9_->send(frame, what, [this](AVPacket& packet) { write_picture(packet); });
        return;
    }
    media::check(avcodec_send_frame(encoder_.get(), frame), what);
    for (;;) {
        const int rc = avcodec_receive_packet(encoder_.get(), packet_.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        media::check(rc, what);
        write_picture(*packet_);
    }
}

// Rescaling comes first because the comparison below reads the packet in the stream's time base:
// in 1/25, dts 3 becomes 1536 in 1/12800. Sound at the same instant as the picture goes ahead of
// it, because the comparison includes equality.
void AlphaMuxer::write_picture(AVPacket& packet) {
    av_packet_rescale_ts(&packet, video_encoder().time_base, video_->time_base);
    packet.stream_index = video_->index;
    // The sound up to this picture first, so the muxer holds few packets back.
    while (sound_live_ && av_compare_ts(sound_pending_->dts,
                                        out_->streams[sound_pending_->stream_index]->time_base,
                                        packet.dts, video_->time_base) <= 0)
        write_sound();
    media::check(av_interleaved_write_frame(out_.get(), &packet), "cannot write " + final_path_);
}

// Drains the encoder itself, then writes the sound that outlasts the pictures; the trailer must
// come after the last packet. Call it once: a drained encoder refuses a second null frame.
void AlphaMuxer::finish() {
    send(nullptr);
    while (sound_live_) write_sound();
    const std::string what = "cannot finish " + final_path_;
    media::check(av_write_trailer(out_.get()), what);
    // Closed here rather than left to the handle, so that a failed last flush is reported. It also
    // nulls pb, which keeps the handle from closing it again.
    media::check(avio_closep(&out_->pb), what);
}

// Call only while sound_live_ is set. The write takes over the packet's data and leaves it blank,
// ready for the next one.
void AlphaMuxer::write_sound() {
    media::check(av_interleaved_write_frame(out_.get(), sound_pending_.get()),
                 "cannot write " + final_path_);
    sound_live_ = sound_->next(sound_pending_.get());
}

}  // namespace inference_onnx_static::alpha
