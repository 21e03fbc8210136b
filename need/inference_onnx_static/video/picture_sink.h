#pragma once
#include <opencv2/core.hpp>

#include <array>
#include <functional>
#include <optional>

#include "common/background_task.h"
#include "render/result_picture.h"

namespace inference_onnx_static {

// Hands rendered pictures to a writing function in order, on a thread of its own when asked,
// so the next picture is rendered while this one is encoded. Two sets of buffers take turns:
// a picture's buffers are rendered into again only after it has been written.
// Threads: buffers, put and finish from one thread, the one that renders (the frame pipeline's
// delivering thread); write runs on the sink's own thread when asked, else inside put. The sink
// must outlive that thread's last put, and finish must have returned before what write uses goes.
class PictureSink {
  public:
    PictureSink(std::function<void(const cv::Mat&)> write, bool own_thread);
    PictureSink(const PictureSink&) = delete;
    PictureSink& operator=(const PictureSink&) = delete;

    // The buffers to render the next picture into; none of them is being written.
    RenderBuffers& buffers() { return buffers_[current_]; }
    // Writes picture, which lives in buffers(), after the pictures before it. An error of an
    // earlier write on the own thread is rethrown here.
    void put(const cv::Mat& picture);
    // Waits until every picture is written; rethrows the error of the last write.
    void finish();

  private:
    std::function<void(const cv::Mat&)> write_;
    std::array<RenderBuffers, 2> buffers_;
    size_t current_ = 0;
    std::optional<BackgroundTask> thread_;  // last: it ends before the buffers it writes from
};

// Scales each picture to the written size, on a thread of its own when asked, and hands it to
// a PictureSink (an encoder's thread of its own too when asked): the next picture is rendered
// while this one is scaled and the one before is encoded. A picture already at that size goes
// to the encoder as it is. Threads as for PictureSink: its calls from the rendering thread.
class ScalingSink {
  public:
    ScalingSink(std::function<void(const cv::Mat&)> write, cv::Size size, bool own_scaler,
                bool own_encoder);
    ScalingSink(const ScalingSink&) = delete;
    ScalingSink& operator=(const ScalingSink&) = delete;

    // The buffers to render the next picture into; none of them is being scaled or written.
    RenderBuffers& buffers() { return buffers_[current_]; }
    // Scales and writes picture, which lives in buffers(), after the pictures before it. An
    // error of an earlier scaling or write on the own threads is rethrown here.
    void put(const cv::Mat& picture);
    // Waits until every picture is written; rethrows the error of the last scaling or write.
    void finish();

  private:
    void scale_and_write(const cv::Mat& picture);

    cv::Size size_;
    PictureSink encoder_;
    std::array<RenderBuffers, 2> buffers_;
    size_t current_ = 0;
    bool last_unscaled_ = false;
    std::optional<BackgroundTask> scaler_;  // last: it ends before what it scales and writes to
};

}  // namespace inference_onnx_static
