/*
 * Runs one output file's work as background tasks: one for each frame, then one that finishes the
 * file, after which commit() renames it. The first exception stays in failure_; from then on
 * frames and the finish are skipped, and commit() returns it instead of renaming. failure_,
 * frames_ and busy_ have no lock of their own: the calling thread reads them only after waiting
 * for the task.
 */
#include "video/alpha_encoder_thread.h"

namespace inference_onnx_static::alpha {

Planes planes_of(const StepResult& result) {
    return {result.fgr.data(), result.pha.data(), result.width, result.height};
}

EncoderThread::EncoderThread(const ClipFormat& format, const std::string& source_path,
                             const SourceFacts& facts, const std::string& final_path, cv::Size size,
                             int threads, ExistingFile existing)
    : file_(final_path, existing),
      muxer_(format, source_path, facts, file_.temp_path(), final_path, size, threads),
      converter_(format) {
    pictures_.push_back(muxer_.make_picture());
}

AVFrame& EncoderThread::free_picture() {
    // A picture is writable once nothing else holds a reference to its buffers. The pool grows
    // only when the encoder still holds every picture in it.
    for (const media::Frame& picture : pictures_)
        if (av_frame_is_writable(picture.get())) return *picture;
    pictures_.push_back(muxer_.make_picture());
    return *pictures_.back();
}

void EncoderThread::start_frame(const Planes& planes) {
    // planes is captured by value, but that copies only its pointers and sizes; the pixels stay in
    // the step's result.
    task_.start([this, planes] { encode(planes); });
}

void EncoderThread::wait_idle() noexcept {
    try {
        task_.wait();
    } catch (...) {
        if (!failure_) failure_ = std::current_exception();
    }
}

void EncoderThread::start_finish() {
    task_.start([this] { finish(); });
}

void EncoderThread::encode(const Planes& planes) {
    if (failure_) return;
    const auto start = std::chrono::steady_clock::now();
    try {
        AVFrame& picture = free_picture();
        converter_.convert(planes, picture, "cannot convert a frame for " + file_.final_path());
        // Timestamps run 0, 1, 2 in frames. The count moves after the conversion, so a frame that
        // fails to convert takes no number.
        picture.pts = frames_++;
        muxer_.send(&picture);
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

std::exception_ptr EncoderThread::failure() {
    wait();
    return failure_;
}

double EncoderThread::ms_per_frame() {
    // Time spent in finish() is not counted: 3 s of encode() over 120 frames gives 25 ms. With no
    // frames the answer is 0, not a division by zero.
    task_.wait();
    return frames_ == 0 ? 0
                        : std::chrono::duration<double, std::milli>(busy_).count() /
                              static_cast<double>(frames_);
}

}  // namespace inference_onnx_static::alpha
