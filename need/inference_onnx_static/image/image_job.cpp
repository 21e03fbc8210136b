#include "image/image_job.h"

#include <opencv2/imgcodecs.hpp>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/opencv_threads.h"
#include "common/preview.h"
#include "common/thread_plan.h"
#include "image/alpha_writer.h"
#include "image/image_entries.h"
#include "image/result_file.h"
#include "models/model_one.h"
#include "models/model_two.h"
#include "render/backgrounds.h"
#include "render/result_picture.h"

namespace inference_onnx_static {

namespace {

// Each line is flushed so progress shows while the job runs.
void say(const std::string& line) {
    std::cout << line << std::endl;
}

std::string size_text(const cv::Mat& frame) {
    return std::to_string(frame.cols) + " x " + std::to_string(frame.rows);
}

}  // namespace

void infer_rvm_frame(const std::string& weight0, const std::string& weight1,
                     const std::string& img_path, const std::string& output_path, bool show,
                     int color, int model) {
    // Sized from the process's affinity: the library's defaults would take the whole machine.
    const ThreadPlan plan = thread_plan_here(JobKind::image);
    const OpenCvThreads helpers(plan.opencv_threads);
    RecurrentMattingModel sess(weight0, model_session_threads(plan));  // first, before any output
    const std::vector<std::string> paths = list_image_paths(img_path);
    if (paths.empty()) {
        say(img_path + "文件夹为空，请放入图片！");
        return;
    }
    say("---------- 开始批量处理图片... ----------");
    ModelTwoFile model_two(weight1, model_session_threads(plan));  // opened at its first picture
    // No background means the matte picture, written with the picture's own colours as alpha.
    const std::optional<BackgroundRgb> background = background_for(
        model == 0 ? ResultKind::model_one_picture : ResultKind::model_two_picture, color);

    for (size_t idx = 0; idx < paths.size(); ++idx) {
        const std::string& path = paths[idx];
        const ImageName name = split_image_name(file_name_of(path));
        say(progress_line(idx, paths.size(), name));
        const cv::Mat frame = cv::imread(path);
        if (frame.empty()) {
            say(failure_line(name));
            continue;
        }
        say(model == 0 ? "*** 选用模型一 ***" : "*** 选用模型二 ***");

        cv::Mat result;
        if (model == 0) {
            result = render_model_one(matte_with_model_one(frame, sess), background, frame.size());
        } else if (model_two_input_size(frame.rows, frame.cols).empty()) {
            say("skipped " + path + ": too narrow for model two (" + size_text(frame) +
                " pixels; each side must reach 32)");
            continue;
        } else {
            result =
                render_model_two(frame, matte_with_model_two(frame, model_two.model()), background);
        }

        if (!background) {
            write_alpha_result(path, result, output_path, name.imgname);
            continue;
        }
        if (show) show_preview(result);
        const std::string save_path = join_path(output_path, composite_file_name(name));
        if (!has_format_extension(name))
            say(path + " has no file extension: its result is written as PNG to " + save_path);
        if (!write_picture(save_path, result)) say("could not write " + save_path);
    }
    say("!!! 全部完成 !!!");
}

}  // namespace inference_onnx_static
