#pragma once
// How a video job's frames are split into consecutive segments matted side by side: pure
// decisions, tested without files.
#include <cstdint>
#include <optional>
#include <vector>

namespace inference_onnx_static {

// Frames each segment mattes before its first written one and throws away, so that the
// recurrent state has settled when its frames start (bench_segment_seams: the worst seam frame
// of a moving clip differed from one pipeline's by 0.021 to 0.027 in mean absolute alpha with
// 0 to 16 frames, by 0.005 to 0.006 with 32, 64 or 100).
inline constexpr int kSegmentWarmUp = 32;
// Below this many cores a job keeps one segment: its pictures and bytes stay those of the
// single pipeline, which two cores run as fast as two one-threaded sessions would allow
// without doubling the memory.
inline constexpr int kFewestCoresForSegments = 4;
// The shortest segment worth its warm-up: shorter videos are split into fewer segments.
inline constexpr int kShortestSegment = 48;
// Frames a segment should have per warm-up frame: each round of segments costs every session a
// warm-up, so a video gets another round for every this many frames a session (ten times the
// warm-up: a tenth more steps). Rounds let a stopped job keep its finished ones.
inline constexpr int kRoundFrames = 10 * kSegmentWarmUp;
inline constexpr int kMostRounds = 16;

// How many sessions run side by side, each with how many model threads, over how many segments.
struct SegmentShape {
    int sessions = 1;       // model sessions matting at once, each its own decoder and encoder
    int model_threads = 1;  // each session's intra-op threads
    int segments = 1;       // 1: the job runs as a single pipeline
    int warm_up = 0;        // frames matted before each segment's first, not written
};

// Chooses the shape from the cores, the memory a session takes and what the machine has left
// (none: not known), and the frames the header announces (0: not known, one segment).
SegmentShape segment_shape(int cores, std::optional<uint64_t> available_memory,
                           uint64_t session_bytes, int frames);

// One segment's frames of the written video, counted from 0: it mattes from warm_start, writes
// [first, end); end is -1 for the last segment, which goes on to the video's real end.
struct SegmentRange {
    int64_t warm_start = 0;
    int64_t first = 0;
    int64_t end = -1;
    bool operator==(const SegmentRange& other) const {
        return warm_start == other.warm_start && first == other.first && end == other.end;
    }
};

// frames split into segments taken by sessions in rounds (sessions at a time, in order), each
// warming up over warm_up frames before its first (the first segment from frame 0). Of R
// rounds, round r (from 0) has segments of weight R + 1 - r (3 : 2 for two), the frames shared
// out by weight, the remainder to the first; sessions 0 means one round.
std::vector<SegmentRange> segment_ranges(int frames, int segments, int warm_up, int sessions = 0);

// Whether frame (counted from 0) is written by range.
inline bool writes_frame(const SegmentRange& range, int64_t frame) {
    return frame >= range.first && (range.end < 0 || frame < range.end);
}

}  // namespace inference_onnx_static
