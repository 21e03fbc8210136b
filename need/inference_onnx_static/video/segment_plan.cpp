/*
 * Decides how a video is cut into consecutive frame ranges and how many one-threaded sessions
 * matte them. segment_shape settles the counts from cores, free memory and video length, and
 * returns the default single pipeline when there are too few of any. segment_ranges turns such
 * counts into ranges that meet without gap or overlap. Neither function keeps state or touches
 * files.
 */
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
    // At least one session remains however little memory is left.
    if (available_memory && session_bytes > 0)
        sessions = static_cast<int>(
            std::min<uint64_t>(static_cast<uint64_t>(sessions),
                               std::max<uint64_t>(*available_memory / session_bytes, 1)));
    const int longest_split = frames / kShortestSegment;
    // With 10000 frames on 4 cores, 10000 / (4 * 320) gives 7 rounds and so 28 segments, under the
    // 208 the shortest length allows.
    const int rounds = std::clamp(frames / (sessions * kRoundFrames), 1, kMostRounds);
    const int segments = std::min(sessions * rounds, longest_split);
    sessions = std::min(sessions, segments);
    if (sessions < 2) return shape;
    shape.sessions = sessions;
    shape.model_threads = 1;
    shape.segments = segments;
    shape.warm_up = kSegmentWarmUp;
    return shape;
}

std::vector<SegmentRange> segment_ranges(int frames, int segments, int warm_up, int sessions) {
    segments = std::max(segments, 1);
    frames = std::max(frames, 0);
    if (sessions <= 0 || sessions > segments) sessions = segments;
    const int rounds = (segments + sessions - 1) / sessions;
    std::vector<int64_t> weights(static_cast<size_t>(segments));
    int64_t total = 0;
    for (int k = 0; k < segments; ++k)
        total += weights[static_cast<size_t>(k)] = rounds + 1 - k / sessions;
    std::vector<int64_t> lengths(static_cast<size_t>(segments));
    int64_t given = 0;
    for (int k = 0; k < segments; ++k)
        given += lengths[static_cast<size_t>(k)] = frames * weights[static_cast<size_t>(k)] / total;
    // Rounding down loses less than one frame a segment, so one pass from the front uses up the
    // rest. 1000 frames in 4 segments for 2 sessions weigh 3, 3, 2, 2 and get 300, 300, 200, 200.
    for (int64_t k = 0; given < frames; k = (k + 1) % segments, ++given)
        ++lengths[static_cast<size_t>(k)];
    std::vector<SegmentRange> ranges;
    int64_t first = 0;
    for (int k = 0; k < segments; ++k) {
        SegmentRange range;
        range.first = first;
        range.warm_start = std::max<int64_t>(first - warm_up, 0);
        first += lengths[static_cast<size_t>(k)];
        range.end = k + 1 == segments ? -1 : first;
        ranges.push_back(range);
    }
    return ranges;
}

}  // namespace inference_onnx_static
