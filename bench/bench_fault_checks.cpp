// What the video job's fault checks cost: the scan of model one's foreground and alpha for
// values no picture can be made of (every frame, on the writer thread), and reading the written
// video back before its rename (once per result). Both run on one thread.
#include <unistd.h>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "common/available_cores.h"
#include "media/written_video.h"
#include "models/output_check.h"

using namespace inference_onnx_static;

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::stoi(argv[1]) : 150;
    std::printf("cores available to the process: %d; both checks run on 1 thread\n",
                available_cores());

    // fgr (3 planes) and pha at the model's 1280 x 720.
    const size_t plane = 1280 * 720;
    std::vector<float> values(4 * plane, 0.5f);
    std::vector<double> scan;
    size_t faults = 0;
    for (int run = 0; run < 200; ++run)
        scan.push_back(time_ms(
            [&] { faults += find_value_fault(values.data(), values.size()) != ValueFault::none; }));
    std::printf("value scan, 1280x720 fgr+pha: median %.3f ms per frame (%zu faults)\n",
                median_ms(scan), faults);

    const std::string file = (std::filesystem::temp_directory_path() /
                              ("bench_written_" + std::to_string(getpid()) + ".mp4"))
                                 .string();
    {
        cv::VideoWriter writer(file, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'),
                               25, cv::Size(1280, 720));
        cv::Mat frame(720, 1280, CV_8UC3);
        for (int k = 0; k < frames; ++k) {
            cv::randu(frame, 0, 256);
            writer.write(frame);
        }
    }
    std::vector<double> verify;
    for (int run = 0; run < 5; ++run)
        verify.push_back(time_ms([&] { verify_written_video(file, "bench", frames); }));
    std::printf("read-back check, %d frames 1280x720 mp4v (%.1f MB): median %.1f ms per result\n",
                frames, static_cast<double>(std::filesystem::file_size(file)) / 1e6,
                median_ms(verify));
    std::filesystem::remove(file);
    return 0;
}
