#include "video/video_job.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <array>
#include <chrono>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "audio/source_audio.h"
#include "common/available_cores.h"
#include "common/background_task.h"
#include "common/pending_output.h"
#include "common/preview.h"
#include "models/model_one.h"
#include "models/preprocessing.h"
#include "render/backgrounds.h"
#include "render/result_picture.h"
#include "video/video_rules.h"

namespace inference_onnx_static {

namespace {

// One decoded frame and the model input made from it.
struct ReadFrame {
    bool open = false;  // the capture still reported itself open before this read
    bool ok = false;    // the read gave a frame
    cv::Mat frame, model_frame;
    Tensor src;
};

// OpenCV's own helper threads limited for as long as the object lives.
class OpenCvThreads {
  public:
    explicit OpenCvThreads(int threads) : before_(cv::getNumThreads()) {
        cv::setNumThreads(threads);
    }
    ~OpenCvThreads() { cv::setNumThreads(before_); }
    OpenCvThreads(const OpenCvThreads&) = delete;
    OpenCvThreads& operator=(const OpenCvThreads&) = delete;

  private:
    int before_;
};

double milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

void infer_rvm_video(const std::string& weight, const std::string& video_path,
                     const std::string& output_path_given, bool show, int color) {
    const std::string output_path = produced_video_path(output_path_given);
    std::cout << "---------- 1.开始处理... ----------" << std::endl;
    // The model runs beside the reading and writing threads; sharing every core with them
    // slows it more than the two cores it leaves them.
    RecurrentMattingModel model(weight, video_model_threads(available_cores()));

    // FFmpeg only: other backends would print their own errors for files they cannot take.
    cv::VideoCapture capture(video_path, cv::CAP_FFMPEG);
    if (!capture.isOpened()) throw std::runtime_error("cannot open the input video " + video_path);
    const int width = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH));
    const int height = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT));
    const int frame_count = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_COUNT));
    const double fps = capture.get(cv::CAP_PROP_FPS);

    // Declared before the writer so the writer has closed the file when an error removes it.
    PendingOutput produced(output_path);
    cv::VideoWriter writer(produced.temp_path(), cv::CAP_FFMPEG,
                           cv::VideoWriter::fourcc('m', 'p', '4', 'v'), fps,
                           cv::Size(width, height));
    if (!writer.isOpened())
        throw std::runtime_error("cannot write the output video " + output_path +
                                 ": its folder is missing or cannot be written");

    int i = 0;
    RecurrentState state = RecurrentState::initial();
    const std::optional<BackgroundRgb> background = background_for(ResultKind::video, color);
    const cv::Size source_size(width, height);
    const int show_width = preview_side(width), show_height = preview_side(height);

    // Two sets of input buffers: the next frame is read into one while the model mattes the
    // other. The output buffers are written on their own thread while the next frame is matted.
    std::array<ReadFrame, 2> slots;
    RenderBuffers merged;
    StepResult finished;
    const auto read_into = [&](ReadFrame& slot) {
        slot.open = capture.isOpened();
        slot.ok = slot.open && capture.read(slot.frame);
        if (slot.ok)
            normalize(resized(slot.frame, RecurrentMattingModel::kFrameSize, slot.model_frame),
                      slot.src);
    };
    const auto composite_frame = [&]() -> const cv::Mat& {
        return render_model_one(finished, background, source_size, merged);
    };
    // Reading and writing keep to their own two cores instead of fanning out over the model's.
    const OpenCvThreads single_threaded_helpers(1);
    BackgroundTask reader, writing;  // after everything their work touches, so they end first

    size_t current = 0;
    reader.start([&read_into, first = &slots[current]] { read_into(*first); });
    for (;;) {
        reader.wait();
        ReadFrame& slot = slots[current];
        if (!slot.open) break;
        if (!slot.ok) {
            std::cout << "skip!" << std::endl;
            break;
        }
        ++i;
        reader.start([&read_into, following = &slots[1 - current]] { read_into(*following); });
        const auto t1 = std::chrono::steady_clock::now();
        StepResult step = model.step(slot.src, state);
        state = std::move(step.next);  // the next frame is matted with this frame's memory
        const auto t2 = std::chrono::steady_clock::now();
        std::cout << progress_text(i, frame_count, milliseconds(t2 - t1)) << std::flush;

        writing.wait();  // the previous frame is in the file; its buffers are free again
        finished = std::move(step);
        if (show) {
            const cv::Mat& result = composite_frame();
            show_preview(result, show_width, show_height);
            writer.write(result);
        } else {
            writing.start([&] { writer.write(composite_frame()); });
        }
        current = 1 - current;
    }
    writing.wait();

    cv::destroyAllWindows();
    capture.release();
    writer.release();
    produced.commit();
    std::cout << "---------- 2.压制视频... ----------" << std::endl;
    if (attach_source_audio(video_path, output_path) == SourceSound::absent)
        std::cout << "源视频没有声音, output(+audio).mp4 只有画面" << std::endl;
    std::cout << "!!! 完成 !!!" << std::endl;
}

}  // namespace inference_onnx_static
