#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "ort/session.h"

namespace inference_onnx_static {

// The kind of job a plan is for: a video job reads and writes frames on threads of its own
// beside the model; an image job does everything on one thread between model runs.
enum class JobKind { video, image };

// How a job spreads over the cores it may use. Every count is explicit: left to choose, ONNX
// Runtime, OpenCV and FFmpeg each size their pools from the whole machine, not the affinity.
struct ThreadPlan {
    int model_threads = 1;              // ONNX Runtime's intra-op threads
    bool model_spinning = false;        // whether those threads spin while waiting for work
    int inter_op_threads = 1;           // the models run their nodes in sequence
    int opencv_threads = 1;             // OpenCV's pool while the job runs
    bool separate_encoder = false;      // video: mp4v encoding on its own thread beside compositing
    int mp4v_encoder_threads = 1;       // video: slice threads of the mp4v encoder
    bool helpers_behind_model = false;  // video: reader and writer may yield to a slow model
    bool separate_scaler = false;   // video: the resize back to the source size on its own thread
    int alpha_encoder_threads = 1;  // video: each transparent video's encoder (alpha background)
    int h264_encoder_threads = 1;   // video: the command line's H.264 encoder (flat backgrounds)
    int decoder_threads = 1;        // video: the source's decoder, on the reader thread
    // video: the model's threads once its first frames show it to be the limit by far; its
    // session is opened again where they differ from the ones above.
    int bound_model_threads = 1;
    bool bound_model_spinning = false;
};

// The plan for a job of this kind on this many cores (the process's affinity).
ThreadPlan thread_plan(int cores, JobKind kind);

// The model sessions' share of a plan.
ort::ThreadOptions model_session_threads(const ThreadPlan& plan);

// The model sessions' share of a plan once the model is known to be the limit.
ort::ThreadOptions bound_model_session_threads(const ThreadPlan& plan);
// Whether that share differs from the one the job opens the model with.
bool reopens_when_bound(const ThreadPlan& plan);

// Threads for the model in a video job on this many cores, as its thread plan gives them.
// Always a number: left to choose, the library pins one thread to every core, ignoring the
// process's affinity.
int video_model_threads(int available_cores);

// The plan for a job of this kind on the cores this process may use.
ThreadPlan thread_plan_here(JobKind kind);

// How an image job spreads its pictures over the cores: several at once, each on a worker with
// sessions of its own and fewer threads, where the cores and the memory allow.
struct PictureBatchPlan {
    int pictures = 1;        // pictures matted at once
    int model_threads = 1;   // each worker's intra-op threads
    int opencv_threads = 1;  // OpenCV's pool while the job runs
    // What each picture's pixel limit is taken from: the memory available shared among the
    // pictures in flight; nothing where it cannot be read.
    std::optional<uint64_t> memory_per_picture;
};

// The picture batch for an image job of `entries` entries on this many cores with this much
// memory available, whose pictures hold bytes_per_pixel at their peak; one picture at a time
// when the preview is shown (it belongs to the job's own thread).
PictureBatchPlan picture_batch_plan(int cores, std::optional<uint64_t> available_memory,
                                    uint64_t bytes_per_pixel, size_t entries, bool preview);

}  // namespace inference_onnx_static
