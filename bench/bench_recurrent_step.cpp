// Median milliseconds per Step of the compute-heavy recurrent test model at 1280 x 720,
// and the cost of normalize per frame.
#include <cstdio>
#include <opencv2/core/utility.hpp>
#include <string>
#include <thread>
#include <utility>

#include "bench_stats.h"
#include "models/model_one.h"
#include "models/preprocessing.h"

using namespace inference_onnx_static;

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : std::string(TEST_MODELS_DIR) + "/heavy.onnx";
    const int runs = argc > 2 ? std::stoi(argv[2]) : 20;
    // A thread count stands in for a smaller machine where CPU affinity is not enforced.
    const int threads = argc > 3 ? std::stoi(argv[3]) : 0;
    if (threads > 0) cv::setNumThreads(threads);
    cv::Mat frame(RecurrentMattingModel::kFrameSize, CV_8UC3);
    cv::randu(frame, 0, 256);

    std::vector<double> norm_ms;
    Tensor src;
    for (int i = 0; i < runs; ++i) norm_ms.push_back(time_ms([&] { normalize(frame, src); }));

    // Steps as the video job takes them (outputs handed back and filled again), in turn with
    // steps whose outputs the library allocates each time.
    RecurrentMattingModel model(path, threads), plain(path, threads);
    RecurrentState state = RecurrentState::initial();
    std::vector<double> step_ms, fresh_ms;
    for (int i = 0; i < runs + 2; ++i) {
        const double ms = time_ms([&] {
            StepResult out = model.step(src, state);
            model.recycle(std::exchange(state, std::move(out.next)));
            model.recycle(std::move(out));
        });
        if (i >= 2) step_ms.push_back(ms);  // the first runs warm the session up
        RecurrentState kept = RecurrentState::initial();
        const double fresh = time_ms([&] {
            StepResult out = plain.step(src, kept);
            kept = std::move(out.next);
        });
        if (i >= 2) fresh_ms.push_back(fresh);
    }
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    std::printf("model: %s, threads: %s\n", path.c_str(),
                threads > 0 ? std::to_string(threads).c_str() : "library default");
    std::printf("normalize 1280x720: median %.3f ms over %d runs\n", median_ms(norm_ms), runs);
    std::printf("step 1280x720:      median %.2f ms over %d runs (outputs filled again)\n",
                median_ms(step_ms), runs);
    std::printf("                    median %.2f ms over %d runs (outputs allocated each step)\n",
                median_ms(fresh_ms), runs);
    return 0;
}
