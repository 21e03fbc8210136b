#include "video/video_job.h"

#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "common/console_texts.h"
#include "common/file_checks.h"
#include "common/opencv_threads.h"
#include "common/pending_output.h"
#include "common/preview.h"
#include "common/thread_plan.h"
#include "media/display_matrix.h"
#include "media/media_handles.h"
#include "media/mp4v_file.h"
#include "media/source_audio.h"
#include "media/stream_census.h"
#include "media/written_video.h"
#include "media/zero_pages.h"
#include "models/model_one.h"
#include "render/backgrounds.h"
#include "render/checked_result.h"
#include "render/result_picture.h"
#include "video/alpha_video.h"
#include "video/display_orientation.h"
#include "video/frame_pipeline.h"
#include "video/output_names.h"
#include "video/picture_sink.h"
#include "video/placed_source.h"
#include "video/planned_hooks.h"
#include "video/segment_store.h"
#include "video/segment_video.h"
#include "video/source_video.h"

namespace inference_onnx_static {

namespace {

void open_writer(Mp4vFile& writer, const PendingOutput& produced, const SourceVideo& source,
                 int threads) {
    if (writer.open(produced.temp_path(), source.fps, source.size, threads)) return;
    const std::string& path = produced.final_path();
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    const bool usable = ::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
    throw std::runtime_error(
        "cannot write the output video " + path + ": " +
        write_failure_cause(folder, writer_refusal_cause(usable, source.size)));
}

// A failed write of the encoder's own, said as for OpenCV's writer once the disk is full: the
// result's name and the cause, not the hidden part's.
[[noreturn]] void rethrow_write_failure(const PendingOutput& produced) {
    try {
        throw;
    } catch (const media::Error& e) {
        const std::string& path = produced.final_path();
        const std::string cause =
            write_failure_cause(path.substr(0, path.find_last_of('/') + 1), e.what());
        if (cause != e.what()) throw media::Error("cannot write " + path + ": " + cause);
        throw;
    }
}

// Each frame composited, scaled back to the source size, previewed when asked, and written;
// written counts the frames given to the writer. With alpha, each step also goes to the
// transparent videos.
PipelineEnd matte_frames(RecurrentMattingModel& model, const std::string& weight,
                         const std::string& video_path, SourceVideo& source, Mp4vFile& writer,
                         const PendingOutput& produced, bool show, JobBackground choice,
                         const ThreadPlan& plan, AlphaVideos* alpha, int& written) {
    const std::optional<BackgroundRgb> background = background_for(ResultKind::video, choice);
    const int show_width = preview_side(source.size.width);
    const int show_height = preview_side(source.size.height);
    // The preview shows the scaled picture, so with it the scaling stays on the delivering thread.
    ScalingSink encoder(
        [&writer, &produced](const cv::Mat& picture) {
            try {
                writer.write(picture);
            } catch (const media::Error&) {
                rethrow_write_failure(produced);
            }
        },
        source.size, plan.separate_scaler && !show, plan.separate_encoder);

    FrameHooks hooks = planned_frame_hooks(plan, model);
    // Each picture is written where its time falls, so that it stays with its sound.
    PlacedSource placed(source, video_path);
    hooks.read = [&source, &placed](cv::Mat& frame) {
        if (!source.capture.isOpened()) return ReadOutcome::closed;
        return placed.next(frame);
    };
    hooks.stepped = [&source](int i, double ms) {
        std::cout << progress_text(i, source.frame_count, ms) << std::flush;
    };
    hooks.deliver = [&](const StepResult& result) {
        // The composite's pass checks every value, before the transparent videos take them too.
        const cv::Mat& merge_frame =
            show ? render_checked_model_one(result, background, source.size, encoder.buffers(),
                                            weight)
                 : checked_model_one_picture(result, background, encoder.buffers(), weight);
        if (alpha != nullptr) alpha->submit(result);
        if (show) show_preview(merge_frame, show_width, show_height);
        encoder.put(merge_frame);
        ++written;
    };
    // The encoders read each result on their threads: they are done with it before it goes.
    if (alpha != nullptr) hooks.release = [alpha] { alpha->release_results(); };
    hooks.deliver_on_caller = show;  // the preview window is serviced by this thread alone
    const PipelineEnd end = run_frame_pipeline(model, hooks);
    encoder.finish();
    return end;
}

// A final name of the set this job could not write is emptied, so the names are one job's.
void drop_earlier(const std::string& final_path) {
    std::remove(final_path.c_str());
}

void report_damaged_sound(int packets) {
    if (packets > 0) std::cout << damaged_sound_line(packets) << std::endl;
}

// One line per transparent video in place and one for the sound packets any file left out;
// then the first failure ends the job.
void report_alpha_videos(const AlphaOutcome& outcome, int damaged_sound) {
    for (const std::string& path : outcome.written)
        std::cout << alpha_video_line(path.substr(path.find_last_of('/') + 1)) << std::endl;
    report_damaged_sound(std::max(damaged_sound, outcome.damaged_sound_packets));
    if (outcome.error) std::rethrow_exception(outcome.error);
}

}  // namespace

void infer_rvm_video(const std::string& weight, const std::string& video_path,
                     const std::string& output_path, bool show, int color) {
    infer_rvm_video(weight, video_path, output_path, show, job_background(color));
}

void infer_rvm_video(const std::string& weight, const std::string& video_path,
                     const std::string& output_path_given, bool show, JobBackground background) {
    const bool transparent = background == JobBackground::alpha;
    const std::string output_path = produced_video_path(output_path_given);
    std::cout << kVideoStartLine << std::endl;
    // The model runs beside the reading and writing threads, on the cores the plan gives it.
    const ThreadPlan plan = thread_plan_here(JobKind::video);
    // Before any thread of the job starts, and restored after they have all ended.
    const OpenCvThreads opencv_pool(plan.opencv_threads);
    RecurrentMattingModel model(weight, model_session_threads(plan));
    SourceVideo source(video_path, plan.decoder_threads);
    // Refused before any file is opened rather than failing in the middle.
    if (transparent)
        if (const std::string refusal = alpha_size_refusal(source.size); !refusal.empty())
            throw std::runtime_error(refusal);
    // Declared before the writer so the writer has closed the file when an error removes it.
    PendingOutput produced(output_path);
    Mp4vFile writer;
    // Long videos on many cores: segments side by side, joined into the same files.
    const SegmentShape shape = worker_segment_shape(source, show, transparent);
    std::optional<SegmentedVideo> segmented;
    if (shape.segments > 1) {
        segmented.emplace(weight, video_path, background, source, shape, output_path, true);
        if (segmented->kept_frames() > 0)
            std::cout << resumed_line(segmented->resumed_from(), segmented->kept_frames())
                      << std::endl;
    } else {
        remove_resume_set(output_path);  // an earlier split's, which this job will not reuse
        open_writer(writer, produced, source, plan.mp4v_encoder_threads);
    }

    // The alpha code also gives transparent videos, encoded beside the model.
    std::optional<AlphaVideos> alpha;
    if (transparent && !segmented) {
        // No other thread of the job runs yet: the encoders may give their untouched pages back.
        const media::OpeningAlone alone;
        alpha.emplace(video_path, output_path_given, source.size, plan.alpha_encoder_threads);
    }

    int written = 0;
    PipelineEnd end;
    if (segmented) {
        const SegmentedFrames frames =
            segmented->run(model, produced.temp_path(), [&source](int64_t i, double ms) {
                std::cout << progress_text(static_cast<int>(i), source.frame_count, ms)
                          << std::flush;
            });
        end.frames = frames.frames;
        end.read_failed = frames.read_failed;
        end.unreadable = frames.unreadable;
        written = frames.written;
    } else {
        end = matte_frames(model, weight, video_path, source, writer, produced, show, background,
                           plan, alpha ? &*alpha : nullptr, written);
    }
    if (end.read_failed) std::cout << kVideoEndOfFramesLine << std::endl;
    if (end.unreadable > 0) std::cout << unreadable_frames_line(end.unreadable) << std::endl;
    if (alpha) alpha->end_of_frames();  // they finish while the sound step runs

    cv::destroyAllWindows();
    source.capture.release();
    try {
        writer.release();
    } catch (const media::Error&) {
        rethrow_write_failure(produced);
    }
    if (end.frames == 0) throw std::runtime_error("no frame of " + video_path + " could be read");
    verify_written_video(produced.temp_path(), produced.final_path(), written);
    std::cout << kVideoSoundLine << std::endl;
    // Built from this job's own video before either is renamed, so the pair always matches.
    PendingOutput with_sound(audio_result_path(output_path));
    SourceSound sound = SourceSound::absent;
    int damaged_sound = 0;
    try {
        sound = write_source_audio(video_path, produced.temp_path(), with_sound.temp_path(),
                                   with_sound.final_path(), &damaged_sound);
        verify_written_video(with_sound.temp_path(), with_sound.final_path(), written);
    } catch (...) {
        // The pictures are whole; only the copy with sound failed. The set is this job's alone.
        if (alpha) alpha->wait_for_files();
        const FolderLock set(output_path_given);
        produced.commit();
        drop_earlier(with_sound.final_path());
        if (transparent) {
            drop_earlier(alpha_mov_path(output_path_given));
            drop_earlier(alpha_webm_path(output_path_given));
        }
        throw;
    }
    // The whole set is renamed at once under the folder's lock: another job's set never mixes in.
    if (alpha) alpha->wait_for_files();
    std::optional<AlphaOutcome> alpha_outcome;
    {
        const FolderLock set(output_path_given);
        produced.commit();
        with_sound.commit();
        if (alpha) alpha_outcome = alpha->commit();
        if (segmented && segmented->transparent()) alpha_outcome = segmented->commit_alpha();
        if (alpha_outcome) {
            for (const std::string& name :
                 {alpha_mov_path(output_path_given), alpha_webm_path(output_path_given)})
                if (std::find(alpha_outcome->written.begin(), alpha_outcome->written.end(), name) ==
                    alpha_outcome->written.end())
                    drop_earlier(name);
        }
    }
    if (segmented) segmented->remove_kept();
    if (sound == SourceSound::absent) std::cout << kVideoWithoutSoundLine << std::endl;
    if (alpha_outcome)
        report_alpha_videos(*alpha_outcome, damaged_sound);
    else
        report_damaged_sound(damaged_sound);
    std::cout << kVideoDoneLine << std::endl;
}

}  // namespace inference_onnx_static
