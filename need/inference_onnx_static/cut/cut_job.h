#pragma once
// One input of `matting_tool cut` matted into its results.
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cut/cut_options.h"

namespace inference_onnx_static::cut {

// The run was asked to stop; the input's unfinished files are gone.
class Stopped : public std::runtime_error {
  public:
    explicit Stopped(int frames_done = 0)
        : std::runtime_error("stopped before its end"), frames(frames_done) {}
    int frames;  // a video's frames matted before the stop
};

// Called after each frame or picture: how many are done of how many (0: not known).
using ProgressFunction = std::function<void(int done, int total)>;

// What a video gave: the frames written and what was repaired on the way.
struct VideoCut {
    int frames = 0;
    int filled_frames = 0;          // frames the source had but gave no picture for
    int dropped_sound_packets = 0;  // the source's sound packets left out as damaged
};

// What the run shares between its inputs: the options, the stop request, the models for
// pictures (opened at the first picture, kept for the next).
class CutSession {
  public:
    CutSession(const CutOptions& options, const std::atomic<bool>& stop);
    ~CutSession();
    CutSession(const CutSession&) = delete;
    CutSession& operator=(const CutSession&) = delete;

    // Mattes a video into final_paths (one .mp4, or the .mov and the .webm with alpha), all of
    // them or none. Throws Stopped when stopped, ResultExists when a final name was taken
    // while it ran (unless overwriting), else the error that ended it.
    VideoCut cut_video(const std::string& input, const std::vector<std::string>& final_paths,
                       const ProgressFunction& progress);
    // Mattes a picture into final_path; throws as cut_video does.
    void cut_picture(const std::string& input, const std::string& final_path);

    // The threads this run gives a video's model and encoders: "model 3, encoder 1".
    std::string video_threads_text() const;

  private:
    struct PictureModels;

    const CutOptions& options_;
    const std::atomic<bool>& stop_;
    std::unique_ptr<PictureModels> pictures_;
};

}  // namespace inference_onnx_static::cut
