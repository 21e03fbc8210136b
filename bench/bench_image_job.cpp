// Image job with model two over 20 pictures of mixed sizes: pictures per second with the
// session opened for every picture against the session kept while its file is unchanged,
// the median milliseconds per picture of each stage, and one whole job for comparison.
#include <unistd.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "common/available_cores.h"
#include "common/thread_plan.h"
#include "image/alpha_writer.h"
#include "image/image_entries.h"
#include "image/image_job.h"
#include "image/picture_decode.h"
#include "image/result_file.h"
#include "models/model_two.h"
#include "render/backgrounds.h"
#include "render/result_picture.h"

using namespace inference_onnx_static;
namespace fs = std::filesystem;

namespace {

// One entry per picture goes into each vector that a pass fills, in picture order, so equal
// positions belong to the same picture. The alpha vector is not touched by a pass: main fills it
// in a loop of its own.
struct Stages {
    std::vector<double> decode, input, open, run, result, write, alpha;
};

// Ten sizes serve twenty pictures, so each size occurs twice. Position and extension share their
// parity, so a size keeps one format: 640x480 is p0 and p10, both JPEG, while 4000x3000 is p3 and
// p13, both PNG. Changing the number of sizes to an odd one would mix the formats.
std::vector<std::string> make_pictures(const fs::path& dir) {
    const cv::Size sizes[] = {{640, 480}, {1280, 720}, {1920, 1080}, {4000, 3000}, {600, 400},
                              {300, 200}, {720, 1280}, {1024, 768},  {2048, 1536}, {800, 600}};
    // A fixed seed gives the same grain on every run, so runs decode the same pictures.
    cv::RNG rng(5);
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i) {
        const cv::Size s = sizes[i % 10];
        // A photo-like picture: smooth gradients, a disc, light grain (noise would not compress).
        cv::Mat picture(s, CV_8UC3), grain(s, CV_8UC3);
        // Integer division keeps the ramps below 255: at width 640 the last column is 639 * 255 /
        // 640 = 254.
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                picture.at<cv::Vec3b>(y, x) =
                    cv::Vec3b(static_cast<uint8_t>(x * 255 / s.width),
                              static_cast<uint8_t>(y * 255 / s.height), 128);
        cv::circle(picture, {s.width / 2, s.height / 2}, s.height / 3, cv::Scalar(40, 60, 220), -1);
        // The upper bound is exclusive, so the grain is 0 to 7.
        rng.fill(grain, cv::RNG::UNIFORM, 0, 8);
        // OpenCV's addition saturates on 8-bit pictures: 254 plus 7 becomes 255 and does not wrap
        // to a dark dot.
        picture += grain;
        const std::string path =
            (dir / ("p" + std::to_string(i) + (i % 2 ? ".png" : ".jpg"))).string();
        cv::imwrite(path, picture);
        paths.push_back(path);
    }
    return paths;
}

// One pass over the pictures as the job makes them; returns the seconds it took.
double pass(const std::vector<std::string>& paths, const std::string& model_path, bool reuse,
            const fs::path& out_dir, Stages& st, const ort::ThreadOptions& threads) {
    // Constructed before the clock starts, so the cost of its constructor is in no result. With
    // reuse off, its model is never asked for.
    SingleImageModelFile kept(model_path, threads);
    const std::optional<BackgroundRgb> green = background_for(ResultKind::model_two_picture, 0);
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string& path : paths) {
        cv::Mat frame, small, result;
        Tensor input;
        st.decode.push_back(time_ms([&] { frame = cv::imread(path); }));
        st.input.push_back(time_ms([&] { input = model_two_input(frame); }));
        // Declared inside the loop, so a session opened for one picture is destroyed before the
        // next begins. That teardown counts in the returned seconds but in no stage.
        std::optional<SingleImageMattingModel> fresh;
        // With reuse on, this times just the request to the holder, and the reference it returns
        // is dropped. The same request is made again below, outside the stage timers.
        st.open.push_back(time_ms([&] {
            if (reuse)
                kept.model();
            else
                fresh.emplace(model_path, threads);
        }));
        // Dereferencing fresh is valid here because the open stage has just filled it whenever
        // reuse is off.
        SingleImageMattingModel& model = reuse ? kept.model() : *fresh;
        // The input was made in its own stage, so this is the model's call without the
        // preparation.
        st.run.push_back(time_ms([&] { small = model.matte(input); }));
        st.result.push_back(time_ms([&] { result = render_model_two(frame, small, green); }));
        // The name depends on the input path alone, so every pass writes the same names into the
        // folder it is given, and a later pass meets the files of an earlier one.
        const std::string name = composite_file_name(split_image_name(file_name_of(path)));
        st.write.push_back(time_ms([&] { write_picture((out_dir / name).string(), result); }));
    }
    // Wall time of the whole loop, including the bookkeeping between stages, so it is somewhat
    // more than the sum of the stage times.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Medians keep the few very large pictures from dominating: with 20 entries the result is the mean
// of the 10th and 11th in sorted order. They therefore do not add up to the time of a pass.
void print_stages(const char* title, const Stages& s) {
    std::printf(
        "%s, median ms per picture: decode %.1f | input %.1f | open %.1f | run %.1f | "
        "composite %.1f | write %.1f\n",
        title, median_ms(s.decode), median_ms(s.input), median_ms(s.open), median_ms(s.run),
        median_ms(s.result), median_ms(s.write));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string models = TEST_MODELS_DIR;
    const std::string model_two = argc > 1 ? argv[1] : models + "/heavy_single_image.onnx";
    // The process id keeps benchmarks running at the same time out of each other's folders.
    const fs::path dir = fs::temp_directory_path() / ("bench_image_" + std::to_string(::getpid()));
    // Inputs and results are kept apart because the whole job below is given the input folder
    // itself, not a list of paths.
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    const std::vector<std::string> paths = make_pictures(dir / "in");

    // The image job's sessions as its thread plan makes them, and with the library's defaults.
    const ThreadPlan plan = thread_plan_here(JobKind::image);
    const ort::ThreadOptions planned = model_session_threads(plan), library_default{};
    // These times are never printed; the pass runs for its side effects on one 640x480 picture.
    Stages warm;
    pass({paths[0]}, model_two, true, dir / "out", warm, planned);  // first-use costs left out
    Stages per_picture, reused, reused_default;
    const double opened_s = pass(paths, model_two, false, dir / "out", per_picture, planned);
    const double reused_s = pass(paths, model_two, true, dir / "out", reused, planned);
    const double default_s =
        pass(paths, model_two, true, dir / "out", reused_default, library_default);

    // The alpha path of one picture: the matte picture, the second decode and the PNG write.
    SingleImageMattingModel model(model_two);
    // Decoding and matting stay outside the timer, so the alpha figure covers the call to
    // write_alpha_result alone. One model serves all the pictures, opened without the planned
    // thread options.
    for (const std::string& path : paths) {
        const cv::Mat frame = cv::imread(path);
        const cv::Mat matte =
            render_model_two(frame, matte_with_model_two(frame, model), std::nullopt);
        reused.alpha.push_back(time_ms([&] {
            write_alpha_result(path, matte, (dir / "out").string(),
                               split_image_name(file_name_of(path)).imgname);
        }));
    }

    // The whole job as a worker runs it (its console lines are not wanted here).
    std::ostringstream console;
    std::streambuf* saved = std::cout.rdbuf(console.rdbuf());
    // Divided by 1000 to get seconds, the unit that pass returns, so the rates can be compared.
    const double job_s =
        time_ms([&] {
            infer_rvm_frame(models + "/counting.onnx", model_two, (dir / "in").string(),
                            (dir / "out").string(), false, 0, 1);
        }) /
        1000.0;
    // The stream must get its own buffer back before console is destroyed at the end of main, or
    // the flush at exit would use a dead buffer.
    std::cout.rdbuf(saved);

    std::printf("cores: %d (affinity; the machine has %u), OpenCV threads: %d, model two: %s\n",
                available_cores(), std::thread::hardware_concurrency(), cv::getNumThreads(),
                model_two.c_str());
    std::printf("thread plan: %d model threads, spinning %s\n", plan.model_threads,
                plan.model_spinning ? "on" : "off");
    std::printf("20 pictures, 300x200 to 4000x3000, composite over green\n");
    // The rate is pictures over wall seconds: 20 pictures in 4 s print as 5.00.
    std::printf("session opened per picture: %.2f pictures/s (%.2f s)\n",
                static_cast<double>(paths.size()) / opened_s, opened_s);
    std::printf("session reused:             %.2f pictures/s (%.2f s)\n",
                static_cast<double>(paths.size()) / reused_s, reused_s);
    std::printf("session reused, the library's default threads: %.2f pictures/s (%.2f s)\n",
                static_cast<double>(paths.size()) / default_s, default_s);
    std::printf("whole job (infer_rvm_frame): %.2f pictures/s (%.2f s)\n",
                static_cast<double>(paths.size()) / job_s, job_s);
    print_stages("opened per picture", per_picture);
    print_stages("reused            ", reused);
    print_stages("reused, default   ", reused_default);
    std::printf("alpha result (second decode, alpha, PNG write): median %.1f ms per picture\n",
                median_ms(reused.alpha));
    fs::remove_all(dir);
    return 0;
}
