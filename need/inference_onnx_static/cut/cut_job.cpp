/*
 * Cuts the foreground out of one video or picture, lays it over the chosen background or keeps it
 * transparent, and writes the result. For a video, hooks feed frames to the recurrent model
 * through run_frame_pipeline and hand each step's result to the alpha encoders or, rendered, to a
 * sink that writes H.264. For a picture, one of two models gives the matte and the result is
 * composed in memory. Both jobs look at the shared stop flag before a result takes its final name,
 * take the output folder's lock for that last step, and report failure by throwing.
 */
#include "cut/cut_job.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/available_memory.h"
#include "common/opencv_threads.h"
#include "common/pending_output.h"
#include "common/thread_plan.h"
#include "cut/backdrop.h"
#include "cut/cut_render.h"
#include "cut/reduced_frames.h"
#include "image/alpha_writer.h"
#include "image/picture_header.h"
#include "image/picture_limits.h"
#include "image/result_file.h"
#include "media/h264_file.h"
#include "media/zero_pages.h"
#include "models/model_one.h"
#include "models/model_two.h"
#include "models/output_check.h"
#include "render/foreground_estimate.h"
#include "render/result_picture.h"
#include "video/alpha_video.h"
#include "video/frame_pipeline.h"
#include "video/picture_sink.h"
#include "video/placed_source.h"
#include "video/planned_hooks.h"
#include "video/source_video.h"

namespace inference_onnx_static::cut {

namespace {

// Model two's sides are rounded to multiples of this; a shorter side rounds to nothing.
constexpr int kModelTwoSmallestSide = 32;

void check_stop(const std::atomic<bool>& stop, int frames = 0) {
    if (stop.load()) throw Stopped(frames);
}

// Skip and refuse both map to keep: whatever was decided before the run, a file that turned up
// meanwhile is not to be replaced.
ExistingFile existing_file(const CutOptions& options) {
    return options.existing == ExistingResults::overwrite ? ExistingFile::replace
                                                          : ExistingFile::keep;
}

// Under the folder's lock, which every run takes for its renames: a set is renamed whole or not.
void refuse_taken_names(const std::vector<std::string>& final_paths, ExistingFile existing) {
    // symlink_status looks at the link itself, so even a dangling link at a final path counts as
    // taken.
    if (existing == ExistingFile::replace) return;
    for (const std::string& path : final_paths) {
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
            throw ResultExists(path);
    }
}

}  // namespace

// Built by the first cut_picture and kept for the session's later pictures, so the models are not
// set up anew for each one. Both members are constructed whichever model is chosen, with the
// thread count planned for that first picture.
struct CutSession::PictureModels {
    PictureModels(const CutOptions& options, const ThreadPlan& plan)
        : model_one(options.model_one_weights, model_session_threads(plan)),
          model_two(options.model_two_weights, model_session_threads(plan)) {}
    RecurrentMattingModel model_one;
    SingleImageModelFile model_two;
};

CutSession::CutSession(const CutOptions& options, const std::atomic<bool>& stop)
    : options_(options), stop_(stop) {}

// Defined here because the owning pointer to PictureModels needs the complete type to delete it.
CutSession::~CutSession() = default;

std::string CutSession::video_threads_text() const {
    const ThreadPlan plan = thread_plan_here(JobKind::video);
    return "model " + std::to_string(plan.model_threads) + ", encoder " +
           std::to_string(options_.background.kind == BackgroundKind::alpha
                              ? plan.alpha_encoder_threads
                              : plan.h264_encoder_threads);
}

// Opens the encoder, runs the pipeline, then finishes and renames the output. The hooks capture
// locals by reference, so those must live until run_frame_pipeline returns. An opaque result uses
// only the first of final_paths.
VideoCut CutSession::cut_video(const std::string& input,
                               const std::vector<std::string>& final_paths,
                               const ProgressFunction& progress) {
    const bool transparent = options_.background.kind == BackgroundKind::alpha;
    const ExistingFile existing = existing_file(options_);
    const ThreadPlan plan = thread_plan_here(JobKind::video);
    // Before any thread of the job starts, and restored after they have all ended.
    const OpenCvThreads opencv_pool(plan.opencv_threads);
    RecurrentMattingModel model(options_.model_one_weights, model_session_threads(plan));
    SourceVideo source(input, plan.decoder_threads);
    // Refused before any file is opened, as the window's job refuses it.
    if (transparent)
        if (const std::string refusal = alpha_size_refusal(source.size); !refusal.empty())
            throw std::runtime_error(refusal);
    // Built for transparent results too, since the read hook asks needs_frame in either case; only
    // opaque results are rendered with it.
    ModelOneRenderer renderer(options_.background, options_.video_end, source.size,
                              ResultKind::video, options_.model_one_weights);
    // Declared before the sink, whose thread writes into them and ends first.
    std::optional<H264File> video;
    // Just one of video and alpha is filled below, so testing alpha later is the same as testing
    // transparent.
    std::optional<AlphaVideos> alpha;
    if (transparent) {
        // No other thread of the job runs yet: the encoders may give their untouched pages back.
        const media::OpeningAlone alone;
        alpha.emplace(input, final_paths, source.size, plan.alpha_encoder_threads, existing);
    } else {
        video.emplace(input, final_paths.at(0), source.size, plan.h264_encoder_threads, existing);
    }
    // With a transparent background video stays empty; deliver then puts nothing in the sink, so
    // the lambda has nothing to write.
    PictureSink sink([&video](const cv::Mat& picture) { video->write(picture); },
                     plan.separate_encoder);
    ReducedFrames reduced;

    FrameHooks hooks = planned_frame_hooks(plan, model);
    // Each picture is written where its time falls, so that it stays with its sound.
    PlacedSource placed(source, input);
    // A stop request looks to the pipeline like a closed source; check_stop after the run turns it
    // into Stopped.
    hooks.read = [&](cv::Mat& frame) {
        if (stop_.load() || !source.capture.isOpened()) return ReadOutcome::closed;
        const ReadOutcome outcome = placed.next(frame);
        // Each outcome of placed.next is passed on, with an empty picture when no frame came, so
        // that what deliver takes out stays in step with what was read.
        if (renderer.needs_frame())
            reduced.after_read(outcome,
                               outcome == ReadOutcome::frame ? reduced_for_blur(frame) : cv::Mat());
        return outcome;
    };
    hooks.stepped = [&](int i, double) { progress(i, source.frame_count); };
    int written = 0;
    hooks.deliver = [&](const StepResult& result) {
        if (transparent) {
            check_model_one_output(result, options_.model_one_weights);
            alpha->submit(result);
        } else {
            // The reference keeps the temporary empty Mat alive to the end of the block.
            // next_delivery is called under the same needs_frame test that fills reduced in the
            // read hook, so it is not asked of a store that was never fed.
            const cv::Mat& none = cv::Mat();
            const cv::Mat& frame = renderer.needs_frame() ? reduced.next_delivery() : none;
            sink.put(renderer.render(result, frame, sink.buffers()));
        }
        ++written;
    };
    // The transparent videos' encoders read each result in place: it must outlive them.
    if (alpha) hooks.release = [&alpha] { alpha->release_results(); };
    const PipelineEnd end = run_frame_pipeline(model, hooks);
    // The sink ends before anything else touches video, because its thread may still be writing
    // there.
    sink.finish();
    // Tested before the frame count, so a stop ahead of the first frame is reported as Stopped and
    // not as an unreadable input, and before either commit, so a stopped run puts no result in
    // place.
    check_stop(stop_, end.frames);
    source.capture.release();
    if (end.frames == 0) throw std::runtime_error("no frame of " + input + " could be read");
    VideoCut cut;
    cut.frames = written;
    cut.filled_frames = end.unreadable;
    if (alpha) {
        // Encoder errors are collected once the frames have ended and rethrown before the lock is
        // taken, so a failed encode renames nothing.
        alpha->end_of_frames();
        // Both files or neither: a result in place is one the report names.
        if (std::exception_ptr error = alpha->first_error()) std::rethrow_exception(error);
        const FolderLock set(options_.output_dir);
        refuse_taken_names(final_paths, existing);
        const AlphaOutcome outcome = alpha->commit();
        // commit returns its error together with the files it had already put in place. If the
        // .mov was renamed and the .webm failed, the .mov is removed again while the lock is still
        // held.
        if (outcome.error) {
            for (const std::string& path : outcome.written) std::remove(path.c_str());
            std::rethrow_exception(outcome.error);
        }
        cut.dropped_sound_packets = outcome.damaged_sound_packets;
    } else {
        // Finishing the file comes before the lock, so other runs wait only for the commit.
        video->finish();
        const FolderLock set(options_.output_dir);
        video->commit();
        cut.dropped_sound_packets = video->damaged_sound_packets();
    }
    return cut;
}

void CutSession::cut_picture(const std::string& input, const std::string& final_path) {
    check_stop(stop_);
    const ThreadPlan plan = thread_plan_here(JobKind::image);
    const OpenCvThreads helpers(plan.opencv_threads);
    if (!pictures_) pictures_ = std::make_unique<PictureModels>(options_, plan);
    // The largest picture this machine's memory holds for the chosen model and result.
    const uint64_t pixel_limit = picture_pixel_limit(
        available_memory(),
        bytes_per_picture_pixel(options_.picture_model,
                                options_.background.kind == BackgroundKind::alpha));
    // The header is read first so that a picture too large for memory is refused before imread
    // allocates its pixels. A header without a size passes here and is caught by the same test on
    // the decoded frame.
    const PictureHeader header = read_picture_header_of(input);
    if (auto refusal = header.size ? picture_size_refusal(*header.size, pixel_limit) : std::nullopt)
        throw std::runtime_error(*refusal);
    const cv::Mat frame = cv::imread(input, cv::IMREAD_COLOR);
    // imread returns an empty Mat for a file it cannot decode.
    if (frame.empty()) throw std::runtime_error("not a picture that can be decoded");
    if (auto refusal = picture_size_refusal(frame.size(), pixel_limit))
        throw std::runtime_error(*refusal);

    const Background& background = options_.background;
    const bool transparent = background.kind == BackgroundKind::alpha;
    const cv::Mat reduced =
        background.kind == BackgroundKind::blur ? reduced_for_blur(frame) : cv::Mat();
    cv::Mat result;
    // Zero chooses model one; any other value goes to model two.
    if (options_.picture_model == 0) {
        const StepResult out = matte_with_model_one(frame, pictures_->model_one);
        ModelOneRenderer renderer(background, options_.video_end, frame.size(),
                                  ResultKind::model_one_picture, options_.model_one_weights);
        RenderBuffers buffers;
        // The clone gives result its own pixels, since buffers ends with this block.
        result = renderer.render(out, reduced, buffers).clone();
    } else {
        // Both size tests come before the matte is computed, so the model is not run on a picture
        // it cannot take.
        if (model_two_input_size(frame.rows, frame.cols).empty())
            throw std::runtime_error("narrower than model two's " +
                                     std::to_string(kModelTwoSmallestSide) + " pixels");
        if (auto reason = model_two_size_refusal(frame.rows, frame.cols))
            throw std::runtime_error(*reason);
        const cv::Mat model_matte = matte_with_model_two(frame, pictures_->model_two.model());
        // checkRange with its default bounds finds NaN and infinite values. It has to come before
        // the clamp below, which would turn an infinite value into a plausible 0 or 1.
        if (!cv::checkRange(model_matte))
            throw std::runtime_error("model two (" + options_.model_two_weights +
                                     "): it returned NaN or infinite values in its matte");
        const std::optional<BackgroundRgb> flat =
            flat_colour(background, ResultKind::model_two_picture);
        // A transparent result goes this way whatever flat holds; the other branch is for
        // backgrounds that need a picture behind the foreground.
        if (flat || transparent) {
            result = render_model_two(frame, model_matte, flat);
        } else {
            // Model two gives no colours of its own: the foreground's are estimated.
            cv::Mat alpha, image;
            // The foreground estimate and the composite work at the frame's size, so the matte is
            // resized to it. It is then held to 0..1: an alpha of 1.02 would weigh the background
            // by 1 - 1.02 = -0.02.
            cv::resize(model_matte, alpha, frame.size());
            cv::min(cv::max(alpha, 0.0), 1.0, alpha);
            // Bytes become floats in 0..1, so 51 becomes 0.2; composite_over_picture scales back
            // by 255.
            frame.convertTo(image, CV_32FC3, 1.0 / 255.0);
            const cv::Mat fgr = estimate_foreground(image, alpha);
            // next returns a reference into the temporary BackdropSource, which is gone at the end
            // of this statement, hence the clone. A video background gives its first frame.
            const cv::Mat behind =
                background.kind == BackgroundKind::blur
                    ? blurred_background(reduced, alpha, background.blur, frame.size())
                    : BackdropSource(background, options_.video_end, frame.size()).next().clone();
            composite_over_picture(fgr, alpha, behind, result);
        }
    }
    // Last chance to stop: past this line the picture is written.
    check_stop(stop_);
    const cv::Mat picture = transparent ? alpha_result_picture(input, result) : result;
    // Held until the function returns, so it covers the whole of write_picture, which is given the
    // policy for an existing file.
    const FolderLock set(options_.output_dir);
    write_picture(final_path, picture, existing_file(options_));
}

}  // namespace inference_onnx_static::cut
