#pragma once
#include <cstdint>
#include <vector>

namespace inference_onnx_static {

// A dense float32 tensor in batch, channel, height, width order.
struct Tensor {
    std::vector<int64_t> shape;
    std::vector<float> data;
};

}  // namespace inference_onnx_static
