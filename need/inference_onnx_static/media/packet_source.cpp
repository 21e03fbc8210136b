/*
 * Moves packets from several sources into one muxer in order of decoding time. write_interleaved
 * holds one pending packet for each source, writes the earliest and refills only that slot through
 * next. StreamCopy answers next by reading its input, shifting the times by start_ and rescaling
 * them to the output stream. It drops the packets of other streams as it reads, so each copy needs
 * an input context of its own. The output's header has to be written first, because that may
 * change the time bases used here.
 */
#include "media/packet_source.h"

#include <algorithm>

namespace media {

int64_t stream_start(const AVStream* stream) {
    if (stream->start_time == AV_NOPTS_VALUE) return 0;
    return av_rescale_q(stream->start_time, stream->time_base, AV_TIME_BASE_Q);
}

// start_ is held in the input stream's time base. An origin of 2000000 at a time base of 1/1000
// makes it 2000, so a packet at 1900 comes out at -100.
StreamCopy::StreamCopy(AVFormatContext* input, int stream_index, const AVStream* output_stream,
                       int64_t origin)
    : input_(input),
      in_(input->streams[stream_index]),
      out_(output_stream),
      start_(origin != AV_NOPTS_VALUE ? av_rescale_q(origin, AV_TIME_BASE_Q, in_->time_base)
                                      : (in_->start_time == AV_NOPTS_VALUE ? 0 : in_->start_time)) {
}

// In milliseconds, with last_dts 5000 and last_end 5020: dts 5030 gives 0, dts 100 gives 4920, and
// dts 20000, past 15020, gives -14980. A dts equal to last_dts counts as a step back.
int64_t join_shift(int64_t last_dts, int64_t last_end, int64_t dts, AVRational time_base) {
    if (last_dts == AV_NOPTS_VALUE || dts == AV_NOPTS_VALUE) return 0;
    const int64_t longest = av_rescale_q(10 * AV_TIME_BASE, AV_TIME_BASE_Q, time_base);
    if (dts > last_dts && dts <= last_end + longest) return 0;
    return last_end - dts;
}

bool StreamCopy::next(AVPacket* packet) {
    if (!read_stream_packet(input_, in_->index, packet)) return false;
    // Sound whose times step back where two recordings were joined would be refused by the
    // muxer; it follows on instead, as it is heard.
    if (in_->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && packet->dts != AV_NOPTS_VALUE) {
        // The shift is kept in start_, so it also applies to the packets after this one, and to
        // pts and dts alike.
        start_ -= join_shift(last_dts_, last_end_, packet->dts - start_, in_->time_base);
        last_dts_ = packet->dts - start_;
        // At least one tick, so that a packet moved to last_end_ still has a dts above last_dts_
        // when the duration is 0.
        last_end_ = last_dts_ + std::max<int64_t>(packet->duration, 1);
    }
    if (packet->pts != AV_NOPTS_VALUE) packet->pts -= start_;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts -= start_;
    av_packet_rescale_ts(packet, in_->time_base, out_->time_base);
    packet->stream_index = out_->index;
    packet->pos = -1;
    return true;
}

AVStream* add_copied_stream(AVFormatContext* output, const AVStream* input) {
    AVStream* stream = avformat_new_stream(output, nullptr);
    if (stream == nullptr) throw Error("cannot add a stream to " + std::string(output->url));
    check(avcodec_parameters_copy(stream->codecpar, input->codecpar), "cannot copy a stream");
    stream->codecpar->codec_tag = 0;  // the source container's tag may mean nothing in MP4
    stream->time_base = input->time_base;
    stream->avg_frame_rate = input->avg_frame_rate;
    av_dict_copy(&stream->metadata, input->metadata, 0);
    return stream;
}

bool read_stream_packet(AVFormatContext* input, int stream_index, AVPacket* packet) {
    for (;;) {
        const int rc = av_read_frame(input, packet);
        if (rc == AVERROR_EOF) return false;
        check(rc, "cannot read " + std::string(input->url));
        if (packet->stream_index == stream_index) return true;
        av_packet_unref(packet);
    }
}

namespace {

bool earlier(const AVPacket* a, const AVPacket* b, const AVFormatContext* output) {
    // A packet without a dts cannot be ranked, so it goes out at once instead of holding up its
    // source.
    if (a->dts == AV_NOPTS_VALUE) return true;
    if (b->dts == AV_NOPTS_VALUE) return false;
    return av_compare_ts(a->dts, output->streams[a->stream_index]->time_base, b->dts,
                         output->streams[b->stream_index]->time_base) < 0;
}

}  // namespace

void write_interleaved(AVFormatContext* output, const std::vector<PacketSource*>& sources) {
    std::vector<Packet> pending;
    std::vector<bool> live;
    for (PacketSource* source : sources) {
        pending.push_back(make_packet());
        live.push_back(source->next(pending.back().get()));
    }
    for (;;) {
        const size_t none = sources.size();
        size_t pick = none;
        for (size_t i = 0; i < sources.size(); ++i)
            if (live[i] && (pick == none || earlier(pending[i].get(), pending[pick].get(), output)))
                pick = i;
        if (pick == none) return;
        // The muxer takes over the packet's data and leaves the packet blank, ready for next to
        // fill again.
        check(av_interleaved_write_frame(output, pending[pick].get()),
              "cannot write " + std::string(output->url));
        live[pick] = sources[pick]->next(pending[pick].get());
    }
}

}  // namespace media
