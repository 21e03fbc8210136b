#pragma once

namespace inference_onnx_static {

// The number of cores this process may run on: its affinity, which taskset narrows.
int available_cores();

}  // namespace inference_onnx_static
