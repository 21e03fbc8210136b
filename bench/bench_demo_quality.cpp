// Quality of the demo weights on the sample pictures with hand-drawn person outlines: the
// person IoU of each model's matte (threshold 0.5) and the time per picture, then model one's
// flicker on a still picture with fresh noise, states carried against zero states per frame.
// Usage: bench_demo_quality [WEIGHTS_DIR [SAMPLES_DIR [FRAMES [THREADS]]]]
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "common/available_cores.h"
#include "common/thread_plan.h"
#include "person_scorer.h"

using namespace demo_quality;
using namespace inference_onnx_static;

int main(int argc, char** argv) {
    const std::string weights = argc > 1 ? argv[1] : DEMO_WEIGHTS_DIR;
    const std::string samples = argc > 2 ? argv[2] : DEMO_SAMPLES_DIR;
    const int frames = argc > 3 ? std::stoi(argv[3]) : 30;
    const int threads = argc > 4 ? std::stoi(argv[4]) : available_cores();
    constexpr int kRuns = 3;
    cv::setNumThreads(threads);
    std::printf(
        "cores available: %d; model one and OpenCV: %d threads; model two: the image job's "
        "thread plan\n",
        available_cores(), threads);
    std::printf("weights: %s\n", weights.c_str());

    RecurrentMattingModel one(weights + "/model0.onnx", threads);
    SingleImageMattingModel two(weights + "/model1.onnx",
                                model_session_threads(thread_plan_here(JobKind::image)));
    std::printf("\n%-18s %-6s %8s %14s\n", "picture", "model", "IoU", "ms/picture");
    for (const PersonMask& m : load_person_masks(PERSON_MASKS_JSON)) {
        const cv::Mat picture = cv::imread(samples + "/" + m.picture);
        if (picture.empty()) {
            std::printf("%-18s missing in %s\n", m.picture.c_str(), samples.c_str());
            continue;
        }
        for (int model = 0; model < 2; ++model) {
            cv::Mat matte;
            std::vector<double> ms;
            for (int i = 0; i < kRuns + 1; ++i) {
                const double t = time_ms([&] {
                    matte =
                        model == 0 ? model_one_matte(picture, one) : model_two_matte(picture, two);
                });
                if (i > 0) ms.push_back(t);  // the first run warms the session up
            }
            std::printf("%-18s %-6s %8.3f %14.1f\n", m.picture.c_str(), model == 0 ? "one" : "two",
                        person_iou(matte, m.person, m.ignore), median_ms(ms));
        }
    }

    const cv::Mat still = cv::imread(samples + "/grace_hopper.jpg");
    if (still.empty()) return 0;
    const std::vector<cv::Mat> clip = noisy_clip(still, frames, 4.0, 20240611);
    Flicker f;
    const double ms = time_ms([&] { f = measure_flicker(clip, one); });
    std::printf("\nflicker, grace_hopper.jpg at 1280x720, %d frames, noise sigma 4 levels:\n",
                frames);
    std::printf(
        "  mean |change| of model one's matte per frame: carried states %.5f (%.2f levels), "
        "zero states per frame %.5f (%.2f levels), ratio %.2f\n",
        f.carried, 255 * f.carried, f.per_frame, 255 * f.per_frame,
        f.per_frame > 0 ? f.carried / f.per_frame : 0.0);
    std::printf("  %.1f ms per step, normalising included (two steps a frame)\n",
                ms / (2.0 * frames));
    return 0;
}
