#include "media/segment_join.h"

#include <algorithm>

#include "media/media_handles.h"
#include "media/packet_source.h"

namespace media {

namespace {

void written(int code, const std::string& name) {
    if (code >= 0) return;
    throw Error(
        "cannot write " + name + ": " +
        (code == AVERROR(ENOSPC) ? std::string("no space left on device") : describe(code)));
}

bool same_pictures(const AVCodecParameters* a, const AVCodecParameters* b) {
    return a->codec_id == b->codec_id && a->width == b->width && a->height == b->height &&
           a->format == b->format;
}

}  // namespace

long join_picture_parts(const std::vector<std::string>& parts, const std::string& result_file,
                        const std::string& result_name) {
    const Output out = open_output(result_file);
    AVStream* stream = nullptr;
    AVRational in_base{0, 1};
    const AVCodecParameters* first = nullptr;
    std::vector<Input> inputs;
    std::vector<int> video;
    for (const std::string& part : parts) {
        Input input = open_input(part);
        const int index =
            check(av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0),
                  "no pictures in " + part);
        const AVStream* in = input->streams[index];
        if (stream == nullptr) {
            stream = add_copied_stream(out.get(), in);
            in_base = in->time_base;
            first = in->codecpar;
        } else if (!same_pictures(first, in->codecpar) || av_cmp_q(in_base, in->time_base) != 0) {
            throw Error("cannot join " + part + ": its pictures differ from the first part's");
        }
        video.push_back(index);
        inputs.push_back(std::move(input));
    }
    if (stream == nullptr) throw Error("cannot write " + result_name + ": no parts to join");
    written(avformat_write_header(out.get(), nullptr), result_name);
    const Packet packet = make_packet();
    long pictures = 0;
    int64_t offset = 0;  // in the parts' time base: where the next part starts
    for (size_t p = 0; p < inputs.size(); ++p) {
        AVFormatContext* input = inputs[p].get();
        int64_t start = AV_NOPTS_VALUE, end = offset;
        bool first_packet = true;
        while (read_stream_packet(input, video[p], packet.get())) {
            if (first_packet && !(packet->flags & AV_PKT_FLAG_KEY))
                throw Error("cannot join " + parts[p] + ": it does not begin on a key frame");
            first_packet = false;
            const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            // The key frame each part begins with is its first shown: its time is the part's start.
            if (start == AV_NOPTS_VALUE) start = pts;
            if (packet->pts != AV_NOPTS_VALUE) packet->pts += offset - start;
            if (packet->dts != AV_NOPTS_VALUE) packet->dts += offset - start;
            end = std::max(end, packet->pts + std::max<int64_t>(packet->duration, 1));
            av_packet_rescale_ts(packet.get(), in_base, stream->time_base);
            packet->stream_index = stream->index;
            packet->pos = -1;
            try {
                check(av_write_frame(out.get(), packet.get()), "cannot write " + result_name);
            } catch (const Error&) {
                if (out->pb != nullptr && out->pb->error < 0) written(out->pb->error, result_name);
                throw;
            }
            ++pictures;
        }
        offset = end;
    }
    written(av_write_trailer(out.get()), result_name);
    written(avio_closep(&out->pb), result_name);
    return pictures;
}

}  // namespace media
