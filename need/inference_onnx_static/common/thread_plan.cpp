#include "common/thread_plan.h"

#include <algorithm>

#include "common/available_cores.h"
#include "image/picture_limits.h"

namespace inference_onnx_static {

namespace {
// An image job mattes pictures side by side from this many cores on.
constexpr int kSmallestBatchCores = 4;
// The threads each picture's worker gets.
constexpr int kBatchThreadsPerPicture = 2;
// Every picture in flight keeps room for one of this many pixels (a 6000 x 4000 photo).
constexpr uint64_t kBatchPicturePixels = 24'000'000;
}  // namespace

ThreadPlan thread_plan(int cores, JobKind kind) {
    cores = std::max(cores, 1);
    ThreadPlan plan;
    // Spinning workers take the cores that reading, writing or another job need; the whole
    // loop ran faster with sleeping ones wherever measured.
    plan.model_spinning = false;
    plan.inter_op_threads = 1;
    if (kind == JobKind::image) {
        // Decoding and writing happen between model runs, so nothing competes for the cores.
        plan.model_threads = cores;
        plan.opencv_threads = cores;
        plan.bound_model_threads = plan.model_threads;
        return plan;
    }
    // The reader and the writer keep about a core busy beside the model; from 4 cores on that
    // core is left to them (3 threads of 4 and 5 of 6 ran faster than all cores or all but two).
    plan.model_threads = cores >= 4 ? cores - 1 : cores;
    // Every frame waits for the model's step: where it is by far the slowest stage, the reader
    // and the writer yield to its threads instead of delaying one of them.
    plan.helpers_behind_model = true;
    // Compositing and encoding together are the slowest stage beside a light model: on two
    // threads they keep up with it (measured from 2 cores on).
    plan.separate_encoder = cores >= 2;
    // The resize back to a larger source on a thread of its own ran no faster on 2 or 4 cores,
    // beside the one-threaded mp4v encode and again beside two slices (heavy model, 1080p).
    plan.separate_scaler = false;
    // Beside a light model the one-threaded mp4v encode held the 1080p loop from 4 cores on: two
    // slices ran it 7 to 23 % faster on 4 and 7 cores, three no faster, four took the model's
    // cores; on 2 cores, where the job is CPU-bound, slices only added work.
    plan.mp4v_encoder_threads = cores >= 4 ? 2 : 1;
    // OpenCV's pool would compete with the model: the helpers keep to their own thread.
    plan.opencv_threads = 1;
    // The two transparent videos' encoders: one thread each would cap the job near 15 frames a
    // second at 1280 x 720 whatever the cores; two keep them off the job's path beside a model
    // that keeps most cores busy, four from 8 cores on (VP9 has 4 tile columns at 1280 wide).
    plan.alpha_encoder_threads = cores >= 8 ? 4 : cores >= 2 ? 2 : 1;
    // The command line's one H.264 encoder beside the same model: as many as each of those.
    plan.h264_encoder_threads = plan.alpha_encoder_threads;
    // The source's decoder keeps ahead of the model on a few frame threads; each holds a picture
    // of its own, so more would only add memory (OpenCV's capture took one per core).
    plan.decoder_threads = std::min(cores, 4);
    // Once the model is the limit by far, the helpers step behind its threads and take little
    // beside it: from 8 cores on its workers then spin between its operations (a heavy model's
    // loop ran about 13 % faster so, in pairs of runs); on 4 cores it made no difference, and
    // beside a light model spinning workers took the cores the helpers need.
    plan.bound_model_threads = plan.model_threads;
    plan.bound_model_spinning = cores >= 8;
    return plan;
}

ort::ThreadOptions model_session_threads(const ThreadPlan& plan) {
    return ort::ThreadOptions{plan.model_threads, plan.inter_op_threads, plan.model_spinning};
}

ort::ThreadOptions bound_model_session_threads(const ThreadPlan& plan) {
    return ort::ThreadOptions{plan.bound_model_threads, plan.inter_op_threads,
                              plan.bound_model_spinning};
}

bool reopens_when_bound(const ThreadPlan& plan) {
    return plan.bound_model_threads != plan.model_threads ||
           plan.bound_model_spinning != plan.model_spinning;
}

int video_model_threads(int available_cores) {
    return thread_plan(available_cores, JobKind::video).model_threads;
}

ThreadPlan thread_plan_here(JobKind kind) {
    return thread_plan(available_cores(), kind);
}

PictureBatchPlan picture_batch_plan(int cores, std::optional<uint64_t> available_memory,
                                    uint64_t bytes_per_pixel, size_t entries, bool preview) {
    cores = std::max(cores, 1);
    const ThreadPlan one = thread_plan(cores, JobKind::image);
    PictureBatchPlan plan;
    plan.model_threads = one.model_threads;
    plan.opencv_threads = one.opencv_threads;
    plan.memory_per_picture = available_memory;
    // Below 4 cores two pictures at once would each run on one thread beside the other's
    // decoding and writing; and without a known memory no share of it is known to be safe.
    if (preview || cores < kSmallestBatchCores || !available_memory) return plan;
    uint64_t pictures = std::min<uint64_t>(static_cast<uint64_t>(cores / kBatchThreadsPerPicture),
                                           std::max<uint64_t>(entries, 1));
    // Each picture keeps the reserve for its sessions and room for a large photo.
    const uint64_t share = kMemoryReserve + kBatchPicturePixels * bytes_per_pixel;
    pictures = std::min(pictures, *available_memory / share);
    if (pictures <= 1) return plan;
    plan.pictures = static_cast<int>(pictures);
    plan.model_threads = cores / plan.pictures;
    // Every worker runs its own OpenCV calls on its own thread; a shared pool would only queue.
    plan.opencv_threads = 1;
    plan.memory_per_picture = *available_memory / pictures;
    return plan;
}

}  // namespace inference_onnx_static
