#pragma once
// A video result that plays everywhere: H.264 in 4:2:0 with the source's sound as AAC, in an
// .mp4 whose index comes first, at the source's size and exact frame rate.
#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "common/pending_output.h"
#include "media/alpha_muxer.h"

struct SwsContext;

namespace inference_onnx_static::cut {

// libx264's settings: a quality-based rate that keeps pace with the model on one thread.
extern const alpha::ClipFormat kH264Format;

class H264File {
  public:
    // Written under a hidden name beside final_path; threads: the encoder's; existing: whether
    // the rename may replace a file that holds final_path by then.
    H264File(const std::string& source_path, const std::string& final_path, cv::Size size,
             int threads, ExistingFile existing = ExistingFile::replace);
    ~H264File();  // an uncommitted file's hidden name is removed
    H264File(const H264File&) = delete;
    H264File& operator=(const H264File&) = delete;

    // Encodes one 8-bit B, G, R picture of the file's size.
    void write(const cv::Mat& picture);
    // Drains the encoder, adds the rest of the sound and closes the file; checks it holds every
    // frame written.
    void finish();
    // Finishes the file if not done yet, then renames it into place.
    void commit();
    // The source's sound packets left out as damaged.
    int damaged_sound_packets() const { return muxer_.damaged_sound_packets(); }
    int64_t frames() const { return frames_; }
    const std::string& final_path() const { return file_.final_path(); }

  private:
    struct ScalerFree {
        void operator()(SwsContext* s) const;
    };

    PendingOutput file_;  // before the muxer, so the file is closed before its name is removed
    alpha::AlphaMuxer muxer_;
    std::unique_ptr<SwsContext, ScalerFree> scaler_;
    media::Frame frame_;
    int64_t frames_ = 0;
    bool finished_ = false;
};

}  // namespace inference_onnx_static::cut
