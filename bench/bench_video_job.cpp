// The video job's frame pipeline on the cores this process may use (narrow them with taskset):
// whole-loop frames per second against the model's step alone with the best thread count for
// those cores, their ratio, and the per-stage times, for one model and one clip size.
//   bench_video_job [MODEL.onnx] [FRAMES] [ROUNDS] [WIDTHxHEIGHT] [MODEL_THREADS] [SPIN 0|1]
//                   [SEPARATE_ENCODER 0|1] [HELPERS_BEHIND_MODEL 0|1] [CHECK_IN_COMPOSITE 0|1]
//                   [BOUND_MODEL_THREADS] [BOUND_SPIN 0|1] [SEPARATE_SCALER 0|1] [MP4V_THREADS]
// BOUND_* set the model's threads once it is found to be the limit, SEPARATE_SCALER puts the
// resize back on a thread of its own, MP4V_THREADS sets the mp4v encoder's slice threads; -1
// keeps any plan value.
// The next four override the job's thread plan, to compare plans; the last 0 scans the model's
// values in a pass of their own, as the job did before the scan rode on the composite. The model's
// best setting alone is searched first; then each round times the step alone with it and the
// pipeline right after, so both see the same load on a shared machine, and the ratio is taken per
// round.
#include <sys/resource.h>
#include <unistd.h>

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "common/available_cores.h"
#include "common/opencv_threads.h"
#include "common/thread_plan.h"
#include "media/mp4v_file.h"
#include "models/model_one.h"
#include "models/output_check.h"
#include "models/preprocessing.h"
#include "render/backgrounds.h"
#include "render/checked_result.h"
#include "render/result_picture.h"
#include "video/frame_pipeline.h"
#include "video/picture_sink.h"

using namespace inference_onnx_static;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string make_clip(const fs::path& dir, int frames, cv::Size size) {
    const std::string path = (dir / "clip.mp4").string();
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i testsrc2=s=" + std::to_string(size.width) + "x" +
        std::to_string(size.height) + ":r=30 -frames:v " + std::to_string(frames) +
        " -c:v libx264 -pix_fmt yuv420p '" + path + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ffmpeg could not make the clip");
    return path;
}

// Times of one pipeline run. read runs on the reader thread, composite on the writer thread
// and encode on the encoder's own thread when the plan separates it.
struct PipelineTimes {
    std::vector<double> read, check, composite, hand_off, encode, step, frame_gaps;
    bool reopened = false;  // the model was found to be the limit and opened again
};

void drop_warm_up(std::vector<double>& v) {
    v.erase(v.begin(),
            v.begin() + std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(v.size())));
}

// The video job's own hooks (video/video_job.cpp), with timers around them.
PipelineTimes time_pipeline(const std::string& model_path, const ThreadPlan& plan, bool fold_check,
                            const std::string& clip, const fs::path& dir) {
    RecurrentMattingModel model(model_path, model_session_threads(plan));
    cv::VideoCapture capture(clip, cv::CAP_FFMPEG);
    const cv::Size size(static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH)),
                        static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT)));
    Mp4vFile writer;
    if (!writer.open((dir / "pipeline.mp4").string(), capture.get(cv::CAP_PROP_FPS), size,
                     plan.mp4v_encoder_threads))
        throw std::runtime_error("cannot write the mp4v file");
    const std::optional<BackgroundRgb> green = background_for(ResultKind::video, 0);
    PipelineTimes t;
    std::vector<Clock::time_point> marks;
    ScalingSink encoder(
        [&](const cv::Mat& picture) {
            t.encode.push_back(time_ms([&] { writer.write(picture); }));
        },
        size, plan.separate_scaler, plan.separate_encoder);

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
        if (!fold_check)
            t.check.push_back(time_ms([&] { check_model_one_output(result, model_path); }));
        t.composite.push_back(time_ms([&] {
            picture = fold_check
                          ? &checked_model_one_picture(result, green, encoder.buffers(), model_path)
                          : &model_one_picture(result, green, encoder.buffers());
        }));
        t.hand_off.push_back(time_ms([&] { encoder.put(*picture); }));
    };
    hooks.opencv_threads = plan.opencv_threads;
    hooks.helpers_behind_model = plan.helpers_behind_model;
    if (reopens_when_bound(plan))
        hooks.model_bound = [&] {
            model.reopen(bound_model_session_threads(plan));
            t.reopened = true;
        };
    run_frame_pipeline(model, hooks);
    encoder.finish();
    writer.release();

    for (auto* v : {&t.read, &t.check, &t.composite, &t.hand_off, &t.encode, &t.step})
        drop_warm_up(*v);
    for (size_t k = 3; k < marks.size(); ++k)
        t.frame_gaps.push_back(
            std::chrono::duration<double, std::milli>(marks[k] - marks[k - 1]).count());
    return t;
}

// The reader thread's own work on each decoded frame: resize (skipped at 1280 x 720), normalize.
std::vector<double> time_prepare(const std::string& clip) {
    const OpenCvThreads single(1);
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

double step_only_ms(const std::string& model_path, const ort::ThreadOptions& threads, int runs) {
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
    return median_ms(ms);
}

// The model's step alone at its best on these cores: every thread count, spinning or not.
struct BestStep {
    double ms = 1e300;
    ort::ThreadOptions threads;
};

void try_step_settings(const std::string& model_path, int cores, int runs, BestStep& best) {
    for (int n = cores; n >= 1; --n)
        for (const bool spin : {true, false}) {
            const ort::ThreadOptions threads{n, 1, spin};
            const double ms = step_only_ms(model_path, threads, runs);
            if (ms < best.ms) best = {ms, threads};
        }
}

// The argument at index, or otherwise where it is missing or negative (-1 keeps the plan's own).
int flag(int argc, char** argv, int index, int otherwise) {
    const int given = argc > index ? std::stoi(argv[index]) : -1;
    return given >= 0 ? given : otherwise;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string model = argc > 1 ? argv[1] : std::string(TEST_MODELS_DIR) + "/heavy.onnx";
    const int frames = flag(argc, argv, 2, 90);
    const int rounds = flag(argc, argv, 3, 3);
    cv::Size size(1280, 720);
    if (argc > 4 && std::sscanf(argv[4], "%dx%d", &size.width, &size.height) != 2)
        throw std::invalid_argument("clip size must be WIDTHxHEIGHT");
    const int cores = available_cores();
    ThreadPlan plan = thread_plan(cores, JobKind::video);
    plan.model_threads = flag(argc, argv, 5, plan.model_threads);
    plan.model_spinning = flag(argc, argv, 6, plan.model_spinning) != 0;
    plan.separate_encoder = flag(argc, argv, 7, plan.separate_encoder) != 0;
    plan.helpers_behind_model = flag(argc, argv, 8, plan.helpers_behind_model) != 0;
    const bool fold_check = flag(argc, argv, 9, 1) != 0;
    plan.bound_model_threads = flag(argc, argv, 10, plan.bound_model_threads);
    plan.bound_model_spinning = flag(argc, argv, 11, plan.bound_model_spinning) != 0;
    plan.separate_scaler = flag(argc, argv, 12, plan.separate_scaler) != 0;
    plan.mp4v_encoder_threads = flag(argc, argv, 13, plan.mp4v_encoder_threads);

    const fs::path dir =
        fs::temp_directory_path() / ("bench_video_job." + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string clip = make_clip(dir, frames, size);

    const double prepare_ms = median_ms(time_prepare(clip));
    const int step_runs = std::min(frames, 30);
    BestStep best_step;
    try_step_settings(model, cores, std::min(step_runs, 10), best_step);
    std::vector<double> loop_fps, step_fps, ratios;
    double best_loop_ms = 1e300;
    PipelineTimes best;
    for (int round = 0; round < rounds; ++round) {
        const double step_ms = step_only_ms(model, best_step.threads, step_runs);
        PipelineTimes run = time_pipeline(model, plan, fold_check, clip, dir);
        const double loop_ms = median_ms(run.frame_gaps);
        loop_fps.push_back(1000.0 / loop_ms);
        step_fps.push_back(1000.0 / step_ms);
        ratios.push_back(step_ms / loop_ms);
        std::printf("round %d: whole-loop fps %.2f, Step-alone fps %.2f, ratio %.3f\n", round + 1,
                    loop_fps.back(), step_fps.back(), ratios.back());
        if (loop_ms < best_loop_ms) {
            best_loop_ms = loop_ms;
            best = std::move(run);
        }
    }
    fs::remove_all(dir);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);

    std::printf(
        "cores: %d (affinity; the machine has %ld), model: %s, clip: %dx%d, %d frames, "
        "%d rounds\n",
        cores, sysconf(_SC_NPROCESSORS_ONLN), model.c_str(), size.width, size.height, frames,
        rounds);
    std::printf(
        "plan: %d model threads, spinning %s, OpenCV threads %d, encoder on %s thread, "
        "helpers %s\n",
        plan.model_threads, plan.model_spinning ? "on" : "off", plan.opencv_threads,
        plan.separate_encoder ? "its own" : "the writer's",
        plan.helpers_behind_model ? "behind the model" : "at the model's priority");
    std::printf("once the model is the limit: %d model threads, spinning %s (%s)\n",
                plan.bound_model_threads, plan.bound_model_spinning ? "on" : "off",
                !reopens_when_bound(plan) ? "the same session"
                : best.reopened           ? "opened again in the best run"
                                          : "not reached in the best run");
    std::printf("model alone at its best on these cores: %d threads, spinning %s\n",
                best_step.threads.intra_op_threads, best_step.threads.spinning ? "on" : "off");
    std::printf("median ms per frame (the pipeline run with the shortest frame gaps):\n");
    std::printf("  read         %8.3f  (reader thread)\n", median_ms(best.read));
    std::printf("  prepare      %8.3f  (reader thread; resize to 1280x720, normalize; alone)\n",
                prepare_ms);
    std::printf("  Step         %8.3f  (in the pipeline, as the job prints it)\n",
                median_ms(best.step));
    if (fold_check)
        std::printf("  check           (in)   (writer thread; in the composite's pass)\n");
    else
        std::printf("  check        %8.3f  (writer thread; scan of the model's values)\n",
                    median_ms(best.check));
    std::printf("  composite    %8.3f  (writer thread; composite at the model's size)\n",
                median_ms(best.composite));
    std::printf("  hand-off     %8.3f  (writer thread; %s)\n", median_ms(best.hand_off),
                plan.separate_scaler ? "waiting for the scaler thread's resize back"
                                     : "resize back to the clip size");
    std::printf("  encode       %8.3f  (%s thread; mp4v, %d slice threads)\n",
                median_ms(best.encode), plan.separate_encoder ? "encoder" : "writer",
                mp4v_slice_threads(plan.mp4v_encoder_threads, size));
    std::printf("  whole frame  %8.3f  (run_frame_pipeline, gap between steps)\n", best_loop_ms);
    std::printf(
        "medians over the rounds: whole-loop fps %.2f / Step-alone fps %.2f, ratio %.3f "
        "(target >= 0.9)\n",
        median_ms(loop_fps), median_ms(step_fps), median_ms(ratios));
    std::printf("peak RSS %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
