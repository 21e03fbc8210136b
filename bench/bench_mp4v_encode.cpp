// The mp4v writer alone on the cores this process may use (narrow them with taskset): median ms
// per frame to write moving, detailed pictures at each slice thread count.
//   bench_mp4v_encode [WIDTHxHEIGHT] [FRAMES] [ROUNDS] [THREADS...]
// Each round writes the file once per thread count, in turn, so every count sees the same load.
#include <unistd.h>

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "common/available_cores.h"
#include "common/opencv_threads.h"
#include "media/mp4v_file.h"

using namespace inference_onnx_static;
namespace fs = std::filesystem;

namespace {

std::vector<cv::Mat> pictures_of(cv::Size size, int frames) {
    std::vector<cv::Mat> pictures;
    cv::Mat noise(size, CV_8UC3);
    cv::randu(noise, 0, 256);
    cv::GaussianBlur(noise, noise, {0, 0}, 3.0);
    for (int k = 0; k < frames; ++k) {
        cv::Mat picture = noise.clone();
        cv::circle(picture, {(k * 7) % size.width, size.height / 2}, size.height / 5,
                   cv::Scalar(30, 200, 60), cv::FILLED);
        cv::putText(picture, std::to_string(k), {size.width / 3, size.height / 3},
                    cv::FONT_HERSHEY_SIMPLEX, size.height / 200.0, cv::Scalar(255, 255, 255), 3);
        pictures.push_back(picture);
    }
    return pictures;
}

// Median ms per picture written, the first two left out.
double write_ms(const fs::path& file, const std::vector<cv::Mat>& pictures, int threads) {
    Mp4vFile writer;
    if (!writer.open(file.string(), 25, pictures.front().size(), threads))
        throw std::runtime_error("cannot write " + file.string());
    std::vector<double> ms;
    for (size_t k = 0; k < pictures.size(); ++k) {
        const double t = time_ms([&] { writer.write(pictures[k]); });
        if (k >= 2) ms.push_back(t);
    }
    writer.release();
    return median_ms(ms);
}

}  // namespace

int main(int argc, char** argv) {
    cv::Size size(1920, 1080);
    if (argc > 1 && std::sscanf(argv[1], "%dx%d", &size.width, &size.height) != 2)
        throw std::invalid_argument("size must be WIDTHxHEIGHT");
    const int frames = argc > 2 ? std::stoi(argv[2]) : 60;
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
    std::vector<int> counts;
    for (int k = 4; k < argc; ++k) counts.push_back(std::stoi(argv[k]));
    if (counts.empty()) counts = {1, 2, 3, 4};
    const OpenCvThreads single(1);

    const fs::path dir =
        fs::temp_directory_path() / ("bench_mp4v_encode." + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::vector<cv::Mat> pictures = pictures_of(size, frames);
    std::vector<std::vector<double>> ms(counts.size());
    for (int round = 0; round < rounds; ++round)
        for (size_t c = 0; c < counts.size(); ++c)
            ms[c].push_back(write_ms(dir / "out.mp4", pictures, counts[c]));
    fs::remove_all(dir);

    std::printf("cores: %d (affinity), %dx%d, %d frames, %d rounds\n", available_cores(),
                size.width, size.height, frames, rounds);
    for (size_t c = 0; c < counts.size(); ++c) {
        std::printf("  %d threads (%d slices): median ms per frame", counts[c],
                    mp4v_slice_threads(counts[c], size));
        for (const double v : ms[c]) std::printf(" %.2f", v);
        std::printf("  -> %.2f\n", median_ms(ms[c]));
    }
    return 0;
}
