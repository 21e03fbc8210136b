#include "video/picture_sink.h"

#include <opencv2/imgproc.hpp>

#include <utility>

namespace inference_onnx_static {

PictureSink::PictureSink(std::function<void(const cv::Mat&)> write, bool own_thread)
    : write_(std::move(write)) {
    if (own_thread) thread_.emplace();
}

void PictureSink::put(const cv::Mat& picture) {
    if (thread_)
        thread_->start([this, picture] { write_(picture); });  // waits for the write before
    else
        write_(picture);
    current_ = 1 - current_;
}

void PictureSink::finish() {
    if (thread_) thread_->wait();
}

ScalingSink::ScalingSink(std::function<void(const cv::Mat&)> write, cv::Size size, bool own_scaler,
                         bool own_encoder)
    : size_(size), encoder_(std::move(write), own_encoder) {
    if (own_scaler) scaler_.emplace();
}

void ScalingSink::scale_and_write(const cv::Mat& picture) {
    cv::Mat& scaled = encoder_.buffers().resized;
    cv::resize(picture, scaled, size_);
    encoder_.put(scaled);
}

void ScalingSink::put(const cv::Mat& picture) {
    const bool unscaled = picture.size() == size_;
    if (unscaled) {
        // The encoder's next put waits for this write, before these buffers are rendered again.
        if (scaler_) scaler_->wait();
        encoder_.put(picture);
    } else {
        // A picture written from these buffers must be done before they are rendered again.
        if (last_unscaled_) encoder_.finish();
        if (scaler_)
            scaler_->start([this, picture] { scale_and_write(picture); });
        else
            scale_and_write(picture);
    }
    last_unscaled_ = unscaled;
    current_ = 1 - current_;
}

void ScalingSink::finish() {
    if (scaler_) scaler_->wait();
    encoder_.finish();
}

}  // namespace inference_onnx_static
