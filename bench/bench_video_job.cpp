// Per-frame cost of the video job's stages at 1280 x 720 with the compute-heavy test model,
// timed inside the job's own frame pipeline, and how close the pipeline comes to running the
// model alone.
#include <unistd.h>

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "common/available_cores.h"
#include "models/model_one.h"
#include "models/preprocessing.h"
#include "render/backgrounds.h"
#include "render/result_picture.h"
#include "video/frame_pipeline.h"
#include "video/video_rules.h"

using namespace inference_onnx_static;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string make_clip(const fs::path& dir, int frames) {
    const std::string path = (dir / "clip.mp4").string();
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i testsrc2=s=1280x720:r=30 -frames:v " +
        std::to_string(frames) + " -c:v libx264 -pix_fmt yuv420p '" + path + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ffmpeg could not make the clip");
    return path;
}

// Times of one pipeline run. read runs on the reader thread, composite and write on the
// writer thread, each while the model mattes another frame.
struct PipelineTimes {
    std::vector<double> read, composite, write, step, frame_gaps;
};

PipelineTimes time_pipeline(const std::string& model_path, int threads, const std::string& clip,
                            const fs::path& dir) {
    RecurrentMattingModel model(model_path, threads);
    cv::VideoCapture capture(clip, cv::CAP_FFMPEG);
    const cv::Size size(static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH)),
                        static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT)));
    cv::VideoWriter writer((dir / "pipeline.mp4").string(), cv::CAP_FFMPEG,
                           cv::VideoWriter::fourcc('m', 'p', '4', 'v'),
                           capture.get(cv::CAP_PROP_FPS), size);
    const std::optional<BackgroundRgb> green = background_for(ResultKind::video, 0);
    RenderBuffers merged;
    PipelineTimes t;
    std::vector<Clock::time_point> marks;

    FrameHooks hooks;
    hooks.read = [&](cv::Mat& frame) {
        bool ok = false;
        t.read.push_back(time_ms([&] { ok = capture.read(frame); }));
        return ok ? ReadOutcome::frame : ReadOutcome::closed;
    };
    hooks.stepped = [&](int, double ms) {
        marks.push_back(Clock::now());
        t.step.push_back(ms);
    };
    hooks.deliver = [&](const StepResult& result) {
        const cv::Mat* picture = nullptr;
        t.composite.push_back(
            time_ms([&] { picture = &render_model_one(result, green, size, merged); }));
        t.write.push_back(time_ms([&] { writer.write(*picture); }));
    };
    run_frame_pipeline(model, hooks);

    // The first frames warm the session and the codecs up.
    for (auto* v : {&t.read, &t.composite, &t.write, &t.step})
        v->erase(v->begin(),
                 v->begin() + std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(v->size())));
    for (size_t k = 3; k < marks.size(); ++k)
        t.frame_gaps.push_back(
            std::chrono::duration<double, std::milli>(marks[k] - marks[k - 1]).count());
    return t;
}

// The reader thread's own work on each decoded frame: resize (skipped at 1280 x 720) and normalize.
std::vector<double> time_prepare(const std::string& clip) {
    cv::VideoCapture capture(clip, cv::CAP_FFMPEG);
    cv::Mat frame;
    ModelInput input;
    std::vector<double> ms;
    for (int k = 0; capture.read(frame); ++k) {
        const double t = time_ms([&] { prepare_model_input(frame, input); });
        if (k >= 2) ms.push_back(t);
    }
    return ms;
}

std::vector<double> time_step_only(const std::string& model_path, int threads, int runs) {
    RecurrentMattingModel model(model_path, threads);
    RecurrentState state = RecurrentState::initial();
    cv::Mat frame(RecurrentMattingModel::kFrameSize, CV_8UC3);
    cv::randu(frame, 0, 256);
    Tensor src;
    normalize(frame, src);
    std::vector<double> ms;
    for (int k = 0; k < runs + 2; ++k) {
        const double t = time_ms([&] {
            StepResult out = model.step(src, state);
            state = std::move(out.next);
        });
        if (k >= 2) ms.push_back(t);
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string model = argc > 1 ? argv[1] : std::string(TEST_MODELS_DIR) + "/heavy.onnx";
    const int frames = argc > 2 ? std::stoi(argv[2]) : 90;
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
    const fs::path dir =
        fs::temp_directory_path() / ("bench_video_job." + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string clip = make_clip(dir, frames);

    // Other processes come and go on a shared machine: alternate the two runs and keep the best.
    // Every core this process may use stands for the library's default on a machine of that
    // size: left to choose, the library would spread over all cores whatever taskset says.
    const int cores = available_cores(), job_threads = video_model_threads(cores);
    const double prepare_ms = median_ms(time_prepare(clip));
    double step_ms = 1e300, job_step_ms = 1e300, loop_ms = 1e300;
    PipelineTimes best;
    for (int round = 0; round < rounds; ++round) {
        step_ms = std::min(step_ms, median_ms(time_step_only(model, cores, frames)));
        job_step_ms = std::min(job_step_ms, median_ms(time_step_only(model, job_threads, frames)));
        PipelineTimes run = time_pipeline(model, job_threads, clip, dir);
        if (median_ms(run.frame_gaps) < loop_ms) {
            loop_ms = median_ms(run.frame_gaps);
            best = std::move(run);
        }
    }
    fs::remove_all(dir);

    std::printf(
        "cores: %d, model threads in the pipeline: %d, model: %s, clip: 1280x720, %d frames, best "
        "of %d rounds\n",
        cores, job_threads, model.c_str(), frames, rounds);
    std::printf("median ms per frame (the pipeline run with the shortest frame gaps):\n");
    std::printf("  read         %8.3f  (reader thread)\n", median_ms(best.read));
    std::printf("  prepare      %8.3f  (resize skipped at 1280x720, normalize; alone, in a loop)\n",
                prepare_ms);
    std::printf("  Step         %8.3f  (in the pipeline, as the job prints it)\n",
                median_ms(best.step));
    std::printf("  composite    %8.3f  (writer thread, resize back skipped at 1280x720)\n",
                median_ms(best.composite));
    std::printf("  write        %8.3f  (writer thread)\n", median_ms(best.write));
    std::printf("  whole frame  %8.3f  (run_frame_pipeline, gap between steps)\n", loop_ms);
    std::printf("  Step only    %8.3f  (back-to-back steps, %d threads: all cores)\n", step_ms,
                cores);
    std::printf("  Step only    %8.3f  (back-to-back steps, %d threads as in the job)\n",
                job_step_ms, job_threads);
    std::printf("pipeline fps %.2f / Step-only fps %.2f = ratio %.3f (target >= 0.9)\n",
                1000.0 / loop_ms, 1000.0 / step_ms, step_ms / loop_ms);
    std::printf("  against Step-only with the job's threads: ratio %.3f\n", job_step_ms / loop_ms);
    return 0;
}
