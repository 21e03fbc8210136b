// Cost of the demo weights made by scripts/fetch-demo-weights: opening each model, model one's
// Step on a 1280 x 720 frame (person network at 512 x 288, guided filter to 1280 x 720, the
// memory carried from step to step), and model two (the salient network at 1024 x 1024) on the
// input sizes of a 1280 x 720 and a 512 x 512 picture. Model two runs at most 3 times.
// Usage: bench_demo_weights [WEIGHTS_DIR [RUNS [THREADS]]]
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "common/available_cores.h"
#include "models/model_one.h"
#include "models/preprocessing.h"

using namespace inference_onnx_static;

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "./weights";
    const int runs = argc > 2 ? std::stoi(argv[2]) : 10;
    // ONNX Runtime pins its default threads to all cores, so taskset alone does not stand in
    // for a smaller machine: give the thread count too.
    const int threads = argc > 3 ? std::stoi(argv[3]) : 0;
    if (threads > 0) cv::setNumThreads(threads);
    std::printf("cores available: %d, threads: %s, runs: %d\n", available_cores(),
                threads > 0 ? std::to_string(threads).c_str() : "library default", runs);

    cv::Mat frame(720, 1280, CV_8UC3);
    cv::randu(frame, 0, 256);
    Tensor src = normalize(frame);
    std::vector<double> open_ms, step_ms;
    for (int i = 0; i < 3; ++i)
        open_ms.push_back(time_ms([&] { RecurrentMattingModel(dir + "/model0.onnx", threads); }));
    RecurrentMattingModel model0(dir + "/model0.onnx", threads);
    RecurrentState state = RecurrentState::initial();
    for (int i = 0; i < runs + 1; ++i) {
        const double ms = time_ms([&] {
            StepResult out = model0.step(src, state);
            state = std::move(out.next);
        });
        if (i > 0) step_ms.push_back(ms);  // the first run warms the session up
    }
    std::printf("model0 open:              median %7.1f ms\n", median_ms(open_ms));
    std::printf("model0 step 1280x720:     median %7.1f ms\n", median_ms(step_ms));

    open_ms.clear();
    for (int i = 0; i < 3; ++i)
        open_ms.push_back(time_ms([&] { ort::Session(dir + "/model1.onnx", threads); }));
    std::printf("model1 open:              median %7.1f ms\n", median_ms(open_ms));
    ort::Session model1(dir + "/model1.onnx", threads);
    const std::vector<std::string> in_names = {model1.inputs().at(0).name};
    const std::vector<std::string> out_names = {model1.outputs().at(0).name};
    for (const auto& [h, w] : std::vector<std::pair<int64_t, int64_t>>{{512, 896}, {512, 512}}) {
        std::vector<float> input(static_cast<size_t>(3 * h * w), 0.25f);
        ort::Value value = ort::Value::view(input.data(), input.size(), {1, 3, h, w});
        std::vector<double> run_ms;
        for (int i = 0; i < std::min(runs, 3) + 1; ++i) {
            const double ms = time_ms([&] { model1.run(in_names, {value.get()}, out_names); });
            if (i > 0) run_ms.push_back(ms);
        }
        std::printf("model1 run 1x3x%ldx%ld:  median %7.1f ms\n", static_cast<long>(h),
                    static_cast<long>(w), median_ms(run_ms));
    }
    return 0;
}
