#pragma once
// The window's video job in segments: each segment's composites as an mp4v file of its own
// (with the alpha code its transparent videos too), joined into the job's files without
// re-encoding.
#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "common/job_choices.h"
#include "models/model_one.h"
#include "video/alpha_video.h"
#include "video/segment_plan.h"
#include "video/source_video.h"

namespace inference_onnx_static {

// The bytes one session of a video job takes, measured on the demo network at 1280 x 720: the
// 750-frame green job peaked at 1,556 MB with 4 sessions (389 each), the transparent one at
// 2,277 MB (569 each); with room for a larger source's pictures.
inline constexpr uint64_t kSegmentSessionBytes = 450ULL << 20;
inline constexpr uint64_t kTransparentSegmentSessionBytes = 650ULL << 20;

// The shape a video job of the worker takes on this machine: one segment with the preview on
// (its window is serviced by one thread) and where segment_shape gives one; as many sessions as
// the memory available holds.
SegmentShape worker_segment_shape(const SourceVideo& source, bool show, bool transparent);

// A segmented run was stopped from outside before its end.
class SegmentsStopped : public std::runtime_error {
  public:
    SegmentsStopped() : std::runtime_error("stopped before its end") {}
};

// What the frames gave, as the single pipeline reports them.
struct SegmentedFrames {
    int frames = 0;   // frames matted
    int written = 0;  // frames in the joined video
    bool read_failed = false;
    int unreadable = 0;
};

// Mattes the video in segments and joins their pictures into produced_file (named
// produced_name in errors). model serves as the first session's. With resume, finished
// segments of an earlier run with the same identity are reused (said in one line), and the set
// is removed once remove_kept() is called.
class SegmentedVideo {
  public:
    SegmentedVideo(const std::string& weight, const std::string& video_path,
                   JobBackground background, const SourceVideo& source, const SegmentShape& shape,
                   const std::string& produced_name, bool resume);
    ~SegmentedVideo();
    SegmentedVideo(const SegmentedVideo&) = delete;
    SegmentedVideo& operator=(const SegmentedVideo&) = delete;

    // The first frame this run mattes (1 when nothing was kept), and how many were kept.
    int64_t resumed_from() const;
    int64_t kept_frames() const;
    // stepped is called in frame order, for the frames this run mattes.
    // stop, when given and set, ends the run (finished segments stay kept) with Stopped.
    SegmentedFrames run(RecurrentMattingModel& model, const std::string& produced_file,
                        const std::function<void(int64_t step, double ms)>& stepped,
                        const std::atomic<bool>* stop = nullptr);
    // With the alpha code: the joined transparent videos renamed into place, as
    // AlphaVideos::commit() reports them.
    bool transparent() const;
    AlphaOutcome commit_alpha();
    // The job is complete: the kept segments and their manifest go.
    void remove_kept();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// "resuming at frame 301, 420 frames kept from the run before": the window reads past it.
std::string resumed_line(int64_t from_frame, int64_t kept_frames);

// The identity a resume set is kept under: the input's and the weights' stamps and every
// value that changes the pictures.
std::string segment_identity(const std::string& weight, const std::string& video_path,
                             const std::string& options, const SourceVideo& source,
                             const SegmentShape& shape);

}  // namespace inference_onnx_static
