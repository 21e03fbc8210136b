#include "media/alpha_convert.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <opencv2/imgproc.hpp>

#include "media/media_handles.h"

namespace inference_onnx_static::alpha {

void matte_to_alpha(const cv::Mat& matte, cv::Mat& alpha, double max) {
    matte.convertTo(alpha, alpha.type(), max);
    cv::min(alpha, max, alpha);  // 10 bits hold no more, whatever the model says
}

void FrameConverter::ScalerFree::operator()(SwsContext* s) const {
    sws_freeContext(s);
}

FrameConverter::FrameConverter(const ClipFormat& format) : format_(format) {}

FrameConverter::~FrameConverter() = default;

void FrameConverter::convert(const Planes& planes, AVFrame& frame, const std::string& what) {
    // Colour through the scaler; its float path would round alpha 1 below full scale.
    scaler_.reset(sws_getCachedContext(
        scaler_.release(), planes.width, planes.height, AV_PIX_FMT_GBRPF32LE, frame.width,
        frame.height, format_.colour_planes, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler_) throw media::Error(what);
    // BT.709 into limited range, as the stream is tagged.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(scaler_.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    media::check(av_frame_make_writable(&frame), what);
    const size_t plane = static_cast<size_t>(planes.width) * static_cast<size_t>(planes.height);
    // The float planar layout is G, B, R; the scaler reads four entries, the last unused.
    const uint8_t* const source[4] = {reinterpret_cast<const uint8_t*>(planes.colour + plane),
                                      reinterpret_cast<const uint8_t*>(planes.colour + 2 * plane),
                                      reinterpret_cast<const uint8_t*>(planes.colour), nullptr};
    const int stride = planes.width * static_cast<int>(sizeof(float));
    const int strides[4] = {stride, stride, stride, 0};
    sws_scale(scaler_.get(), source, strides, 0, planes.height, frame.data, frame.linesize);

    // Alpha: the matte scaled back as the composite is, rounded to the plane's depth.
    const cv::Mat matte(planes.height, planes.width, CV_32F, const_cast<float*>(planes.alpha));
    const cv::Size size(frame.width, frame.height);
    if (matte.size() != size) {
        cv::resize(matte, scaled_matte_, size);
    } else {
        scaled_matte_ = matte;
    }
    cv::Mat alpha(size, format_.alpha_type, frame.data[3], static_cast<size_t>(frame.linesize[3]));
    matte_to_alpha(scaled_matte_, alpha, format_.alpha_max);
    black_under_clear_alpha(frame);
}

namespace {

// Neutral chroma in each sample whose pixels all have alpha 0.
template <typename T>
void clear_shared_chroma(const cv::Mat& clear, int wide, int high, T neutral, AVFrame& frame) {
    const int cw = AV_CEIL_RSHIFT(frame.width, wide), ch = AV_CEIL_RSHIFT(frame.height, high);
    for (int cy = 0; cy < ch; ++cy) {
        const int y0 = cy << high, y1 = std::min(y0 + (1 << high), frame.height);
        T* u = reinterpret_cast<T*>(frame.data[1] + static_cast<ptrdiff_t>(cy) * frame.linesize[1]);
        T* v = reinterpret_cast<T*>(frame.data[2] + static_cast<ptrdiff_t>(cy) * frame.linesize[2]);
        for (int cx = 0; cx < cw; ++cx) {
            const int x0 = cx << wide, x1 = std::min(x0 + (1 << wide), frame.width);
            bool all = true;
            for (int y = y0; y < y1 && all; ++y)
                for (int x = x0; x < x1 && all; ++x) all = clear.at<uchar>(y, x) != 0;
            if (all) u[cx] = v[cx] = neutral;
        }
    }
}

}  // namespace

// Black where alpha is 0, so a player that ignores alpha shows no old background there; a
// colour sample shared with pixels that show (4:2:0) keeps their colour.
void FrameConverter::black_under_clear_alpha(AVFrame& frame) {
    const cv::Size size(frame.width, frame.height);
    const int depth = format_.alpha_type;
    const bool ten_bits = depth == CV_16U;
    const double shift = ten_bits ? 4.0 : 1.0;  // limited-range black: 16 and 128, or 64 and 512
    const cv::Mat alpha(size, depth, frame.data[3], static_cast<size_t>(frame.linesize[3]));
    cv::compare(alpha, 0, clear_, cv::CMP_EQ);
    cv::Mat luma(size, depth, frame.data[0], static_cast<size_t>(frame.linesize[0]));
    luma.setTo(16.0 * shift, clear_);
    const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(format_.colour_planes);
    const int wide = pixels->log2_chroma_w, high = pixels->log2_chroma_h;
    if (wide == 0 && high == 0) {
        for (int plane = 1; plane <= 2; ++plane) {
            cv::Mat chroma(size, depth, frame.data[plane],
                           static_cast<size_t>(frame.linesize[plane]));
            chroma.setTo(128.0 * shift, clear_);
        }
    } else if (ten_bits) {
        clear_shared_chroma<uint16_t>(clear_, wide, high, 512, frame);
    } else {
        clear_shared_chroma<uint8_t>(clear_, wide, high, 128, frame);
    }
}

}  // namespace inference_onnx_static::alpha
