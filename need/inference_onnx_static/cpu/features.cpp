/*
 * Detects the processor's vector extensions once and narrows them to what an Instructions value
 * permits.
 */
#include "cpu/kernels.h"

namespace inference_onnx_static {

ProcessorFeatures processor_features() {
    // Initialised on the first call, even with several threads calling; on other architectures
    // every flag stays false.
    static const ProcessorFeatures has = [] {
        ProcessorFeatures f;
#if defined(__x86_64__)
        f.sse2 = __builtin_cpu_supports("sse2");
        f.ssse3 = __builtin_cpu_supports("ssse3");
        f.avx = __builtin_cpu_supports("avx");
        f.avx2 = __builtin_cpu_supports("avx2");
#endif
        return f;
    }();
    return has;
}

bool processor_has_avx2() {
    return processor_features().avx2;
}

ProcessorFeatures usable_features(Instructions instructions) {
    switch (instructions) {
        case Instructions::best:
            return processor_features();
        case Instructions::baseline: {
            ProcessorFeatures f;
            // Copied from detection rather than set to true, so it stays false where there is no
            // SSE2.
            f.sse2 = processor_features().sse2;
            return f;
        }
        case Instructions::plain:
            break;
    }
    return {};
}

}  // namespace inference_onnx_static
