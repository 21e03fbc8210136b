/*
 * Asks the kernel for the affinity mask, falling back to the hardware count, which may be 0.
 */
#include "common/available_cores.h"

#include <sched.h>

#include <thread>

namespace inference_onnx_static {

int available_cores() {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) return CPU_COUNT(&cores);
    return static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace inference_onnx_static
