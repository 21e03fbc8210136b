// An image job over a folder of sample pictures with model one, green results: one picture at
// a time (the job before pictures went side by side) against the batch the thread plan gives
// these cores, taken in turn round by round; seconds per job and pictures per second.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/available_cores.h"
#include "common/available_memory.h"
#include "common/thread_plan.h"
#include "image/image_job.h"

using namespace inference_onnx_static;
namespace fs = std::filesystem;

namespace {

// The sample pictures copied in turn until the folder holds `count`.
void fill_folder(const fs::path& samples, const fs::path& in, int count) {
    std::vector<fs::path> pictures;
    for (const auto& e : fs::directory_iterator(samples)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".png" || ext == ".jpg") pictures.push_back(e.path());
    }
    std::sort(pictures.begin(), pictures.end());
    if (pictures.empty()) throw std::runtime_error("no .png or .jpg in " + samples.string());
    for (int i = 0; i < count; ++i) {
        const fs::path& from = pictures[static_cast<size_t>(i) % pictures.size()];
        fs::copy_file(from, in / ("p" + std::to_string(100 + i) + from.extension().string()));
    }
}

double job_seconds(const std::string& weights, const fs::path& in, const fs::path& out,
                   const PictureBatchPlan& plan) {
    fs::remove_all(out);
    fs::create_directories(out);
    std::ostringstream console;  // the job's lines are not the figures
    std::streambuf* const before = std::cout.rdbuf(console.rdbuf());
    const auto t0 = std::chrono::steady_clock::now();
    run_image_job(weights + "/model0.onnx", weights + "/model1.onnx", in.string(), out.string(),
                  false, 0, 0, [&plan](size_t, uint64_t, bool) { return plan; });
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::cout.rdbuf(before);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string weights = argc > 1 ? argv[1] : "app/weights";
    const fs::path samples = argc > 2 ? argv[2] : "app/inputs";
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
    const int count = argc > 4 ? std::stoi(argv[4]) : 12;
    const fs::path dir = fs::temp_directory_path() / ("bench_batch_" + std::to_string(::getpid()));
    fs::create_directories(dir / "in");
    fill_folder(samples, dir / "in", count);

    const int cores = available_cores();
    const PictureBatchPlan one =
        picture_batch_plan(cores, available_memory(), 8, static_cast<size_t>(count), true);
    PictureBatchPlan batch =
        picture_batch_plan(cores, available_memory(), 8, static_cast<size_t>(count), false);
    // Optional override of the plan: pictures at once and threads each.
    if (argc > 6) {
        batch.pictures = std::stoi(argv[5]);
        batch.model_threads = std::stoi(argv[6]);
        batch.opencv_threads = batch.pictures > 1 ? 1 : batch.model_threads;
    }
    std::printf("%d cores, %d pictures; one at a time: %d threads; batch: %d x %d threads\n", cores,
                count, one.model_threads, batch.pictures, batch.model_threads);
    job_seconds(weights, dir / "in", dir / "out", one);  // first-use costs left out
    std::vector<double> ones, batches;
    for (int r = 0; r < rounds; ++r) {
        ones.push_back(job_seconds(weights, dir / "in", dir / "out", one));
        batches.push_back(job_seconds(weights, dir / "in", dir / "out", batch));
        std::printf("round %d: one at a time %.2f s, batch %.2f s (%.2fx)\n", r + 1, ones.back(),
                    batches.back(), ones.back() / batches.back());
    }
    std::sort(ones.begin(), ones.end());
    std::sort(batches.begin(), batches.end());
    const double a = ones[ones.size() / 2], b = batches[batches.size() / 2];
    std::printf(
        "median: one at a time %.2f s (%.2f pictures/s), batch %.2f s (%.2f pictures/s), "
        "%.2fx\n",
        a, count / a, b, count / b, a / b);
    fs::remove_all(dir);
    return 0;
}
