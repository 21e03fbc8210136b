#include "media/mp4v_file.h"

#include <opencv2/core.hpp>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "media/media_handles.h"
#include "media/picture_colour.h"

namespace inference_onnx_static {

namespace {

struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// The frame rate as OpenCV's writer stores it: the fps to a thousandth, over a power of ten.
AVRational opencv_rate(double fps) {
    int rate = static_cast<int>(fps + 0.5), base = 1;
    while (std::fabs(static_cast<double>(rate) / base - fps) > 0.001 && base < 1000000000) {
        base *= 10;
        rate = static_cast<int>(fps * base + 0.5);
    }
    return {rate, base};
}

media::Frame picture_of(cv::Size size, const std::string& what) {
    media::Frame frame = media::make_frame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = size.width;
    frame->height = size.height;
    media::check(av_frame_get_buffer(frame.get(), 0), what);
    return frame;
}

using Scaler = std::unique_ptr<SwsContext, ScalerFree>;

// B, G, R to the encoder's Y, U, V at one size, on the calling thread: left to its default,
// a later swscale could size a pool of its own.
Scaler bgr_to_yuv420(cv::Size size) {
    Scaler scaler(sws_alloc_context());
    if (!scaler) return scaler;
    SwsContext* s = scaler.get();
    const bool set = av_opt_set_int(s, "srcw", size.width, 0) >= 0 &&
                     av_opt_set_int(s, "srch", size.height, 0) >= 0 &&
                     av_opt_set_int(s, "src_format", AV_PIX_FMT_BGR24, 0) >= 0 &&
                     av_opt_set_int(s, "dstw", size.width, 0) >= 0 &&
                     av_opt_set_int(s, "dsth", size.height, 0) >= 0 &&
                     av_opt_set_int(s, "dst_format", AV_PIX_FMT_YUV420P, 0) >= 0 &&
                     // Accurate rounding also keeps swscale off its x86 path for these
                     // pixels, which converts as BT.601 whatever it is told.
                     av_opt_set_int(s, "sws_flags", SWS_BICUBIC | SWS_ACCURATE_RND, 0) >= 0 &&
                     av_opt_set_int(s, "threads", 1, 0) >= 0;
    if (!set || sws_init_context(s, nullptr, nullptr) < 0) {
        scaler.reset();
        return scaler;
    }
    // BT.709 into limited range, as the stream is tagged.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(s, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    return scaler;
}

}  // namespace

class Mp4vFile::OwnEncoder {
  public:
    OwnEncoder(const std::string& path, double fps, cv::Size size, int threads, media::Output out)
        : path_(path), size_(size), out_(std::move(out)), packet_(media::make_packet()) {
        const std::string what = "cannot write " + path;
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        if (codec == nullptr)
            throw media::Error(what + ": " + media::describe(AVERROR_ENCODER_NOT_FOUND));
        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_) throw media::Error(what + ": out of memory");
        const AVRational rate = opencv_rate(fps);
        // What OpenCV 4.6's writer gives this encoder: twice fps times the pixels as its bit
        // rate, a quantiser floor of 3, a key frame every 12.
        encoder_->bit_rate = static_cast<int64_t>(
            std::min(2.0 * fps * size.width * size.height, static_cast<double>(INT_MAX)));
        encoder_->qmin = 3;
        encoder_->gop_size = 12;
        encoder_->width = size.width;
        encoder_->height = size.height;
        encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
        encoder_->time_base = av_inv_q(rate);
        encoder_->framerate = rate;
        encoder_->color_range = media::kResultRange;
        encoder_->colorspace = media::kResultMatrix;
        encoder_->color_primaries = media::kResultPrimaries;
        encoder_->color_trc = media::kResultTransfer;
        // Each thread codes a band of the picture as a slice of its own: the bytes follow the
        // count, never the run.
        encoder_->thread_count = threads;
        if (threads > 1) encoder_->thread_type = FF_THREAD_SLICE;
        if (out_->oformat->flags & AVFMT_GLOBALHEADER)
            encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        media::check(avcodec_open2(encoder_.get(), codec, nullptr), what + " with mpeg4");
        stream_ = avformat_new_stream(out_.get(), nullptr);
        if (stream_ == nullptr) throw media::Error(what + ": cannot add the pictures");
        media::check(avcodec_parameters_from_context(stream_->codecpar, encoder_.get()), what);
        stream_->time_base = encoder_->time_base;
        stream_->avg_frame_rate = rate;
        media::check(avformat_write_header(out_.get(), nullptr), what);
        // swscale gives an odd width's last column of colour the wrong value: it converts a
        // picture one pixel wider and higher, the edge repeated, and the encoder takes the rest.
        padded_ = {size.width + size.width % 2, size.height + size.height % 2};
        scaler_ = bgr_to_yuv420(padded_);
        if (!scaler_) throw media::Error(what + ": cannot convert its pictures");
        if (padded_ != size_) converted_ = picture_of(padded_, what);
        picture_ = picture_of(size, what);
    }

    void write(const cv::Mat& bgr) {
        const std::string what = "cannot write " + path_;
        if (bgr.size() != size_ || bgr.type() != CV_8UC3)
            throw media::Error(what + ": a picture of another size or kind");
        // The encoder may still hold the picture before.
        media::check(av_frame_make_writable(picture_.get()), what);
        if (padded_ == size_) {
            convert(bgr, picture_.get(), what);
        } else {
            cv::copyMakeBorder(bgr, edged_, 0, padded_.height - size_.height, 0,
                               padded_.width - size_.width, cv::BORDER_REPLICATE);
            convert(edged_, converted_.get(), what);
            av_image_copy(picture_->data, picture_->linesize,
                          const_cast<const uint8_t**>(converted_->data), converted_->linesize,
                          AV_PIX_FMT_YUV420P, size_.width, size_.height);
        }
        picture_->pts = frames_++;
        send(picture_.get());
    }

    void finish() {
        if (finished_) return;
        finished_ = true;
        send(nullptr);
        const std::string what = "cannot finish " + path_;
        media::check(av_write_trailer(out_.get()), what);
        media::check(avio_closep(&out_->pb), what);
    }

  private:
    void convert(const cv::Mat& bgr, AVFrame* into, const std::string& what) {
        const uint8_t* rows[] = {bgr.data};
        const int steps[] = {static_cast<int>(bgr.step[0])};
        media::check(sws_scale(scaler_.get(), rows, steps, 0, bgr.rows, into->data, into->linesize),
                     what);
    }

    void send(const AVFrame* frame) {
        const std::string what = "cannot encode a frame for " + path_;
        media::check(avcodec_send_frame(encoder_.get(), frame), what);
        for (;;) {
            const int rc = avcodec_receive_packet(encoder_.get(), packet_.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            media::check(rc, what);
            av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            media::check(av_write_frame(out_.get(), packet_.get()), "cannot write " + path_);
        }
    }

    std::string path_;
    cv::Size size_;
    media::Output out_;
    media::Codec encoder_;
    media::Packet packet_;
    media::Frame picture_;
    Scaler scaler_;
    cv::Size padded_;
    cv::Mat edged_;           // odd sizes: the picture, last column and row repeated to padded_
    media::Frame converted_;  // odd sizes: edged_ converted, before the encoder's share is copied
    AVStream* stream_ = nullptr;  // owned by out_
    int64_t frames_ = 0;
    bool finished_ = false;
};

Mp4vFile::Mp4vFile() = default;
Mp4vFile::~Mp4vFile() = default;

int mp4v_slice_threads(int threads, cv::Size size) {
    constexpr int kMostSlices = 32;  // the encoder's own ceiling
    const int block_rows = (std::max(size.height, 1) + 15) / 16;
    return std::max(1, std::min({threads, block_rows, kMostSlices}));
}

bool Mp4vFile::open(const std::string& path, double fps, cv::Size size, int threads) {
    release();
    threads = mp4v_slice_threads(threads, size);
    media::Output out;
    try {
        out = media::open_output(path);
    } catch (const media::Error&) {
        return false;  // the caller tells why, as for OpenCV's writer
    }
    try {
        own_ = std::make_unique<OwnEncoder>(path, fps, size, threads, std::move(out));
    } catch (const media::Error&) {
        return false;
    }
    return true;
}

bool Mp4vFile::isOpened() const {
    return own_ != nullptr;
}

void Mp4vFile::write(const cv::Mat& picture) {
    if (own_) own_->write(picture);
}

void Mp4vFile::release() {
    if (own_) {
        std::unique_ptr<OwnEncoder> finishing = std::move(own_);
        finishing->finish();
    }
}

std::string writer_refusal_cause(bool folder_usable, cv::Size size) {
    if (!folder_usable) return "its folder is missing or cannot be written";
    return "mp4v cannot encode " + std::to_string(size.width) + "x" + std::to_string(size.height) +
           " pictures";
}

}  // namespace inference_onnx_static
