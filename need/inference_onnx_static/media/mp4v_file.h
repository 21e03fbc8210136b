#pragma once
#include <opencv2/core.hpp>

#include <memory>
#include <string>

namespace inference_onnx_static {

// B, G, R pictures encoded as "mp4v" into an MP4 file at exactly the size given, as BT.709 in
// limited range and tagged so, with the settings OpenCV's writer gives the same encoder, each
// picture cut into slices when threaded. OpenCV's writer is not used: it drops an odd width's
// last column and an odd height's last row, encodes on one thread, and converts as BT.601
// without saying so, which players take as BT.709 from 720 rows on.
class Mp4vFile {
  public:
    Mp4vFile();
    ~Mp4vFile();
    Mp4vFile(const Mp4vFile&) = delete;
    Mp4vFile& operator=(const Mp4vFile&) = delete;

    // False when the file cannot be made or the encoder refuses the size or rate, as OpenCV's
    // writer reports either. threads: the encoder's slice threads (see mp4v_slice_threads).
    bool open(const std::string& path, double fps, cv::Size size, int threads);
    bool isOpened() const;
    // A picture of the opened size; a failed write of an odd-sized file throws media::Error.
    void write(const cv::Mat& picture);
    // Finishes the file; safe to call again.
    void release();

  private:
    class OwnEncoder;  // FFmpeg's encoder and muxer
    std::unique_ptr<OwnEncoder> own_;
};

// The slice threads the encoder gets for this size: at least one, and no more than the picture
// has rows of 16-pixel blocks (FFmpeg would cut them down and say so on the console).
int mp4v_slice_threads(int threads, cv::Size size);

// Why a writer did not open, for a job's line: the folder when it cannot be written into,
// else the size, which the encoder refuses (MPEG-4 takes at most 8191 pixels a side).
std::string writer_refusal_cause(bool folder_usable, cv::Size size);

}  // namespace inference_onnx_static
