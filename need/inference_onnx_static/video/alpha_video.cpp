/*
 * Writes a video job's two transparent files side by side, one EncoderThread for each entry of
 * kClipFormats. The constructor opens them, submit() lends every step's planes to both,
 * end_of_frames() starts the finishing and commit() renames what is complete. A failure in one
 * file does not stop the other; errors are gathered and handed out by first_error() or commit().
 */
#include "video/alpha_video.h"

#include <algorithm>

#include "common/thread_plan.h"
#include "media/alpha_formats.h"

namespace inference_onnx_static {

std::string alpha_mov_path(const std::string& output_path) {
    return output_path + "/" + alpha::kMov.name;
}

std::string alpha_webm_path(const std::string& output_path) {
    return output_path + "/" + alpha::kWebm.name;
}

// A rate counts as known only when both parts are positive: an average of 30000/1001 is returned
// unrounded, while 0/0 falls through to the guess.
FrameRate exact_frame_rate(FrameRate average, FrameRate guessed) {
    if (average.num > 0 && average.den > 0) return average;
    if (guessed.num > 0 && guessed.den > 0) return guessed;
    return {0, 1};
}

std::string alpha_size_refusal(cv::Size size) {
    // The limit is on the area, so 2880 x 5120 passes and 6144 x 3456 (21,233,664 over 14,745,600)
    // is refused. Widening before the multiplication keeps a huge size from overflowing int.
    if (static_cast<long long>(size.width) * size.height <= kAlphaMaxPixels) return {};
    return "the transparent videos take at most 5120 x 2880 pixels (or as many in another shape); "
           "the input video is " +
           std::to_string(size.width) + " x " + std::to_string(size.height);
}

int alpha_encoder_threads(int available_cores) {
    return thread_plan(available_cores, JobKind::video).alpha_encoder_threads;
}

AlphaVideos::AlphaVideos(const std::string& source_path, const std::string& output_path,
                         cv::Size size, int encoder_threads)
    : AlphaVideos(source_path, {alpha_mov_path(output_path), alpha_webm_path(output_path)}, size,
                  encoder_threads) {}

AlphaVideos::AlphaVideos(const std::string& source_path,
                         const std::vector<std::string>& final_paths, cv::Size size,
                         int encoder_threads, ExistingFile existing) {
    // A file that cannot be started is left out and reported by commit(), after the others.
    try {
        const alpha::SourceFacts facts = alpha::read_source(source_path);
        for (size_t i = 0; i < alpha::kClipFormats.size(); ++i) {
            // The inner try covers one file, so the loop goes on to the next. at() throws for a
            // missing path, which makes a short final_paths a setup error too.
            try {
                clips_.push_back(std::make_unique<alpha::EncoderThread>(
                    *alpha::kClipFormats[i], source_path, facts, final_paths.at(i), size,
                    encoder_threads, existing));
            } catch (...) {
                if (!setup_error_) setup_error_ = std::current_exception();
            }
        }
    } catch (...) {
        // Reaching here from read_source leaves clips_ empty: the later calls then loop over
        // nothing, and commit() reports this error with no file written.
        setup_error_ = std::current_exception();
    }
}

AlphaVideos::~AlphaVideos() = default;

void AlphaVideos::submit(const StepResult& result) {
    const alpha::Planes planes = alpha::planes_of(result);
    // Both encoders read the same planes. Each start_frame waits for its own file's previous
    // frame, so the slower encoder sets the pace.
    for (const auto& clip : clips_) clip->start_frame(planes);
}

void AlphaVideos::release_results() noexcept {
    for (const auto& clip : clips_) clip->wait_idle();
}

void AlphaVideos::end_of_frames() {
    for (const auto& clip : clips_) clip->start_finish();
}

std::vector<double> AlphaVideos::encoder_ms_per_frame() {
    std::vector<double> ms;
    for (const auto& clip : clips_) ms.push_back(clip->ms_per_frame());
    return ms;
}

void AlphaVideos::wait_for_files() {
    for (const auto& clip : clips_) clip->wait();
}

std::exception_ptr AlphaVideos::first_error() {
    if (setup_error_) return setup_error_;
    for (const auto& clip : clips_)
        if (std::exception_ptr error = clip->failure()) return error;
    return nullptr;
}

AlphaOutcome AlphaVideos::commit() {
    AlphaOutcome outcome;
    // The error reported is the setup error if there is one, else the first in clip order. written
    // may still name the other file, so callers have to look at both fields.
    outcome.error = setup_error_;
    for (const auto& clip : clips_) {
        std::exception_ptr error = clip->commit();
        // Both files take their sound from the same source, so the counts are not added: 3 and 5
        // give 5.
        outcome.damaged_sound_packets =
            std::max(outcome.damaged_sound_packets, clip->damaged_sound_packets());
        if (!error)
            outcome.written.push_back(clip->final_path());
        else if (!outcome.error)
            outcome.error = error;
    }
    return outcome;
}

}  // namespace inference_onnx_static
