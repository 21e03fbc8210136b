// One-thread times, per frame, of the command line's ways of making a result picture from model
// one's output at the source size (the writer thread's work), and of its H.264 encoding.
//   bench_backgrounds [runs]   (default 30 runs per figure; pin it to one core with taskset)
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_model_output.h"
#include "bench_stats.h"
#include "common/available_cores.h"
#include "cut/backdrop.h"
#include "cut/cut_options.h"
#include "cut/cut_render.h"
#include "media/h264_file.h"

using namespace inference_onnx_static;
using namespace inference_onnx_static::cut;

namespace {}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    cv::setNumThreads(1);  // as while frames run: OpenCV's pool held to one thread
    std::printf("cores in affinity: %d, OpenCV threads: %d, runs per figure: %d (median)\n",
                available_cores(), cv::getNumThreads(), runs);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench_backgrounds_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const StepResult out = model_output(720, 1280, false);
    for (const cv::Size size : {cv::Size(1280, 720), cv::Size(1920, 1080)}) {
        cv::Mat frame(size, CV_8UC3);
        cv::randu(frame, 0, 256);
        // A picture and a short video for the backgrounds; the video is the source too.
        const std::string picture = (dir / "bg.png").string();
        cv::imwrite(picture, frame);
        const std::string video = (dir / "bg.mp4").string();
        {
            cv::VideoWriter writer(video, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 25, size);
            for (int i = 0; i < 10; ++i) writer.write(frame);
        }
        std::printf("%dx%d:", size.width, size.height);
        const std::vector<std::pair<const char*, std::string>> kinds = {
            {"green", "green"},   {"colour", "#336699"}, {"alpha's matte", "alpha"},
            {"picture", picture}, {"video", video},      {"blur", "blur"}};
        for (const auto& [label, value] : kinds) {
            const Background background = parse_background(value);
            ModelOneRenderer renderer(background, VideoBackgroundEnd::loop, size, ResultKind::video,
                                      "bench");
            RenderBuffers buffers;
            cv::Mat reduced;
            const double ms = median_of(runs, [&] {
                // The blur's share of the reader's work counts too.
                if (renderer.needs_frame()) reduced = reduced_for_blur(frame);
                renderer.render(out, reduced, buffers);
            });
            std::printf(" %s %.2f ms,", label, ms);
        }
        for (int threads : {1, 2}) {
            H264File file(video, (dir / "out.mp4").string(), size, threads);
            const double ms = median_of(runs, [&] { file.write(frame); });
            std::printf(" H.264 (%d thread%s) %.2f ms", threads, threads > 1 ? "s" : "", ms);
        }
        std::printf("\n");
    }
    std::filesystem::remove_all(dir);
    return 0;
}
