#include "video/video_job.h"

#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>

#include <iostream>
#include <optional>
#include <stdexcept>

#include "audio/source_audio.h"
#include "common/pending_output.h"
#include "common/preview.h"
#include "common/thread_plan.h"
#include "models/model_one.h"
#include "render/backgrounds.h"
#include "render/result_picture.h"
#include "video/frame_pipeline.h"
#include "video/picture_sink.h"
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
                         bool show, int color, const ThreadPlan& plan) {
    const std::optional<BackgroundRgb> background = background_for(ResultKind::video, color);
    const int show_width = preview_side(source.size.width);
    const int show_height = preview_side(source.size.height);
    PictureSink encoder([&writer](const cv::Mat& picture) { writer.write(picture); },
                        plan.separate_encoder);

    FrameHooks hooks;
    hooks.read = [&source](cv::Mat& frame) {
        if (!source.capture.isOpened()) return ReadOutcome::closed;
        return source.capture.read(frame) ? ReadOutcome::frame : ReadOutcome::failed;
    };
    hooks.stepped = [&source](int i, double ms) {
        std::cout << progress_text(i, source.frame_count, ms) << std::flush;
    };
    hooks.deliver = [&](const StepResult& result) {
        const cv::Mat& merge_frame =
            render_model_one(result, background, source.size, encoder.buffers());
        if (show) show_preview(merge_frame, show_width, show_height);
        encoder.put(merge_frame);
    };
    hooks.deliver_on_caller = show;  // the preview window is serviced by this thread alone
    hooks.opencv_threads = plan.opencv_threads;
    hooks.helpers_behind_model = plan.helpers_behind_model;
    const PipelineEnd end = run_frame_pipeline(model, hooks);
    encoder.finish();
    return end;
}

}  // namespace

void infer_rvm_video(const std::string& weight, const std::string& video_path,
                     const std::string& output_path_given, bool show, int color) {
    const std::string output_path = produced_video_path(output_path_given);
    std::cout << "---------- 1.开始处理... ----------" << std::endl;
    // The model runs beside the reading and writing threads, on the cores the plan gives it.
    const ThreadPlan plan = thread_plan_here(JobKind::video);
    RecurrentMattingModel model(weight, model_session_threads(plan));
    SourceVideo source(video_path);
    // Declared before the writer so the writer has closed the file when an error removes it.
    PendingOutput produced(output_path);
    cv::VideoWriter writer;
    open_writer(writer, produced, source);

    if (matte_frames(model, source, writer, show, color, plan).read_failed)
        std::cout << "skip!" << std::endl;

    cv::destroyAllWindows();
    source.capture.release();
    writer.release();
    produced.commit();
    std::cout << "---------- 2.压制视频... ----------" << std::endl;
    if (attach_source_audio(video_path, output_path) == SourceSound::absent)
        std::cout << "源视频没有声音, output(+audio).mp4 只有画面" << std::endl;
    std::cout << "!!! 完成 !!!" << std::endl;
}

}  // namespace inference_onnx_static
