#pragma once
// The hand-off between the job's thread and the two encoders: each file on a thread of its own,
// the model's frames copied into two buffers used in turn.
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "common/background_task.h"
#include "common/pending_output.h"
#include "models/model_one.h"
#include "video/alpha_convert.h"
#include "video/alpha_muxer.h"

namespace inference_onnx_static::alpha {

// The two copies of the model's planes: one is read by the encoders while the next is filled.
class PlaneBuffers {
  public:
    // Copies the step's foreground and matte into the buffer the frame before the previous one
    // used; its encoders are done with it once the previous frame has been started.
    Planes copy(const StepResult& result);

  private:
    std::array<std::vector<float>, 2> planes_;  // R, G, B and alpha planes of the model's frame
    size_t next_ = 0;
};

// One transparent file written under its hidden name on its own thread: frames converted,
// encoded and muxed there, a failure kept until commit().
class EncoderThread {
  public:
    EncoderThread(const ClipFormat& format, const std::string& source_path,
                  const SourceFacts& facts, const std::string& final_path, cv::Size size,
                  int threads);

    // Hands the frame to the thread once it is done with the previous one; the planes must
    // stay until then.
    void start_frame(const Planes& planes);
    // Hands the end of the frames to the thread: the file is finished there.
    void start_finish();
    // Waits until the thread has finished the file (or failed).
    void wait();
    // Waits for the thread; renames a complete file into place, else gives its error.
    std::exception_ptr commit();
    // Milliseconds the thread spent per frame; waits until it is idle.
    double ms_per_frame();
    const std::string& final_path() const { return file_.final_path(); }
    // The source's sound packets left out as damaged; after commit().
    int damaged_sound_packets() const { return muxer_.damaged_sound_packets(); }

  private:
    // On the thread; a failure is kept and later frames are skipped.
    void encode(const Planes& planes);
    void finish();

    PendingOutput file_;  // before the output, so it is closed before a hidden name is removed
    AlphaMuxer muxer_;
    FrameConverter converter_;
    media::Frame frame_;
    int64_t frames_ = 0;
    std::chrono::steady_clock::duration busy_{};
    std::exception_ptr failure_;
    BackgroundTask task_;  // last: its thread ends before anything it touches
};

}  // namespace inference_onnx_static::alpha
