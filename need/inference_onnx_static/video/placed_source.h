#pragma once
#include <opencv2/core.hpp>

#include <optional>
#include <string>

#include "media/picture_times.h"
#include "video/frame_pipeline.h"
#include "video/frame_placement.h"
#include "video/frame_sequence.h"
#include "video/source_video.h"

namespace inference_onnx_static {

// The source's frames, each placed where its time falls at the source's one rate, so that the
// written video stays with its sound. The times come from a decoder of their own, since the
// capture's are lost near the end of a file; a file that decoder cannot open gives one frame per
// picture read, as the capture gives them. Reads on the reader thread; source outlives it.
class PlacedSource {
  public:
    PlacedSource(SourceVideo& source, const std::string& video_path);
    PlacedSource(const PlacedSource&) = delete;
    PlacedSource& operator=(const PlacedSource&) = delete;

    // frame, dropped (matted, not written), held, unreadable, or the end (failed).
    ReadOutcome next(cv::Mat& frame) { return placed_.next(frame); }

  private:
    // A frame that cannot be decoded must not end the video while the source has more.
    FrameSequence frames_;
    std::optional<media::PictureTimes> times_;
    PlacedFrames placed_;  // reads the two above
};

}  // namespace inference_onnx_static
