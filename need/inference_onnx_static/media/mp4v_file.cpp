#include "media/mp4v_file.h"

#include <opencv2/core.hpp>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <climits>
#include <cmath>
#include <utility>

#include "common/file_checks.h"
#include "media/media_handles.h"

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

}  // namespace

class Mp4vFile::OwnEncoder {
  public:
    OwnEncoder(const std::string& path, double fps, cv::Size size, media::Output out)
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
        encoder_->thread_count = 1;  // more threads cut each frame into slices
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
        scaler_.reset(sws_getContext(padded_.width, padded_.height, AV_PIX_FMT_BGR24, padded_.width,
                                     padded_.height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                     nullptr, nullptr));
        if (!scaler_) throw media::Error(what + ": cannot convert its pictures");
        converted_ = picture_of(padded_, what);
        picture_ = picture_of(size, what);
    }

    void write(const cv::Mat& bgr) {
        const std::string what = "cannot write " + path_;
        if (bgr.size() != size_ || bgr.type() != CV_8UC3)
            throw media::Error(what + ": a picture of another size or kind");
        cv::copyMakeBorder(bgr, edged_, 0, padded_.height - size_.height, 0,
                           padded_.width - size_.width, cv::BORDER_REPLICATE);
        const uint8_t* rows[] = {edged_.data};
        const int steps[] = {static_cast<int>(edged_.step[0])};
        media::check(sws_scale(scaler_.get(), rows, steps, 0, padded_.height, converted_->data,
                               converted_->linesize),
                     what);
        // The encoder may still hold the picture before.
        media::check(av_frame_make_writable(picture_.get()), what);
        av_image_copy(picture_->data, picture_->linesize,
                      const_cast<const uint8_t**>(converted_->data), converted_->linesize,
                      AV_PIX_FMT_YUV420P, size_.width, size_.height);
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
    std::unique_ptr<SwsContext, ScalerFree> scaler_;
    cv::Size padded_;
    cv::Mat edged_;  // the picture with its last column and row repeated to the padded size
    media::Frame converted_;
    AVStream* stream_ = nullptr;  // owned by out_
    int64_t frames_ = 0;
    bool finished_ = false;
};

Mp4vFile::Mp4vFile() = default;
Mp4vFile::~Mp4vFile() = default;

bool Mp4vFile::open(const std::string& path, double fps, cv::Size size) {
    release();
    if (size.width % 2 == 0 && size.height % 2 == 0)
        return opencv_.open(ffmpeg_file_path(path), cv::CAP_FFMPEG,
                            cv::VideoWriter::fourcc('m', 'p', '4', 'v'), fps, size);
    media::Output out;
    try {
        out = media::open_output(path);
    } catch (const media::Error&) {
        return false;  // the caller tells why, as for OpenCV's writer
    }
    try {
        own_ = std::make_unique<OwnEncoder>(path, fps, size, std::move(out));
    } catch (const media::Error&) {
        return false;
    }
    return true;
}

bool Mp4vFile::isOpened() const {
    return own_ != nullptr || opencv_.isOpened();
}

void Mp4vFile::write(const cv::Mat& picture) {
    if (own_)
        own_->write(picture);
    else
        opencv_.write(picture);
}

void Mp4vFile::release() {
    opencv_.release();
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
