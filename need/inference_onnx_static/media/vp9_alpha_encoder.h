#pragma once
// VP9 with alpha as two encoders side by side: the colour on the file's thread, the alpha plane
// as a second stream on a thread of its own, each alpha frame carried beside its picture.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <opencv2/core.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/background_task.h"
#include "media/alpha_formats.h"
#include "media/media_handles.h"

namespace inference_onnx_static::alpha {

// An encoder opened for pictures of the given pixels, size and rate, BT.709 limited range;
// what begins its errors.
media::Codec open_video_encoder(const VideoEncoder& chosen, AVPixelFormat pixels, cv::Size size,
                                AVRational rate, bool global_header, const std::string& what);

// Frames from one key frame to the next in both streams: libvpx's own distance, which the file
// had when one encoder coded both.
constexpr int kVp9KeyFrameDistance = 128;

// The bytes libvpx's VP9 encoder zero-fills at open for its tokens at a picture size.
size_t vp9_token_buffer_bytes(cv::Size size);

// Whether the picture at index (from 0) is made a key frame in both streams.
bool forced_key_frame(int64_t index, int gop);

// What WebM keeps beside a picture for its alpha: BlockAddID 1 (8 bytes, big-endian), then
// the alpha stream's frame.
std::vector<uint8_t> block_additional(const uint8_t* alpha, size_t size);

// Checks that an alpha packet belongs with a colour packet: the same time and both key frames
// or neither; throws media::Error naming what otherwise.
void check_pair(const AVPacket& colour, const AVPacket& alpha, const std::string& what);

// Encodes yuva420p pictures as VP9 colour packets, each carrying its alpha frame as side data.
class Vp9AlphaEncoder {
  public:
    // chosen: the encoder's name, options and threads, given to both streams. Made before any
    // frame is in flight: the encoders' zero-filled token buffers are given back meanwhile.
    Vp9AlphaEncoder(const VideoEncoder& chosen, cv::Size size, AVRational rate, bool global_header,
                    const std::string& what);
    ~Vp9AlphaEncoder();
    Vp9AlphaEncoder(const Vp9AlphaEncoder&) = delete;
    Vp9AlphaEncoder& operator=(const Vp9AlphaEncoder&) = delete;

    // The colour stream's encoder: its parameters and time base are the file's.
    const AVCodecContext& colour() const { return *colour_; }
    // Encodes a picture (null: drains both streams); hands each colour packet, its alpha
    // attached, to write in order. The picture is no longer held when this returns.
    void send(const AVFrame* frame, const std::string& what,
              const std::function<void(AVPacket&)>& write);

  private:
    struct BufferFree {
        void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
    };
    // Encodes one picture or the drain into packets; on either thread, its own encoder only.
    static void encode(AVCodecContext& encoder, const AVFrame* frame, const std::string& what,
                       std::deque<media::Packet>& packets);
    void make_views(const AVFrame& frame, const std::string& what);
    void write_pairs(const std::string& what, const std::function<void(AVPacket&)>& write);

    media::Codec colour_;
    media::Codec alpha_;
    // The alpha stream's flat U and V planes, shared by every alpha picture.
    std::unique_ptr<AVBufferRef, BufferFree> flat_chroma_;
    int chroma_stride_ = 0;
    size_t chroma_plane_ = 0;
    media::Frame colour_view_;  // the picture's first three planes
    media::Frame alpha_view_;   // the picture's alpha plane as Y
    std::deque<media::Packet> colour_packets_;
    std::deque<media::Packet> alpha_packets_;  // touched by the alpha thread only while it runs
    int64_t sent_ = 0;
    BackgroundTask alpha_task_;  // last: its thread ends before anything it touches
};

}  // namespace inference_onnx_static::alpha
