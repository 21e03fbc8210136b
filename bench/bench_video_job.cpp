// Per-frame cost of the video job's stages at 1280 x 720 with the compute-heavy test model,
// and how close the whole frame loop comes to running the model alone.
#include <unistd.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "common/available_cores.h"
#include "models/model_one.h"
#include "models/preprocessing.h"
#include "render/backgrounds.h"
#include "render/compositing.h"
#include "video/video_job.h"
#include "video/video_rules.h"

using namespace inference_onnx_static;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Notes the moment each progress text starts, so the job's own loop can be timed from outside.
class ProgressClock : public std::streambuf {
  public:
    std::vector<Clock::time_point> marks;
    std::string text;

  protected:
    int overflow(int c) override {
        if (c == '\r') marks.push_back(Clock::now());
        text.push_back(static_cast<char>(c));
        return c;
    }
};

struct LoopTimes {
    std::vector<double> frame_gaps, model_times;
};

std::string make_clip(const fs::path& dir, int frames) {
    const std::string path = (dir / "clip.mp4").string();
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i testsrc2=s=1280x720:r=30 -frames:v " +
        std::to_string(frames) + " -c:v libx264 -pix_fmt yuv420p '" + path + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ffmpeg could not make the clip");
    return path;
}

struct Stages {
    std::vector<double> read, resize, normalize, step, composite, resize_back, write;
};

Stages time_stages(const std::string& model_path, int threads, const std::string& clip,
                   const fs::path& dir) {
    RecurrentMattingModel model(model_path, threads);
    RecurrentState state = RecurrentState::initial();
    cv::VideoCapture capture(clip);
    const cv::Size size(static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH)),
                        static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT)));
    cv::VideoWriter writer((dir / "stages.mp4").string(),
                           cv::VideoWriter::fourcc('m', 'p', '4', 'v'),
                           capture.get(cv::CAP_PROP_FPS), size);
    Stages s;
    cv::Mat frame, model_frame, merge, back;
    Tensor src;
    for (int k = 0;; ++k) {
        bool ok = false;
        const double read = time_ms([&] { ok = capture.read(frame); });
        if (!ok) break;
        const double resize = time_ms([&] { cv::resize(frame, model_frame, cv::Size(1280, 720)); });
        const double norm = time_ms([&] { normalize(model_frame, src); });
        StepResult out;
        const double step = time_ms([&] {
            out = model.step(src, state);
            state = std::move(out.next);
        });
        const double comp = time_ms([&] {
            composite_over_background(out.fgr.data(), out.pha.data(), 720, 1280,
                                      *background_for(ResultKind::video, 0), merge);
        });
        const double resize_back = time_ms([&] { cv::resize(merge, back, size); });
        const double write = time_ms([&] { writer.write(back); });
        if (k < 2) continue;  // the first runs warm the session and the codecs up
        s.read.push_back(read);
        s.resize.push_back(resize);
        s.normalize.push_back(norm);
        s.step.push_back(step);
        s.composite.push_back(comp);
        s.resize_back.push_back(resize_back);
        s.write.push_back(write);
    }
    return s;
}

std::vector<double> time_step_only(const std::string& model_path, int threads, int runs) {
    RecurrentMattingModel model(model_path, threads);
    RecurrentState state = RecurrentState::initial();
    cv::Mat frame(720, 1280, CV_8UC3);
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

// The real job, its console caught: per-frame time is the gap between progress texts, and
// the model times are the ones the job prints.
LoopTimes time_whole_loop(const std::string& model_path, const std::string& clip,
                          const fs::path& dir) {
    ProgressClock progress;
    std::streambuf* console = std::cout.rdbuf(&progress);
    try {
        infer_rvm_video(model_path, clip, dir.string(), false, 0);
    } catch (...) {
        std::cout.rdbuf(console);
        throw;
    }
    std::cout.rdbuf(console);
    LoopTimes times;
    for (size_t k = 3; k < progress.marks.size(); ++k)
        times.frame_gaps.push_back(
            std::chrono::duration<double, std::milli>(progress.marks[k] - progress.marks[k - 1])
                .count());
    std::istringstream texts(progress.text);
    std::string piece;
    while (std::getline(texts, piece, '\r')) {
        const size_t colon = piece.find(" : ");
        if (colon != std::string::npos)
            times.model_times.push_back(std::atof(piece.c_str() + colon + 3));
    }
    return times;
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
    const Stages s = time_stages(model, job_threads, clip, dir);
    double step_ms = 1e300, job_step_ms = 1e300, loop_ms = 1e300, model_in_loop_ms = 1e300;
    for (int round = 0; round < rounds; ++round) {
        step_ms = std::min(step_ms, median_ms(time_step_only(model, cores, frames)));
        job_step_ms = std::min(job_step_ms, median_ms(time_step_only(model, job_threads, frames)));
        const LoopTimes loop = time_whole_loop(model, clip, dir);
        loop_ms = std::min(loop_ms, median_ms(loop.frame_gaps));
        model_in_loop_ms = std::min(model_in_loop_ms, median_ms(loop.model_times));
    }
    fs::remove_all(dir);

    std::printf("cores: %d, model: %s, clip: 1280x720, %d frames, best of %d rounds\n", cores,
                model.c_str(), frames, rounds);
    std::printf("median ms per frame:\n");
    std::printf("  read         %8.3f\n", median_ms(s.read));
    std::printf("  resize       %8.3f  (the job skips it: the clip is already 1280x720)\n",
                median_ms(s.resize));
    std::printf("  normalize    %8.3f\n", median_ms(s.normalize));
    std::printf("  Step         %8.3f  (inside the staged loop)\n", median_ms(s.step));
    std::printf("  composite    %8.3f\n", median_ms(s.composite));
    std::printf("  resize back  %8.3f  (the job skips it: the clip is already 1280x720)\n",
                median_ms(s.resize_back));
    std::printf("  write        %8.3f\n", median_ms(s.write));
    std::printf("  whole loop   %8.3f  (infer_rvm_video, gap between progress texts)\n", loop_ms);
    std::printf("  Step in loop %8.3f  (the model times the job prints)\n", model_in_loop_ms);
    std::printf("  Step only    %8.3f  (back-to-back steps, %d threads: all cores)\n", step_ms,
                cores);
    std::printf("  Step only    %8.3f  (back-to-back steps, %d threads as in the job)\n",
                job_step_ms, job_threads);
    std::printf("whole-loop fps %.2f / Step-only fps %.2f = ratio %.3f (target >= 0.9)\n",
                1000.0 / loop_ms, 1000.0 / step_ms, step_ms / loop_ms);
    std::printf("  against Step-only with the job's threads: ratio %.3f\n", job_step_ms / loop_ms);
    return 0;
}
