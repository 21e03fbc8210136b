#include "video/segment_plan.h"

#include <algorithm>

namespace inference_onnx_static {

SegmentShape segment_shape(int cores, std::optional<uint64_t> available_memory,
                           uint64_t session_bytes, int frames) {
    SegmentShape shape;
    cores = std::max(cores, 1);
    if (cores < kFewestCoresForSegments || frames < 2 * kShortestSegment) return shape;
    // One-threaded sessions side by side: the network's step hardly scales with threads
    // (158 ms on one, 70 ms on four), so each core mattes its own frames. The readers and
    // writers of all of them take about a core between them from 8 cores on.
    int sessions = cores >= 8 ? cores - 1 : cores;
    if (available_memory && session_bytes > 0)
        sessions = static_cast<int>(
            std::min<uint64_t>(static_cast<uint64_t>(sessions),
                               std::max<uint64_t>(*available_memory / session_bytes, 1)));
    const int longest_split = frames / kShortestSegment;
    const int segments = std::min(sessions * kSegmentsPerSession, longest_split);
    sessions = std::min(sessions, segments);
    if (sessions < 2) return shape;
    shape.sessions = sessions;
    shape.model_threads = 1;
    shape.segments = segments;
    shape.warm_up = kSegmentWarmUp;
    return shape;
}

std::vector<SegmentRange> segment_ranges(int frames, int segments, int warm_up) {
    segments = std::max(segments, 1);
    frames = std::max(frames, 0);
    std::vector<SegmentRange> ranges;
    int64_t first = 0;
    for (int k = 0; k < segments; ++k) {
        const int64_t length = frames / segments + (k < frames % segments ? 1 : 0);
        SegmentRange range;
        range.first = first;
        range.warm_start = std::max<int64_t>(first - warm_up, 0);
        range.end = k + 1 == segments ? -1 : first + length;
        ranges.push_back(range);
        first += length;
    }
    return ranges;
}

}  // namespace inference_onnx_static
