#pragma once
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <memory>
#include <string>

namespace inference_onnx_static {

// B, G, R pictures encoded as "mp4v" into an MP4 file at exactly the size given. OpenCV's
// writer drops an odd width's last column and an odd height's last row, so only even sizes go
// through it (the bytes they always had); odd sizes are encoded here with the settings OpenCV
// gives the same encoder.
class Mp4vFile {
  public:
    Mp4vFile();
    ~Mp4vFile();
    Mp4vFile(const Mp4vFile&) = delete;
    Mp4vFile& operator=(const Mp4vFile&) = delete;

    // False when the file cannot be made or the encoder refuses the size or rate, as OpenCV's
    // writer reports either.
    bool open(const std::string& path, double fps, cv::Size size);
    bool isOpened() const;
    // A picture of the opened size; a failed write of an odd-sized file throws media::Error.
    void write(const cv::Mat& picture);
    // Finishes the file; safe to call again.
    void release();

  private:
    class OwnEncoder;  // FFmpeg's encoder and muxer, for odd sizes
    cv::VideoWriter opencv_;
    std::unique_ptr<OwnEncoder> own_;
};

// Why a writer did not open, for a job's line: the folder when it cannot be written into,
// else the size, which the encoder refuses (MPEG-4 takes at most 8191 pixels a side).
std::string writer_refusal_cause(bool folder_usable, cv::Size size);

}  // namespace inference_onnx_static
