// One-thread times of the per-frame loops around the model in a video job: the input's
// normalize, the composite with its value check, and the matte picture.
//   bench_frame_loops [runs]   (default 60 runs per figure; pin it to one core with taskset)
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_model_output.h"
#include "bench_stats.h"
#include "common/available_cores.h"
#include "models/output_check.h"
#include "models/preprocessing.h"
#include "render/compositing.h"
#include "render/result_picture.h"

using namespace inference_onnx_static;

namespace {}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    cv::setNumThreads(1);  // as while frames run: OpenCV's pool held to one thread
    std::printf("cores in affinity: %d, OpenCV threads: %d, runs per figure: %d (median)\n",
                available_cores(), cv::getNumThreads(), runs);
    const BackgroundRgb green{0.47, 1.0, 0.6};
    for (const cv::Size size : {cv::Size(1280, 720), cv::Size(1920, 1080)}) {
        cv::Mat frame(size, CV_8UC3);
        cv::randu(frame, 0, 256);
        Tensor input;
        const double normalize_ms = median_of(runs, [&] { normalize(frame, input); });

        const StepResult out = model_output(size.height, size.width, false);
        const StepResult soft = model_output(size.height, size.width, true);
        cv::Mat picture;
        bool clean = true;
        const auto composite = [&](const StepResult& values) {
            return median_of(runs, [&] {
                clean = composite_over_background_in_range(values.fgr.data(), values.pha.data(),
                                                           size.height, size.width, green,
                                                           kLargestModelValue, picture) &&
                        clean;
            });
        };
        const double composite_ms = composite(out);
        const double soft_ms = composite(soft);
        RenderBuffers buffers;
        const double matte_ms =
            median_of(runs, [&] { render_model_one(out, std::nullopt, size, buffers); });
        std::printf(
            "%dx%d: normalize %.3f ms, composite+check %.3f ms (soft alpha %.3f ms)%s, "
            "matte picture %.3f ms\n",
            size.width, size.height, normalize_ms, composite_ms, soft_ms,
            clean ? "" : " (values out of range!)", matte_ms);
    }
    return 0;
}
