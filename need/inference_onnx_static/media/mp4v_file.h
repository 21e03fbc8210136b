#pragma once
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <memory>
#include <string>

namespace inference_onnx_static {

// B, G, R pictures encoded as "mp4v" into an MP4 file at exactly the size given. OpenCV's
// writer drops an odd width's last column and an odd height's last row and encodes on one
// thread, so only even sizes on one thread go through it (the bytes they always had); odd
// sizes, and every size on more threads, are encoded here with the settings OpenCV gives the
// same encoder, each picture cut into slices when threaded.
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
    class OwnEncoder;  // FFmpeg's encoder and muxer, for odd sizes and threaded encoding
    cv::VideoWriter opencv_;
    std::unique_ptr<OwnEncoder> own_;
};

// The slice threads the encoder gets for this size: at least one, and no more than the picture
// has rows of 16-pixel blocks (FFmpeg would cut them down and say so on the console).
int mp4v_slice_threads(int threads, cv::Size size);

// Why a writer did not open, for a job's line: the folder when it cannot be written into,
// else the size, which the encoder refuses (MPEG-4 takes at most 8191 pixels a side).
std::string writer_refusal_cause(bool folder_usable, cv::Size size);

}  // namespace inference_onnx_static
