#pragma once
#include <opencv2/core.hpp>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "models/model_one.h"
#include "video/alpha_encoder_thread.h"

namespace inference_onnx_static {

// "<output_path>/output(alpha).mov" and "<output_path>/output(alpha).webm", joined as text.
std::string alpha_mov_path(const std::string& output_path);
std::string alpha_webm_path(const std::string& output_path);

// A frame rate as the container keeps it, numerator over denominator.
struct FrameRate {
    int num = 0;
    int den = 1;
};
// The rate the transparent videos are timed with: the stream's average rate as the exact
// fraction it is stored as, else the demuxer's guess; none (0/1) when neither is known.
FrameRate exact_frame_rate(FrameRate average, FrameRate guessed);

// The largest picture the transparent videos take: above it ProRes 4444's encoder can run out of
// room for a detailed frame in the middle of a job (6144 x 3456 of noise, 7680 x 4320 of a test
// card did; 5120 x 2880 of noise did not).
inline constexpr long long kAlphaMaxPixels = 5120LL * 2880;
// Empty where the transparent videos can be written at a source's size, else the one line that
// refuses the job before its first frame.
std::string alpha_size_refusal(cv::Size size);

// Threads for each of the two encoders, beside a model that keeps most cores busy.
int alpha_encoder_threads(int available_cores);

// What writing the transparent videos gave: the names finished, in order, and the first error.
struct AlphaOutcome {
    std::vector<std::string> written;  // final paths renamed into place
    std::exception_ptr error;
    int damaged_sound_packets = 0;  // the most either file left out
};

// The transparent videos of a video job: each frame's foreground as colour and its matte as
// straight alpha, at the source's size and exact rate, with the source's sound, in ProRes 4444
// (.mov, sound as PCM) and VP9 (.webm, sound as Opus). Each file is encoded on a thread of its
// own; both are written under hidden names and renamed into place by commit().
// Threads: every call from one thread at a time, never two at once: submit from the delivering
// thread, release_results from the frame pipeline's calling thread once its deliveries are over
// (its release hook), the rest from the job's thread after the pipeline. How long a submitted
// result must last is the frame pipeline's loan (video/frame_pipeline.h).
class AlphaVideos {
  public:
    // Reads the source's rate, start and sound, and opens both outputs under hidden names.
    AlphaVideos(const std::string& source_path, const std::string& output_path, cv::Size size,
                int encoder_threads);
    // The same under other names: final_paths holds the .mov's and the .webm's; existing says
    // whether a rename may replace a file that holds one of them by then.
    AlphaVideos(const std::string& source_path, const std::vector<std::string>& final_paths,
                cv::Size size, int encoder_threads, ExistingFile existing = ExistingFile::replace);
    ~AlphaVideos();  // an uncommitted file's hidden name is removed
    AlphaVideos(const AlphaVideos&) = delete;
    AlphaVideos& operator=(const AlphaVideos&) = delete;

    // Hands the step's foreground and matte to both encoders, which read them in place on their
    // threads until the next submit(), release_results() or end_of_frames() has returned. Waits
    // only while an encoder is still busy with the previous frame. A file that failed takes no
    // more frames; its error waits for commit().
    void submit(const StepResult& result);
    // Waits until no encoder reads a submitted result any more; never throws (a failure waits
    // for commit()). The frame pipeline's release hook.
    void release_results() noexcept;
    // No more frames: the encoders drain and the files are finished on their threads.
    void end_of_frames();
    // Waits until both files are finished or have failed, renaming nothing.
    void wait_for_files();
    // Waits for both files, renames the complete ones into place, and reports.
    AlphaOutcome commit();
    // Waits for both files; the first error that keeps one from being complete, if any, so a
    // caller may rename both or neither.
    std::exception_ptr first_error();
    // Milliseconds each file's thread spent per frame (conversion, encoding, writing), the
    // .mov first; waits until both are idle.
    std::vector<double> encoder_ms_per_frame();

  private:
    std::vector<std::unique_ptr<alpha::EncoderThread>> clips_;
    std::exception_ptr setup_error_;
};

}  // namespace inference_onnx_static
