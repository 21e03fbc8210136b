#include "video/alpha_encoder_thread.h"

#include <cstring>

namespace inference_onnx_static::alpha {

Planes PlaneBuffers::copy(const StepResult& result) {
    const size_t plane = static_cast<size_t>(result.width) * static_cast<size_t>(result.height);
    // Free: the frame before the previous one read it, and starting the previous one waited.
    std::vector<float>& planes = planes_[next_];
    planes.resize(4 * plane);
    std::memcpy(planes.data(), result.fgr.data(), 3 * plane * sizeof(float));
    std::memcpy(planes.data() + 3 * plane, result.pha.data(), plane * sizeof(float));
    next_ = 1 - next_;
    return {planes.data(), result.width, result.height};
}

EncoderThread::EncoderThread(const ClipFormat& format, const std::string& source_path,
                             const SourceFacts& facts, const std::string& final_path, cv::Size size,
                             int threads)
    : file_(final_path),
      muxer_(format, source_path, facts, file_.temp_path(), final_path, size, threads),
      converter_(format),
      frame_(muxer_.make_picture()) {}

void EncoderThread::start_frame(const Planes& planes) {
    task_.start([this, planes] { encode(planes); });
}

void EncoderThread::start_finish() {
    task_.start([this] { finish(); });
}

void EncoderThread::encode(const Planes& planes) {
    if (failure_) return;
    const auto start = std::chrono::steady_clock::now();
    try {
        converter_.convert(planes, *frame_, "cannot convert a frame for " + file_.final_path());
        frame_->pts = frames_++;
        muxer_.send(frame_.get());
    } catch (...) {
        failure_ = std::current_exception();
    }
    busy_ += std::chrono::steady_clock::now() - start;
}

void EncoderThread::finish() {
    if (failure_) return;
    try {
        muxer_.finish();
    } catch (...) {
        failure_ = std::current_exception();
    }
}

void EncoderThread::wait() {
    try {
        task_.wait();
    } catch (...) {
        if (!failure_) failure_ = std::current_exception();
    }
}

std::exception_ptr EncoderThread::commit() {
    wait();
    if (failure_) return failure_;
    try {
        file_.commit();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

double EncoderThread::ms_per_frame() {
    task_.wait();
    return frames_ == 0 ? 0
                        : std::chrono::duration<double, std::milli>(busy_).count() /
                              static_cast<double>(frames_);
}

}  // namespace inference_onnx_static::alpha
