#include "media/alpha_convert.h"

extern "C" {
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
}

}  // namespace inference_onnx_static::alpha
