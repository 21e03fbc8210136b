// A video job with the alpha code (both transparent videos encoded beside the model) against the
// green code: the whole job's frame rate and peak memory, each run in a child process of its own
// and the two taken in turn, then each encoder's cost per frame in the bench's own loop.
#include <sys/resource.h>
#include <sys/wait.h>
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
#include "video/video_job.h"

using namespace inference_onnx_static;
namespace fs = std::filesystem;

namespace {

// Writes a test clip of the asked number of frames and size, with sound, into dir and returns its
// path. The jobs, the alpha encoders and the bench's loop all take this one file as their input.
std::string make_clip(const fs::path& dir, int frames, cv::Size size) {
    const std::string path = (dir / "clip.mp4").string();
    // Both lavfi sources are endless: -frames:v ends the picture and -shortest then ends the sound
    // with it, so without either one ffmpeg would not stop. At 30000/1001 frames a second, 60
    // frames last about 2.002 s. yuv420p with libx264 needs an even width and height. The quotes
    // keep a path with spaces in one piece in the shell.
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i testsrc2=s=" + std::to_string(size.width) + "x" +
        std::to_string(size.height) +
        ":r=30000/1001 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000 -frames:v " +
        std::to_string(frames) + " -shortest -c:v libx264 -pix_fmt yuv420p -c:a aac '" + path + "'";
    // A shell that can't find ffmpeg gives a non-zero status too, so a missing program ends the
    // bench here as a failed encode does.
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ffmpeg could not make the clip");
    return path;
}

// What run_job_loop measured. encoder_ms stays empty unless the run's color is 2, so check its
// size before indexing it, as main does.
struct LoopRun {
    double seconds = 0;  // from the first read to the last file in place
    int frames = 0;
    std::vector<double> encoder_ms;  // .mov, .webm
};

// Runs the frame pipeline in this process with hooks of its own, which gives access to the
// AlphaVideos object and so to its cost per frame. The model and the capture are opened before the
// clock starts, so this time leaves out the loading that run_whole_job's time includes.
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
    // Declared outside the deliver hook, so one set of buffers serves every frame of the run.
    RenderBuffers merged;
    LoopRun run;
    const auto t0 = std::chrono::steady_clock::now();
    std::optional<AlphaVideos> alpha;
    // Made after t0, so opening the encoders counts in the time. For other colors alpha stays
    // empty and the hooks below skip it.
    if (color == 2) alpha.emplace(clip, out.string(), size, alpha_encoder_threads(cores));

    FrameHooks hooks;
    // capture.read returns false once no frame is left; that becomes closed, the one other outcome
    // this hook reports.
    hooks.read = [&](cv::Mat& frame) {
        return capture.read(frame) ? ReadOutcome::frame : ReadOutcome::closed;
    };
    hooks.stepped = [](int, double) {};
    hooks.release = [&] {
        if (alpha) alpha->release_results();
    };
    // The same step result goes first to the alpha encoders and then, rendered over the
    // background, to the mp4 writer.
    hooks.deliver = [&](const StepResult& result) {
        if (alpha) alpha->submit(result);
        writer.write(render_model_one(result, background, size, merged));
    };
    run.frames = run_frame_pipeline(model, hooks).frames;
    // Closes the mp4 inside the timed span; left to the destructor, finishing the file would fall
    // after the clock is read.
    writer.release();
    if (alpha) {
        // The order matters: the end of the frames is announced first, then the cost per frame is
        // read, and commit comes last. An error that commit hands back is thrown again here, so a
        // failed encode ends the bench instead of giving figures.
        alpha->end_of_frames();
        run.encoder_ms = alpha->encoder_ms_per_frame();
        const AlphaOutcome outcome = alpha->commit();
        if (outcome.error) std::rethrow_exception(outcome.error);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return run;
}

// One whole job (infer_rvm_video, as the worker runs it) in a child process: its wall time and
// its peak resident size.
struct JobRun {
    double seconds = 0;
    double peak_mb = 0;
};

// Forks, runs the job in the child and waits for it. A process of its own gives each job a peak
// memory figure that earlier jobs can't raise. The clock starts before the fork and stops after
// the wait, so loading the model and finishing the files count.
JobRun run_whole_job(const std::string& model, const std::string& clip, const fs::path& out,
                     int color) {
    // Empties the folder, so files left by the previous pair can't be taken for this run's.
    fs::remove_all(out);
    fs::create_directories(out);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // Hides what the job prints, so that the bench's table stays readable; stderr stays open
        // for the failure message below.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(3);
        try {
            infer_rvm_video(model, clip, out.string(), false, color);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "job failed: %s\n", e.what());
            ::_exit(1);
        }
        // _exit skips the flushing of stdio and the exit handlers that the child inherited from
        // the parent, so stdout is flushed by hand first.
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child. A child killed by a signal fails WIFEXITED, and
    // the child's own exit codes 1 and 3 fail the last test, so a job that broke off gives no
    // time.
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        throw std::runtime_error("the job failed");
    JobRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Linux counts ru_maxrss in kilobytes: 524288 becomes 512 MB.
    run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return run;
}

struct Spread {
    double min = 0, median = 0, max = 0;
};
// Takes the vector by value, since it sorts its own copy and the caller's stays in pair order. It
// needs at least one value, because front() and back() have no meaning on an empty vector.
Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), median_ms(v), v.back()};
}

}  // namespace

// The arguments go by position: model, frames, pairs, size, encoder loop. To switch the loop off
// with 0, the four before it must be given. The forked jobs run before the loop opens a model in
// this process, since fork carries over just the calling thread.
int main(int argc, char** argv) {
    const std::string model = argc > 1 ? argv[1] : std::string(TEST_MODELS_DIR) + "/heavy.onnx";
    const int frames = argc > 2 ? std::stoi(argv[2]) : 60;
    const int pairs = argc > 3 ? std::stoi(argv[3]) : 2;
    cv::Size size(1280, 720);
    // Both numbers must be read: 640x360 passes, while a lone 640 fills one field and is refused.
    if (argc > 4 && std::sscanf(argv[4], "%dx%d", &size.width, &size.height) != 2)
        throw std::invalid_argument("clip size must be WIDTHxHEIGHT");
    const bool encoder_loop = argc > 5 ? std::stoi(argv[5]) != 0 : true;
    // The process id in the name keeps two benches running at once out of each other's files.
    const fs::path dir =
        fs::temp_directory_path() / ("bench_alpha_video." + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string clip = make_clip(dir, frames, size);

    // Other processes come and go on a shared machine: the two jobs taken in turn, pair by pair.
    std::vector<double> green_fps, alpha_fps, ratios;
    double green_peak = 0, alpha_peak = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        const JobRun green = run_whole_job(model, clip, dir / "green", 0);
        const JobRun transparent = run_whole_job(model, clip, dir / "alpha", 2);
        green_fps.push_back(frames / green.seconds);
        alpha_fps.push_back(frames / transparent.seconds);
        // The frame count cancels out, so this equals alpha fps over green fps: 4 s for green and
        // 5 s for alpha give 0.8, and a value below 1 means the alpha job is slower.
        ratios.push_back(green.seconds / transparent.seconds);
        // The peaks keep the largest value over the pairs, so the memory ratio at the end compares
        // worst with worst, unlike the speed ratio, which is taken pair by pair.
        green_peak = std::max(green_peak, green.peak_mb);
        alpha_peak = std::max(alpha_peak, transparent.peak_mb);
        std::printf("pair %d: green %.2f fps, %.0f MB; alpha %.2f fps, %.0f MB; ratio %.3f\n",
                    pair + 1, green_fps.back(), green.peak_mb, alpha_fps.back(),
                    transparent.peak_mb, ratios.back());
        // Needed before the next fork: text still in the buffer would be copied into the child,
        // whose freopen would write it out a second time.
        std::fflush(stdout);
    }
    const auto size_of = [&](const char* name) {
        return static_cast<double>(fs::file_size(dir / "alpha" / name)) / 1e6;
    };
    // Reads the files the last pair left in the alpha folder, so this must come before dir is
    // removed. These are megabytes of 1e6 bytes, while the memory figures divide by 1024.
    const double mov_mb = size_of("output(alpha).mov"), webm_mb = size_of("output(alpha).webm");

    // The encoders' own cost, in the bench's loop (the job does not report it).
    std::vector<double> encoder_ms;
    if (encoder_loop) encoder_ms = run_job_loop(model, clip, dir / "loop", 2).encoder_ms;
    fs::remove_all(dir);

    const int cores = available_cores();
    std::printf(
        "cores: %d, model threads: %d, threads per alpha encoder: %d, model: %s, clip: %dx%d "
        "30000/1001 with AAC sound, %d frames, %d pairs (min / median / max)\n",
        cores, video_model_threads(cores), alpha_encoder_threads(cores), model.c_str(), size.width,
        size.height, frames, pairs);
    const Spread g = spread(green_fps), a = spread(alpha_fps), r = spread(ratios);
    std::printf("whole job, start to files in place (fps):\n");
    std::printf("  color 0 (green, mp4v)               %7.2f / %7.2f / %7.2f\n", g.min, g.median,
                g.max);
    std::printf("  color 2 (black mp4v + .mov + .webm) %7.2f / %7.2f / %7.2f\n", a.min, a.median,
                a.max);
    std::printf("  ratio color 2 / color 0, pair by pair %5.3f / %5.3f / %5.3f\n", r.min, r.median,
                r.max);
    std::printf("peak resident size (MB): green %.0f, alpha %.0f, ratio %.2f\n", green_peak,
                alpha_peak, alpha_peak / green_peak);
    // False when the encoder loop was switched off, so the table is left out rather than read from
    // an empty vector.
    if (encoder_ms.size() == 2) {
        std::printf("per-frame cost on each encoder's own threads (convert + encode + mux, ms):\n");
        std::printf("  ProRes 4444 .mov (with PCM)         %7.2f   (%.1f MB)\n", encoder_ms[0],
                    mov_mb);
        std::printf("  VP9 alpha .webm (with Opus)         %7.2f   (%.2f MB)\n", encoder_ms[1],
                    webm_mb);
    }
    return 0;
}
