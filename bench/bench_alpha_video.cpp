// Whole-loop frame rate of a video job with the alpha code (both transparent videos encoded
// beside the model) against the green code at 1280 x 720, and each encoder's cost per frame.
#include <unistd.h>

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "common/available_cores.h"
#include "common/thread_plan.h"
#include "models/model_one.h"
#include "render/backgrounds.h"
#include "render/result_picture.h"
#include "video/alpha_video.h"
#include "video/frame_pipeline.h"

using namespace inference_onnx_static;
namespace fs = std::filesystem;

namespace {

std::string make_clip(const fs::path& dir, int frames) {
    const std::string path = (dir / "clip.mp4").string();
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i testsrc2=s=1280x720:r=30000/1001 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000 -frames:v " +
        std::to_string(frames) + " -shortest -c:v libx264 -pix_fmt yuv420p -c:a aac '" + path + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ffmpeg could not make the clip");
    return path;
}

struct LoopRun {
    double seconds = 0;  // from the first read to the last file in place
    int frames = 0;
    std::vector<double> encoder_ms;  // .mov, .webm
};

LoopRun run_job_loop(const std::string& model_path, const std::string& clip, const fs::path& out,
                     int color) {
    const int cores = available_cores();
    RecurrentMattingModel model(model_path, video_model_threads(cores));
    cv::VideoCapture capture(clip, cv::CAP_FFMPEG);
    const cv::Size size(static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH)),
                        static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT)));
    fs::create_directories(out);
    cv::VideoWriter writer((out / "output(video).mp4").string(), cv::CAP_FFMPEG,
                           cv::VideoWriter::fourcc('m', 'p', '4', 'v'),
                           capture.get(cv::CAP_PROP_FPS), size);
    const std::optional<BackgroundRgb> background = background_for(ResultKind::video, color);
    RenderBuffers merged;
    LoopRun run;
    const auto t0 = std::chrono::steady_clock::now();
    std::optional<AlphaVideos> alpha;
    if (color == 2) alpha.emplace(clip, out.string(), size, alpha_encoder_threads(cores));

    FrameHooks hooks;
    hooks.read = [&](cv::Mat& frame) {
        return capture.read(frame) ? ReadOutcome::frame : ReadOutcome::closed;
    };
    hooks.stepped = [](int, double) {};
    hooks.release = [&] {
        if (alpha) alpha->release_results();
    };
    hooks.deliver = [&](const StepResult& result) {
        if (alpha) alpha->submit(result);
        writer.write(render_model_one(result, background, size, merged));
    };
    run.frames = run_frame_pipeline(model, hooks).frames;
    writer.release();
    if (alpha) {
        alpha->end_of_frames();
        run.encoder_ms = alpha->encoder_ms_per_frame();
        const AlphaOutcome outcome = alpha->commit();
        if (outcome.error) std::rethrow_exception(outcome.error);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string model = argc > 1 ? argv[1] : std::string(TEST_MODELS_DIR) + "/heavy.onnx";
    const int frames = argc > 2 ? std::stoi(argv[2]) : 60;
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 2;
    const fs::path dir =
        fs::temp_directory_path() / ("bench_alpha_video." + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string clip = make_clip(dir, frames);

    // Other processes come and go on a shared machine: alternate the two jobs, keep the best.
    double green_s = 1e300, alpha_s = 1e300;
    std::vector<double> encoder_ms;
    for (int round = 0; round < rounds; ++round) {
        const LoopRun green = run_job_loop(model, clip, dir / "green", 0);
        green_s = std::min(green_s, green.seconds / green.frames);
        const LoopRun transparent = run_job_loop(model, clip, dir / "alpha", 2);
        if (transparent.seconds / transparent.frames < alpha_s) {
            alpha_s = transparent.seconds / transparent.frames;
            encoder_ms = transparent.encoder_ms;
        }
    }
    const auto size_of = [&](const char* name) {
        return static_cast<double>(fs::file_size(dir / "alpha" / name)) / 1e6;
    };
    const double mov_mb = size_of("output(alpha).mov"), webm_mb = size_of("output(alpha).webm");
    fs::remove_all(dir);

    const int cores = available_cores();
    std::printf(
        "cores: %d, model threads: %d, threads per alpha encoder: %d, model: %s, clip: 1280x720 "
        "30000/1001 with AAC sound, %d frames, best of %d rounds\n",
        cores, video_model_threads(cores), alpha_encoder_threads(cores), model.c_str(), frames,
        rounds);
    std::printf("whole loop, read to files in place (fps):\n");
    std::printf("  color 0 (green, mp4v)               %7.2f\n", 1.0 / green_s);
    std::printf("  color 2 (black mp4v + .mov + .webm) %7.2f\n", 1.0 / alpha_s);
    std::printf("  ratio color 2 / color 0             %7.3f\n", green_s / alpha_s);
    if (encoder_ms.size() == 2) {
        std::printf("per-frame cost on each encoder's own thread (convert + encode + mux, ms):\n");
        std::printf("  ProRes 4444 .mov (with PCM)         %7.2f   (%.1f MB)\n", encoder_ms[0],
                    mov_mb);
        std::printf("  VP9 alpha .webm (with Opus)         %7.2f   (%.2f MB)\n", encoder_ms[1],
                    webm_mb);
    }
    return 0;
}
