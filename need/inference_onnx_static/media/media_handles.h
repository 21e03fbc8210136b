#pragma once
// Owning handles for the FFmpeg objects of the media layer, and error reporting that
// carries FFmpeg's own message.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <stdexcept>
#include <string>

namespace media {

// A failure of the media libraries; the text ends with FFmpeg's description of the code.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string describe(int av_error);
// Throws Error("<what>: <FFmpeg's message>") when code is negative; returns code otherwise.
int check(int code, const std::string& what);

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputCloser {
    void operator()(AVFormatContext* c) const;  // closes the file, then frees the context
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ResamplerFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Resampler = std::unique_ptr<SwrContext, ResamplerFree>;
using Fifo = std::unique_ptr<AVAudioFifo, FifoFree>;

// Opens a media file and reads its stream descriptions; the error names the file.
Input open_input(const std::string& path);
// An output context whose container is chosen from the file name, with the file opened.
Output open_output(const std::string& path);
Packet make_packet();
Frame make_frame();

// The index of the first video stream, the one OpenCV's capture reads; Error "no pictures in
// <path>" when there is none.
int first_video_stream(const AVFormatContext& input, const std::string& path);
// A decoder for stream on as many threads, with tune (when set) to change its settings before
// it opens; errors start with what.
Codec open_decoder(const AVStream& stream, int threads, const std::string& what,
                   void (*tune)(AVCodecContext&) = nullptr);

// The source's rate when the encoder supports it, else the nearest rate it does.
int nearest_rate(const AVCodec* codec, int wanted);
// Describes frame as sound in the encoder's sample format, rate and layout.
void set_audio_format(AVFrame* frame, const AVCodecContext* encoder);

}  // namespace media
