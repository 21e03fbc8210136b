#include "video/picture_sink.h"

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

}  // namespace inference_onnx_static
