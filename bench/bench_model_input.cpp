// The model's input made from one decoded frame on one OpenCV thread: cv::resize then normalize
// against the fused pass, median milliseconds per frame.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <vector>

#include "bench_stats.h"
#include "common/available_cores.h"
#include "common/opencv_threads.h"
#include "models/fused_input.h"
#include "models/model_one.h"
#include "models/preprocessing.h"

using namespace inference_onnx_static;

int main() {
    const OpenCvThreads one(1);
    const cv::Size target = RecurrentMattingModel::kFrameSize;
    std::printf("model input %dx%d, 1 OpenCV thread, %d core(s) in the affinity\n", target.width,
                target.height, available_cores());
    // 2560x1440 is exactly twice the model's size: cv::resize's area path.
    for (const cv::Size source :
         {cv::Size(1920, 1080), cv::Size(3840, 2160), cv::Size(854, 480), cv::Size(2560, 1440)}) {
        cv::Mat frame(source, CV_8UC3);
        cv::randu(frame, 0, 256);
        cv::Mat buffer;
        Tensor tensor;
        std::vector<double> old_ms, fused_ms;
        for (int i = 0; i < 120; ++i) {
            old_ms.push_back(time_ms([&] {
                cv::resize(frame, buffer, target);
                normalize(buffer, tensor);
            }));
            fused_ms.push_back(time_ms([&] { resize_normalize(frame, target, tensor, buffer); }));
        }
        std::printf("%dx%d: resize + normalize %.2f ms, fused %.2f ms\n", source.width,
                    source.height, median_ms(old_ms), median_ms(fused_ms));
    }
    return 0;
}
