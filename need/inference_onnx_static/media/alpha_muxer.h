#pragma once
// One transparent file's container: its video encoder, its pictures and the source's sound.
#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "media/alpha_formats.h"
#include "media/media_handles.h"
#include "media/packet_source.h"
#include "media/sound_converter.h"
#include "media/vp9_alpha_encoder.h"

namespace inference_onnx_static::alpha {

// What the source says about its pictures and sound.
struct SourceFacts {
    AVRational rate{0, 1};
    bool has_sound = false;
};
SourceFacts read_source(const std::string& path);

// Writes one file: opens the encoder and the container with the source's sound beside the
// pictures, interleaves the two, and finishes the file.
class AlphaMuxer {
  public:
    // final_path names the file in errors; the bytes go to write_path; muxer_options go to the
    // container's writer.
    AlphaMuxer(const ClipFormat& format, const std::string& source_path, const SourceFacts& facts,
               const std::string& write_path, const std::string& final_path, cv::Size size,
               int threads, const Options& muxer_options = {});
    ~AlphaMuxer();
    AlphaMuxer(const AlphaMuxer&) = delete;
    AlphaMuxer& operator=(const AlphaMuxer&) = delete;

    // A picture of the encoder's pixels, size and colour tags, to fill before send().
    media::Frame make_picture() const;
    // Encodes a picture (null: drains the encoder) and writes what comes out, with the sound
    // up to it.
    void send(const AVFrame* frame);
    // After the encoder is drained: the rest of the sound, the trailer, the file closed.
    void finish();
    // The source's sound packets left out as damaged so far.
    int damaged_sound_packets() const { return sound_ ? sound_->damaged_packets() : 0; }

  private:
    void add_sound(const std::string& source_path, const std::string& what);
    void write_sound();
    // The picture's packet in the stream's time, after the sound up to it.
    void write_picture(AVPacket& packet);
    const AVCodecContext& video_encoder() const;

    const ClipFormat& format_;
    std::string final_path_;
    media::Output out_;
    media::Codec encoder_;                  // one encoder for every plane, or
    std::unique_ptr<Vp9AlphaEncoder> vp9_;  // the colour and the alpha side by side
    AVStream* video_ = nullptr;
    media::Input sound_input_;
    std::unique_ptr<media::SoundConverter> sound_;
    media::Packet packet_;
    media::Packet sound_pending_;
    bool sound_live_ = false;
};

}  // namespace inference_onnx_static::alpha
