#include "video/video_job.h"

#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>

#include <iostream>
#include <optional>
#include <stdexcept>

#include "audio/source_audio.h"
#include "common/available_cores.h"
#include "common/pending_output.h"
#include "common/preview.h"
#include "models/model_one.h"
#include "render/backgrounds.h"
#include "render/result_picture.h"
#include "video/alpha_video.h"
#include "video/frame_pipeline.h"
#include "video/video_rules.h"

namespace inference_onnx_static {

namespace {

// The input video and what its header says.
struct SourceVideo {
    explicit SourceVideo(const std::string& video_path)
        // FFmpeg only: other backends would print their own errors for files they cannot take.
        : capture(video_path, cv::CAP_FFMPEG) {
        if (!capture.isOpened())
            throw std::runtime_error("cannot open the input video " + video_path);
        size = {static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH)),
                static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT))};
        frame_count = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_COUNT));
        fps = capture.get(cv::CAP_PROP_FPS);
    }

    cv::VideoCapture capture;
    cv::Size size;
    int frame_count = 0;
    double fps = 0;
};

void open_writer(cv::VideoWriter& writer, const PendingOutput& produced,
                 const SourceVideo& source) {
    writer.open(produced.temp_path(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'),
                source.fps, source.size);
    if (!writer.isOpened())
        throw std::runtime_error("cannot write the output video " + produced.final_path() +
                                 ": its folder is missing or cannot be written");
}

// Each frame composited, scaled back to the source size, previewed when asked, and written.
PipelineEnd matte_frames(RecurrentMattingModel& model, SourceVideo& source, cv::VideoWriter& writer,
                         bool show, int color, AlphaVideos* alpha) {
    const std::optional<BackgroundRgb> background = background_for(ResultKind::video, color);
    const int show_width = preview_side(source.size.width);
    const int show_height = preview_side(source.size.height);
    RenderBuffers merged;

    FrameHooks hooks;
    hooks.read = [&source](cv::Mat& frame) {
        if (!source.capture.isOpened()) return ReadOutcome::closed;
        return source.capture.read(frame) ? ReadOutcome::frame : ReadOutcome::failed;
    };
    hooks.stepped = [&source](int i, double ms) {
        std::cout << progress_text(i, source.frame_count, ms) << std::flush;
    };
    hooks.deliver = [&](const StepResult& result) {
        if (alpha != nullptr) alpha->submit(result);  // first: its encoders start at once
        const cv::Mat& merge_frame = render_model_one(result, background, source.size, merged);
        if (show) show_preview(merge_frame, show_width, show_height);
        writer.write(merge_frame);
    };
    hooks.deliver_on_caller = show;  // the preview window is serviced by this thread alone
    return run_frame_pipeline(model, hooks);
}

// One line per transparent video in place; then the first failure ends the job.
void report_alpha_videos(const AlphaOutcome& outcome) {
    for (const std::string& path : outcome.written)
        std::cout << "已生成透明视频 " << path.substr(path.find_last_of('/') + 1) << std::endl;
    if (outcome.error) std::rethrow_exception(outcome.error);
}

}  // namespace

void infer_rvm_video(const std::string& weight, const std::string& video_path,
                     const std::string& output_path_given, bool show, int color) {
    const std::string output_path = produced_video_path(output_path_given);
    std::cout << "---------- 1.开始处理... ----------" << std::endl;
    // The model runs beside the reading and writing threads; sharing every core with them
    // slows it more than the two cores it leaves them.
    RecurrentMattingModel model(weight, video_model_threads(available_cores()));
    SourceVideo source(video_path);
    // Declared before the writer so the writer has closed the file when an error removes it.
    PendingOutput produced(output_path);
    cv::VideoWriter writer;
    open_writer(writer, produced, source);

    // The alpha code also gives transparent videos, encoded beside the model.
    std::optional<AlphaVideos> alpha;
    if (color == 2)
        alpha.emplace(video_path, output_path_given, source.size,
                      alpha_encoder_threads(available_cores()));

    if (matte_frames(model, source, writer, show, color, alpha ? &*alpha : nullptr).read_failed)
        std::cout << "skip!" << std::endl;
    if (alpha) alpha->end_of_frames();  // they finish while the sound step runs

    cv::destroyAllWindows();
    source.capture.release();
    writer.release();
    produced.commit();
    std::cout << "---------- 2.压制视频... ----------" << std::endl;
    if (attach_source_audio(video_path, output_path) == SourceSound::absent)
        std::cout << "源视频没有声音, output(+audio).mp4 只有画面" << std::endl;
    if (alpha) report_alpha_videos(alpha->commit());
    std::cout << "!!! 完成 !!!" << std::endl;
}

}  // namespace inference_onnx_static
