#include "image/image_job.h"

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "common/opencv_threads.h"
#include "common/preview.h"
#include "common/thread_plan.h"
#include "image/alpha_writer.h"
#include "image/image_entries.h"
#include "image/picture_header.h"
#include "image/result_file.h"
#include "models/model_one.h"
#include "models/model_two.h"
#include "models/output_check.h"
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

// Library messages may span lines; the console keeps one line per failed picture.
std::string one_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// Knows the entries of the images folder when results go into that same folder.
class InputGuard {
  public:
    InputGuard(const std::string& img_path, const std::string& output_path,
               const std::vector<std::string>& paths) {
        std::error_code ec;
        if (!std::filesystem::equivalent(img_path.empty() ? "." : img_path,
                                         output_path.empty() ? "." : output_path, ec))
            return;
        for (const std::string& p : paths) names_.insert(file_name_of(p));
    }
    bool would_replace(const std::string& save_path) const {
        return names_.count(file_name_of(save_path)) > 0;
    }

  private:
    std::set<std::string> names_;
};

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
    SingleImageModelFile model_two(weight1,
                                   model_session_threads(plan));  // opened at its first picture
    // No background means the matte picture, written with the picture's own colours as alpha.
    const std::optional<BackgroundRgb> background = background_for(
        model == 0 ? ResultKind::model_one_picture : ResultKind::model_two_picture, color);

    const InputGuard inputs(img_path, output_path, paths);
    size_t written = 0, failed = 0;
    for (size_t idx = 0; idx < paths.size(); ++idx) {
        const std::string& path = paths[idx];
        const ImageName name = split_image_name(file_name_of(path));
        say(progress_line(idx, paths.size(), name));
        // A pipe, socket or device is never opened: reading one could block the job for good.
        std::error_code regular_error;
        if (!std::filesystem::is_regular_file(path, regular_error)) {
            say(failure_line(name));
            continue;
        }
        const PictureHeader header = read_picture_header_of(path);
        if (const auto refusal = header.size ? picture_size_refusal(*header.size) : std::nullopt) {
            say("skipped " + path + ": " + *refusal);
            ++failed;
            continue;
        }
        const cv::Mat frame = cv::imread(path);
        if (frame.empty()) {
            say(failure_line(name));
            continue;
        }
        // A format whose header is not read here is held to the same limit once decoded.
        if (const auto refusal = picture_size_refusal(frame.size())) {
            say("skipped " + path + ": " + *refusal);
            ++failed;
            continue;
        }
        say(model == 0 ? "*** 选用模型一 ***" : "*** 选用模型二 ***");

        cv::Mat result;
        if (model == 0) {
            const StepResult out = matte_with_model_one(frame, sess);
            check_model_one_output(out, weight0);  // its composite would convert NaN
            result = render_model_one(out, background, frame.size());
        } else if (model_two_input_size(frame.rows, frame.cols).empty()) {
            say("skipped " + path + ": too narrow for model two (" + size_text(frame) +
                " pixels; each side must reach 32)");
            ++failed;
            continue;
        } else if (const auto refusal = model_two_size_refusal(frame.rows, frame.cols)) {
            say("skipped " + path + ": " + *refusal);
            ++failed;
            continue;
        } else {
            const cv::Mat matte = matte_with_model_two(frame, model_two.model());
            if (!cv::checkRange(matte))
                throw std::runtime_error("model two (" + weight1 +
                                         ") returned NaN or infinite values in its matte");
            result = render_model_two(frame, matte, background);
        }

        const bool keeps_format = has_format_extension(name) && has_picture_writer(path);
        const std::string save_path =
            join_path(output_path, background && keeps_format ? composite_file_name(name)
                                                              : alpha_file_name(name.imgname));
        if (inputs.would_replace(save_path)) {
            say("skipped " + path + ": its result " + save_path +
                " would replace one of the pictures being matted");
            ++failed;
            continue;
        }
        if (background && show) show_preview(result);
        if (background && !has_format_extension(name))
            say(path + " has no file extension: its result is written as PNG to " + save_path);
        else if (background && !keeps_format)
            say(path +
                " has an extension without a picture writer: its result is written as "
                "PNG to " +
                save_path);
        // Whatever goes wrong with this one result, the other pictures still get theirs.
        try {
            if (background)
                write_picture(save_path, result);
            else
                write_alpha_result(path, result, output_path, name.imgname);
            ++written;
        } catch (const std::exception& e) {
            say(one_line(e.what()));
            ++failed;
        }
    }
    if (written == 0 && failed > 0)
        throw std::runtime_error("no result was written: " + std::to_string(failed) +
                                 (failed == 1 ? " picture" : " pictures") + " failed");
    say("!!! 全部完成 !!!");
}

}  // namespace inference_onnx_static
