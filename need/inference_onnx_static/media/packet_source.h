#pragma once
#include <vector>

#include "media/media_handles.h"

namespace media {

// Yields one output stream's packets in decoding order, stamped for that output stream.
class PacketSource {
  public:
    virtual ~PacketSource() = default;
    // Fills packet with the next packet; false once the stream has ended.
    virtual bool next(AVPacket* packet) = 0;
};

// The shift (in the stream's time_base) that makes a packet decoded at dts follow on from the
// packets before it, which ended at last_end and whose last was decoded at last_dts: none while
// the times go on, else what closes the jump, when they step back or leap forward by more than
// 10 s, as they do where two recordings were joined.
int64_t join_shift(int64_t last_dts, int64_t last_end, int64_t dts, AVRational time_base);

// Copies one input stream's packets bit for bit, shifted so that the stream starts at 0, or so
// that origin (in AV_TIME_BASE units, such as the pictures' start) becomes 0; where two
// recordings were joined the packets after the join follow on from those before it.
class StreamCopy : public PacketSource {
  public:
    StreamCopy(AVFormatContext* input, int stream_index, const AVStream* output_stream,
               int64_t origin = AV_NOPTS_VALUE);
    bool next(AVPacket* packet) override;

  private:
    AVFormatContext* input_;
    const AVStream* in_;
    const AVStream* out_;
    int64_t start_;
    int64_t last_dts_ = AV_NOPTS_VALUE, last_end_ = AV_NOPTS_VALUE;
};

// Where stream starts, in AV_TIME_BASE units; 0 when the container does not say.
int64_t stream_start(const AVStream* stream);

// Adds an output stream with the input stream's codec parameters, for copying.
AVStream* add_copied_stream(AVFormatContext* output, const AVStream* input);

// Reads the next packet of stream_index, skipping other streams; false at the end of file.
bool read_stream_packet(AVFormatContext* input, int stream_index, AVPacket* packet);

// Writes every source's packets, always the earliest pending one first, so the muxer's
// interleaving queue stays short.
void write_interleaved(AVFormatContext* output, const std::vector<PacketSource*>& sources);

}  // namespace media
