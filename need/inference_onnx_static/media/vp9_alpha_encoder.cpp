/*
 * Encodes pictures with an alpha plane as two VP9 streams and joins them again packet by packet.
 * Each picture is split into two views that share its pixels; the colour view is encoded on the
 * calling thread while the alpha view is encoded on a background task. Finished packets wait in
 * two queues until both have one, and the pair then leaves as a colour packet with the alpha frame
 * attached. Pairing by queue position works because both encoders get the same options, times and
 * forced key frames. A last call with a null frame drains both.
 */
#include "media/vp9_alpha_encoder.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include <cstring>
#include <exception>

#include "media/zero_pages.h"

namespace inference_onnx_static::alpha {

media::Codec open_video_encoder(const VideoEncoder& chosen, AVPixelFormat pixels, cv::Size size,
                                AVRational rate, bool global_header, const std::string& what) {
    const AVCodec* codec = avcodec_find_encoder_by_name(chosen.name);
    if (codec == nullptr)
        throw media::Error(what + ": " + chosen.name + ": " +
                           media::describe(AVERROR_ENCODER_NOT_FOUND));
    media::Codec encoder(avcodec_alloc_context3(codec));
    if (!encoder) throw media::Error(what + ": out of memory");
    encoder->width = size.width;
    encoder->height = size.height;
    encoder->pix_fmt = pixels;
    // One tick lasts one picture: at 30/1 pictures a second the time base is 1/30.
    encoder->time_base = av_inv_q(rate);
    encoder->framerate = rate;
    encoder->sample_aspect_ratio = AVRational{1, 1};
    encoder->color_range = AVCOL_RANGE_MPEG;
    encoder->colorspace = AVCOL_SPC_BT709;
    encoder->color_primaries = AVCOL_PRI_BT709;
    encoder->color_trc = AVCOL_TRC_BT709;
    encoder->thread_count = chosen.threads;
    if (global_header) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    for (const auto& [key, value] : chosen.options) av_dict_set(&options, key, value.c_str(), 0);
    const int opened = avcodec_open2(encoder.get(), codec, &options);
    // Freed before the result is checked, since a failed open still leaves the dictionary to this
    // function and the check can throw.
    av_dict_free(&options);
    media::check(opened, what + " with " + chosen.name);
    return encoder;
}

// Sides are rounded up to whole blocks. At 1280 x 720 that is 80 x 45 = 3600 blocks of 772 tokens,
// 44,467,200 bytes.
size_t vp9_token_buffer_bytes(cv::Size size) {
    // 16 x 16 x 3 tokens and 4 more for each 16 x 16 block, 16 bytes a token.
    const auto blocks =
        static_cast<size_t>((size.width + 15) / 16) * static_cast<size_t>((size.height + 15) / 16);
    return blocks * (16 * 16 * 3 + 4) * 16;
}

// With a distance of 128, pictures 0, 128 and 256 are key frames. A distance of 1 or less makes
// each picture one and keeps the remainder from dividing by zero.
bool forced_key_frame(int64_t index, int gop) {
    return gop <= 1 || index % gop == 0;
}

// A 5-byte alpha frame gives 13 bytes: seven zeros, a one, then the frame. With size 0 the pointer
// is not read, so it may be null.
std::vector<uint8_t> block_additional(const uint8_t* alpha, size_t size) {
    std::vector<uint8_t> side(8 + size);
    AV_WB64(side.data(), 1);
    if (size > 0) std::memcpy(side.data() + 8, alpha, size);
    return side;
}

// A mismatch would attach the alpha of one picture to another, or leave a seek to a key frame with
// alpha that cannot be decoded from there.
void check_pair(const AVPacket& colour, const AVPacket& alpha, const std::string& what) {
    if (colour.pts != alpha.pts)
        throw media::Error(what + ": the alpha stream's frame at " + std::to_string(alpha.pts) +
                           " came beside the picture at " + std::to_string(colour.pts));
    if ((colour.flags & AV_PKT_FLAG_KEY) != (alpha.flags & AV_PKT_FLAG_KEY))
        throw media::Error(what + ": the alpha stream's key frames differ from the pictures' at " +
                           std::to_string(colour.pts));
}

Vp9AlphaEncoder::Vp9AlphaEncoder(const VideoEncoder& chosen, cv::Size size, AVRational rate,
                                 bool global_header, const std::string& what)
    : colour_view_(media::make_frame()), alpha_view_(media::make_frame()) {
    // A fixed distance between key frames, forced on both, so the two streams key together.
    const auto open = [&] {
        // The distance is added after the chosen options, so it replaces an earlier "g" or
        // "keyint_min": setting a dictionary key again overwrites its value.
        VideoEncoder fixed = chosen;
        fixed.options.emplace_back("g", std::to_string(kVp9KeyFrameDistance));
        fixed.options.emplace_back("keyint_min", std::to_string(kVp9KeyFrameDistance));
        return open_video_encoder(fixed, AV_PIX_FMT_YUV420P, size, rate, global_header, what);
    };
    // libvpx zero-fills a token buffer for the worst picture at open and writes only as far as a
    // frame's tokens reach: its untouched pages go back, one encoder's at a time.
    const size_t least = vp9_token_buffer_bytes(size) / 2;
    media::giving_back_zero_runs(least, [&] { colour_ = open(); });
    media::giving_back_zero_runs(least, [&] { alpha_ = open(); });
    const int chroma_width = (size.width + 1) / 2;
    const int chroma_height = (size.height + 1) / 2;
    // Rows are padded to a multiple of 64 bytes: a width of 1282 has 641 chroma samples and a
    // stride of 704.
    chroma_stride_ = (chroma_width + 63) / 64 * 64;
    chroma_plane_ = static_cast<size_t>(chroma_stride_) * static_cast<size_t>(chroma_height);
    // One buffer holds U and then V, each chroma_plane_ bytes long.
    flat_chroma_.reset(av_buffer_alloc(2 * chroma_plane_));
    if (!flat_chroma_) throw media::Error(what + ": out of memory");
    std::memset(flat_chroma_->data, 128, 2 * chroma_plane_);  // no colour in the alpha stream
}

Vp9AlphaEncoder::~Vp9AlphaEncoder() = default;

void Vp9AlphaEncoder::encode(AVCodecContext& encoder, const AVFrame* frame, const std::string& what,
                             std::deque<media::Packet>& packets) {
    // A sent frame may yield no packet yet, or several. EAGAIN means the encoder wants more input
    // and EOF that a drain is complete; both end the loop normally.
    media::check(avcodec_send_frame(&encoder, frame), what);
    for (;;) {
        media::Packet packet = media::make_packet();
        const int rc = avcodec_receive_packet(&encoder, packet.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        media::check(rc, what);
        packets.push_back(std::move(packet));
    }
}

// Both views hold references to the picture's buffers, none copies a pixel.
void Vp9AlphaEncoder::make_views(const AVFrame& frame, const std::string& what) {
    // The count advances once per picture and the type goes to both views, so neither encoder is
    // told of a key frame without the other.
    const bool key = forced_key_frame(sent_++, colour_->gop_size);
    const AVPictureType type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;

    media::check(av_frame_ref(colour_view_.get(), &frame), what);
    // YUVA420P is YUV420P with a fourth plane, so a new format label and a cleared fourth plane
    // are enough to hide the alpha.
    colour_view_->format = AV_PIX_FMT_YUV420P;
    colour_view_->data[3] = nullptr;
    colour_view_->linesize[3] = 0;
    colour_view_->pict_type = type;

    AVFrame& alpha = *alpha_view_;
    // Copies the picture's time among its properties, which check_pair later relies on. The copy
    // also brings the picture's own type, so pict_type must be set after it.
    media::check(av_frame_copy_props(&alpha, &frame), what);
    alpha.format = AV_PIX_FMT_YUV420P;
    alpha.width = frame.width;
    alpha.height = frame.height;
    alpha.pict_type = type;
    int slot = 0;
    // The alpha plane may lie in any of the picture's buffers, so all of them are referenced; the
    // flat chroma's reference takes the slot after them.
    for (AVBufferRef* buffer : frame.buf) {
        if (buffer == nullptr) continue;
        alpha.buf[slot] = av_buffer_ref(buffer);
        if (alpha.buf[slot++] == nullptr) throw media::Error(what + ": out of memory");
    }
    alpha.buf[slot] = av_buffer_ref(flat_chroma_.get());
    if (alpha.buf[slot] == nullptr) throw media::Error(what + ": out of memory");
    // The alpha plane plays the part of luma, its stride included, so the alpha stream decodes as
    // a grey picture.
    alpha.data[0] = frame.data[3];
    alpha.linesize[0] = frame.linesize[3];
    alpha.data[1] = flat_chroma_->data;
    alpha.data[2] = flat_chroma_->data + chroma_plane_;
    alpha.linesize[1] = alpha.linesize[2] = chroma_stride_;
}

// Runs both encoders on one picture and returns after both are done. The two threads share no
// encoder and no queue, so the queues need no lock.
void Vp9AlphaEncoder::send(const AVFrame* frame, const std::string& what,
                           const std::function<void(AVPacket&)>& write) {
    if (frame != nullptr) {
        try {
            make_views(*frame, what);
        } catch (...) {
            // A view may be half filled when an error comes; av_frame_ref needs an empty frame, so
            // both are emptied before a later call could fill them again.
            av_frame_unref(colour_view_.get());
            av_frame_unref(alpha_view_.get());
            throw;
        }
    }
    // A null frame is passed on as null to both encoders, which starts their drain.
    const AVFrame* alpha_frame = frame ? alpha_view_.get() : nullptr;
    alpha_task_.start(
        [this, alpha_frame, what] { encode(*alpha_, alpha_frame, what, alpha_packets_); });
    // A colour error is held back until the alpha task has ended, because that task still reads
    // alpha_view_ and fills alpha_packets_.
    std::exception_ptr colour_failure;
    try {
        encode(*colour_, frame ? colour_view_.get() : nullptr, what, colour_packets_);
    } catch (...) {
        colour_failure = std::current_exception();
    }
    std::exception_ptr alpha_failure;
    try {
        alpha_task_.wait();
    } catch (...) {
        alpha_failure = std::current_exception();
    }
    av_frame_unref(colour_view_.get());
    av_frame_unref(alpha_view_.get());
    // When both encoders fail, the colour error is the one reported.
    if (colour_failure) std::rethrow_exception(colour_failure);
    if (alpha_failure) std::rethrow_exception(alpha_failure);
    write_pairs(what, write);
    // Between pictures one queue may run ahead of the other; after the drain nothing more can
    // come, so a leftover packet has lost its partner.
    if (frame == nullptr && (!colour_packets_.empty() || !alpha_packets_.empty()))
        throw media::Error(what + ": the alpha stream ended with " +
                           std::to_string(alpha_packets_.size()) +
                           " frames and the pictures with " +
                           std::to_string(colour_packets_.size()) + " unpaired");
}

void Vp9AlphaEncoder::write_pairs(const std::string& what,
                                  const std::function<void(AVPacket&)>& write) {
    // With three colour packets and one alpha packet queued, one pair is written and two colour
    // packets wait for a later call.
    while (!colour_packets_.empty() && !alpha_packets_.empty()) {
        AVPacket& colour = *colour_packets_.front();
        const AVPacket& alpha = *alpha_packets_.front();
        check_pair(colour, alpha, what);
        // An empty alpha packet adds no side data, and its picture is written without alpha.
        if (alpha.size > 0) {
            uint8_t* side = av_packet_new_side_data(&colour, AV_PKT_DATA_MATROSKA_BLOCKADDITIONAL,
                                                    static_cast<size_t>(alpha.size) + 8);
            if (side == nullptr) throw media::Error(what + ": out of memory");
            const std::vector<uint8_t> bytes =
                block_additional(alpha.data, static_cast<size_t>(alpha.size));
            std::memcpy(side, bytes.data(), bytes.size());
        }
        write(colour);
        // Popped after write returns, since colour and alpha refer to the packets at the front of
        // the queues.
        colour_packets_.pop_front();
        alpha_packets_.pop_front();
    }
}

}  // namespace inference_onnx_static::alpha
