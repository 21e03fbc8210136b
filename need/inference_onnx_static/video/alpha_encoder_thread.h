#pragma once
// The hand-off between the job's thread and the two encoders: each file on a thread of its own,
// reading the model's planes where the step left them, for as long as video/frame_pipeline.h
// lends them. Every call of EncoderThread from AlphaVideos' calling thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "common/background_task.h"
#include "common/pending_output.h"
#include "media/alpha_convert.h"
#include "media/alpha_muxer.h"
#include "models/model_one.h"

namespace inference_onnx_static::alpha {

// The step's foreground and matte as the encoders read them, without a copy.
Planes planes_of(const StepResult& result);

// One transparent file written under its hidden name on its own thread: frames converted,
// encoded and muxed there, a failure kept until commit().
class EncoderThread {
  public:
    EncoderThread(const ClipFormat& format, const std::string& source_path,
                  const SourceFacts& facts, const std::string& final_path, cv::Size size,
                  int threads, ExistingFile existing = ExistingFile::replace);

    // Hands the frame to the thread once it is done with the previous one; the planes must
    // stay until then.
    void start_frame(const Planes& planes);
    // Waits until the thread is idle; never throws (the work keeps its failure for commit()).
    void wait_idle() noexcept;
    // Hands the end of the frames to the thread: the file is finished there.
    void start_finish();
    // Waits until the thread has finished the file (or failed).
    void wait();
    // Waits for the thread; renames a complete file into place, else gives its error.
    std::exception_ptr commit();
    // Waits for the thread; the error that keeps the file from being complete, if any.
    std::exception_ptr failure();
    // Milliseconds the thread spent per frame; waits until it is idle.
    double ms_per_frame();
    const std::string& final_path() const { return file_.final_path(); }
    // The source's sound packets left out as damaged; after commit().
    int damaged_sound_packets() const { return muxer_.damaged_sound_packets(); }

  private:
    // On the thread; a failure is kept and later frames are skipped.
    void encode(const Planes& planes);
    void finish();
    // A picture no encoder thread still holds: a frame-threaded encoder keeps each picture it
    // was sent until that frame is coded, and making one writable would copy it first.
    AVFrame& free_picture();

    PendingOutput file_;  // before the output, so it is closed before a hidden name is removed
    AlphaMuxer muxer_;
    FrameConverter converter_;
    std::vector<media::Frame> pictures_;  // taken in turn; as many as the encoder holds, plus one
    int64_t frames_ = 0;
    std::chrono::steady_clock::duration busy_{};
    std::exception_ptr failure_;
    BackgroundTask task_;  // last: its thread ends before anything it touches
};

}  // namespace inference_onnx_static::alpha
