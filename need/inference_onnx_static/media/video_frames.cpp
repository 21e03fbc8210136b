#include "media/video_frames.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>

namespace media {

namespace {

// OpenCV 4.6's limits: packets of other streams read in a row, and decoding failures, before a
// read gives up.
constexpr int kReadAttempts = 4096;
constexpr int kDecodeAttempts = 64;

}  // namespace

void VideoFrames::ScalerFree::operator()(SwsContext* s) const {
    sws_freeContext(s);
}

VideoFrames::VideoFrames(const std::string& path, int threads)
    : input_(open_input(path)), packet_(make_packet()), picture_(make_frame()) {
    stream_ = first_video_stream(*input_, path);
    const AVStream* stream = input_->streams[stream_];
    const std::string what = "cannot decode the pictures of " + path;
    decoder_ = open_decoder(*stream, threads, what);
    size_ = {stream->codecpar->width, stream->codecpar->height};
    if (size_.width <= 0 || size_.height <= 0) throw Error(what + ": no picture size");
    announced_ = stream->nb_frames;
}

VideoFrames::~VideoFrames() = default;

bool VideoFrames::read(cv::Mat& bgr) {
    if (!grab()) return false;
    convert(bgr);
    return true;
}

// OpenCV's grab loop: a picture the decoder already holds, else packets until one comes.
bool VideoFrames::grab() {
    if (announced_ > 0 && read_ > announced_) return false;
    av_frame_unref(picture_.get());
    bool valid = avcodec_receive_frame(decoder_.get(), picture_.get()) >= 0;
    int read_attempts = 0, decode_attempts = 0;
    while (!valid) {
        av_packet_unref(packet_.get());
        const int rc = av_read_frame(input_.get(), packet_.get());
        if (rc == AVERROR(EAGAIN)) continue;
        if (rc == AVERROR_EOF) {
            av_packet_unref(packet_.get());
            packet_->stream_index = stream_;  // no data: the decoder gives what it still holds
        }
        if (packet_->stream_index != stream_) {
            if (++read_attempts > kReadAttempts) break;
            continue;
        }
        if (avcodec_send_packet(decoder_.get(),
                                packet_->data || packet_->size ? packet_.get() : nullptr) < 0)
            break;
        const int got = avcodec_receive_frame(decoder_.get(), picture_.get());
        if (got >= 0) {
            valid = true;
        } else if (got != AVERROR(EAGAIN) && ++decode_attempts > kDecodeAttempts) {
            break;
        }
    }
    av_packet_unref(packet_.get());
    if (valid) ++read_;
    return valid;
}

void VideoFrames::convert(cv::Mat& bgr) {
    const AVFrame& p = *picture_;
    const AVPixelFormat format = static_cast<AVPixelFormat>(p.format);
    const YuvRule rule =
        yuv_rule(p.colorspace, p.color_range, format, decoder_->codec_id, p.height);
    if (!scaler_ || p.width != scaler_width_ || p.height != scaler_height_ ||
        p.format != scaler_format_ || !(rule == rule_)) {
        // At the stream's size whatever a picture's own; each pixel's own colour interpolated
        // and rounded exactly (the fast path is up to 3 below in green). Bilinear: 2.9 ms a
        // 1280 x 720 picture on one core against bicubic's 5.9, the same colours.
        scaler_.reset(sws_getContext(
            p.width, p.height, format, size_.width, size_.height, AV_PIX_FMT_BGR24,
            SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
        if (!scaler_) throw Error("cannot convert the pictures: no converter for their pixels");
        if (!(rule == swscale_default_rule(format))) {
            int* inverse = nullptr;
            int* table = nullptr;
            int source_range = 0, result_range = 0, brightness = 0, contrast = 0, saturation = 0;
            sws_getColorspaceDetails(scaler_.get(), &inverse, &source_range, &table, &result_range,
                                     &brightness, &contrast, &saturation);
            sws_setColorspaceDetails(scaler_.get(), sws_getCoefficients(rule.matrix),
                                     rule.full_range ? 1 : 0, table, result_range, brightness,
                                     contrast, saturation);
        }
        scaler_width_ = p.width;
        scaler_height_ = p.height;
        scaler_format_ = p.format;
        rule_ = rule;
    }
    bgr.create(size_, CV_8UC3);
    uint8_t* rows[1] = {bgr.data};
    const int steps[1] = {static_cast<int>(bgr.step[0])};
    sws_scale(scaler_.get(), p.data, p.linesize, 0, p.height, rows, steps);
}

}  // namespace media
