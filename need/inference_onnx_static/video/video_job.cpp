#include "video/video_job.h"

#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>

#include <iostream>
#include <optional>
#include <stdexcept>

#include "common/console_texts.h"
#include "common/file_checks.h"
#include "common/pending_output.h"
#include "common/preview.h"
#include "common/thread_plan.h"
#include "media/source_audio.h"
#include "media/written_video.h"
#include "models/model_one.h"
#include "render/backgrounds.h"
#include "render/checked_result.h"
#include "render/result_picture.h"
#include "video/alpha_video.h"
#include "video/frame_pipeline.h"
#include "video/frame_sequence.h"
#include "video/output_names.h"
#include "video/picture_sink.h"

namespace inference_onnx_static {

namespace {

// The input video and what its header says.
struct SourceVideo {
    explicit SourceVideo(const std::string& video_path) {
        // A pipe or a device would block the capture forever, or never end.
        require_regular_file_or_missing(video_path, "the input video");
        // FFmpeg only: other backends would print their own errors for files they cannot take.
        capture.open(ffmpeg_file_path(video_path), cv::CAP_FFMPEG);
        if (!capture.isOpened())
            throw std::runtime_error("cannot open the input video " + video_path);
        size = {static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH)),
                static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT))};
        frame_count = reported_frame_count(capture.get(cv::CAP_PROP_FRAME_COUNT));
        fps = capture.get(cv::CAP_PROP_FPS);
    }

    cv::VideoCapture capture;
    cv::Size size;
    int frame_count = 0;
    double fps = 0;
};

void open_writer(cv::VideoWriter& writer, const PendingOutput& produced,
                 const SourceVideo& source) {
    writer.open(ffmpeg_file_path(produced.temp_path()), cv::CAP_FFMPEG,
                cv::VideoWriter::fourcc('m', 'p', '4', 'v'), source.fps, source.size);
    if (!writer.isOpened()) {
        const std::string& path = produced.final_path();
        throw std::runtime_error("cannot write the output video " + path + ": " +
                                 write_failure_cause(path.substr(0, path.find_last_of('/') + 1),
                                                     "its folder is missing or cannot be written"));
    }
}

// Each frame composited, scaled back to the source size, previewed when asked, and written;
// written counts the frames given to the writer. With alpha, each step also goes to the
// transparent videos.
PipelineEnd matte_frames(RecurrentMattingModel& model, const std::string& weight,
                         SourceVideo& source, cv::VideoWriter& writer, bool show, int color,
                         const ThreadPlan& plan, AlphaVideos* alpha, int& written) {
    const std::optional<BackgroundRgb> background = background_for(ResultKind::video, color);
    const int show_width = preview_side(source.size.width);
    const int show_height = preview_side(source.size.height);
    PictureSink encoder([&writer](const cv::Mat& picture) { writer.write(picture); },
                        plan.separate_encoder);

    FrameHooks hooks;
    // A frame that cannot be decoded must not end the video while the source has more.
    FrameSequence frames([&source](cv::Mat& frame) { return source.capture.read(frame); },
                         source.frame_count);
    hooks.read = [&source, &frames](cv::Mat& frame) {
        if (!source.capture.isOpened()) return ReadOutcome::closed;
        return frames.next(frame);
    };
    hooks.stepped = [&source](int i, double ms) {
        std::cout << progress_text(i, source.frame_count, ms) << std::flush;
    };
    hooks.deliver = [&](const StepResult& result) {
        // The composite's pass checks every value, before the transparent videos take them too.
        const cv::Mat& merge_frame =
            render_checked_model_one(result, background, source.size, encoder.buffers(), weight);
        if (alpha != nullptr) alpha->submit(result);
        if (show) show_preview(merge_frame, show_width, show_height);
        encoder.put(merge_frame);
        ++written;
    };
    // The encoders read each result on their threads: they are done with it before it goes.
    if (alpha != nullptr) hooks.release = [alpha] { alpha->release_results(); };
    hooks.deliver_on_caller = show;  // the preview window is serviced by this thread alone
    hooks.opencv_threads = plan.opencv_threads;
    hooks.helpers_behind_model = plan.helpers_behind_model;
    if (reopens_when_bound(plan))
        hooks.model_bound = [&model, &plan] { model.reopen(bound_model_session_threads(plan)); };
    const PipelineEnd end = run_frame_pipeline(model, hooks);
    encoder.finish();
    return end;
}

// One line per transparent video in place; then the first failure ends the job.
void report_alpha_videos(const AlphaOutcome& outcome) {
    for (const std::string& path : outcome.written)
        std::cout << alpha_video_line(path.substr(path.find_last_of('/') + 1)) << std::endl;
    if (outcome.error) std::rethrow_exception(outcome.error);
}

}  // namespace

void infer_rvm_video(const std::string& weight, const std::string& video_path,
                     const std::string& output_path_given, bool show, int color) {
    const std::string output_path = produced_video_path(output_path_given);
    std::cout << kVideoStartLine << std::endl;
    // The model runs beside the reading and writing threads, on the cores the plan gives it.
    const ThreadPlan plan = thread_plan_here(JobKind::video);
    RecurrentMattingModel model(weight, model_session_threads(plan));
    SourceVideo source(video_path);
    // Refused before any file is opened rather than failing in the middle.
    if (color == 2)
        if (const std::string refusal = alpha_size_refusal(source.size); !refusal.empty())
            throw std::runtime_error(refusal);
    // Declared before the writer so the writer has closed the file when an error removes it.
    PendingOutput produced(output_path);
    cv::VideoWriter writer;
    open_writer(writer, produced, source);

    // The alpha code also gives transparent videos, encoded beside the model.
    std::optional<AlphaVideos> alpha;
    if (color == 2)
        alpha.emplace(video_path, output_path_given, source.size, plan.alpha_encoder_threads);

    int written = 0;
    const PipelineEnd end = matte_frames(model, weight, source, writer, show, color, plan,
                                         alpha ? &*alpha : nullptr, written);
    if (end.read_failed) std::cout << kVideoEndOfFramesLine << std::endl;
    if (end.unreadable > 0) std::cout << unreadable_frames_line(end.unreadable) << std::endl;
    if (alpha) alpha->end_of_frames();  // they finish while the sound step runs

    cv::destroyAllWindows();
    source.capture.release();
    writer.release();
    if (end.frames == 0) throw std::runtime_error("no frame of " + video_path + " could be read");
    verify_written_video(produced.temp_path(), produced.final_path(), written);
    std::cout << kVideoSoundLine << std::endl;
    // Built from this job's own video before either is renamed, so the pair always matches.
    PendingOutput with_sound(audio_result_path(output_path));
    SourceSound sound = SourceSound::absent;
    try {
        sound = write_source_audio(video_path, produced.temp_path(), with_sound.temp_path(),
                                   with_sound.final_path());
        verify_written_video(with_sound.temp_path(), with_sound.final_path(), written);
    } catch (...) {
        produced.commit();  // the pictures are whole; only the copy with sound failed
        throw;
    }
    produced.commit();
    with_sound.commit();
    if (sound == SourceSound::absent) std::cout << kVideoWithoutSoundLine << std::endl;
    if (alpha) report_alpha_videos(alpha->commit());
    std::cout << kVideoDoneLine << std::endl;
}

}  // namespace inference_onnx_static
