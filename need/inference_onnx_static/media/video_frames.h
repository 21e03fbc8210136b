#pragma once
// A video's pictures decoded by FFmpeg and turned into 8-bit B, G, R by the matrix and range
// each picture is tagged with (media/picture_colour.h): OpenCV's capture turns every picture
// into B, G, R as BT.601, whatever the file says.
#include <opencv2/core.hpp>

#include <memory>
#include <string>

#include "media/media_handles.h"
#include "media/picture_colour.h"

struct SwsContext;

namespace media {

class VideoFrames {
  public:
    // The first video stream of path, decoded on as many threads; throws Error when it cannot.
    VideoFrames(const std::string& path, int threads);
    ~VideoFrames();
    VideoFrames(const VideoFrames&) = delete;
    VideoFrames& operator=(const VideoFrames&) = delete;

    // The next picture at the stream's size. The same pictures, failures and end as OpenCV
    // 4.6's capture reads (its grab loop, attempts and frame-count stop), so that the frames
    // stay where the pictures' times put them.
    bool read(cv::Mat& bgr);
    // The next picture decoded and passed over, never converted: as read() counts it.
    bool skip() { return grab(); }
    // The rule the last picture was turned into B, G, R by.
    const YuvRule& last_rule() const { return rule_; }

  private:
    struct ScalerFree {
        void operator()(SwsContext* s) const;
    };
    bool grab();
    void convert(cv::Mat& bgr);

    Input input_;
    int stream_ = -1;
    Codec decoder_;
    Packet packet_;
    Frame picture_;
    cv::Size size_;
    int64_t announced_ = 0;  // the stream's frame count, when its header gives one
    int64_t read_ = 0;
    std::unique_ptr<SwsContext, ScalerFree> scaler_;
    int scaler_width_ = 0, scaler_height_ = 0, scaler_format_ = -1;
    YuvRule rule_;
};

}  // namespace media
