/*
 * Joins video files by checking their streams against the first one's, then copying packets
 * through JoinedPictures, which shifts each part's timestamps onto the end of the part before.
 * Inputs are opened and output streams added first, then the header is written, and only then do
 * packets flow, because the muxer may change a stream's time base while writing the header. Sound,
 * when asked for, comes from the first part alone through a second source, and write_interleaved
 * merges the two.
 */
#include "media/segment_join.h"

#include <algorithm>
#include <memory>

#include "media/media_handles.h"
#include "media/packet_source.h"

namespace media {

namespace {

// Takes positive codes as success too, since avformat_write_header may return one.
void written(int code, const std::string& name) {
    if (code >= 0) return;
    throw Error(
        "cannot write " + name + ": " +
        (code == AVERROR(ENOSPC) ? std::string("no space left on device") : describe(code)));
}

// Time bases are not in the codec parameters, so the caller compares those itself.
bool same_pictures(const AVCodecParameters* a, const AVCodecParameters* b) {
    return a->codec_id == b->codec_id && a->width == b->width && a->height == b->height &&
           a->format == b->format;
}

// The parts' pictures one part after another, each timed on from the end of the one before.
class JoinedPictures : public PacketSource {
  public:
    // Keeps references to the three vectors, so they must outlive this object.
    JoinedPictures(const std::vector<std::string>& parts, std::vector<Input>& inputs,
                   const std::vector<int>& video, AVRational in_base, const AVStream* out)
        : parts_(parts), inputs_(inputs), video_(video), in_base_(in_base), out_(out) {}

    bool next(AVPacket* packet) override {
        // The step runs only when a part has no more packets; a returned packet leaves the loop in
        // place. If the first part ends at 50 and the second starts at 10, the second is shifted
        // by 40 and its first picture lands at 50.
        for (; part_ < inputs_.size(); ++part_, start_ = AV_NOPTS_VALUE, offset_ = end_) {
            if (!read_stream_packet(inputs_[part_].get(), video_[part_], packet)) continue;
            if (start_ == AV_NOPTS_VALUE && !(packet->flags & AV_PKT_FLAG_KEY))
                throw Error("cannot join " + parts_[part_] + ": it does not begin on a key frame");
            const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            // The key frame each part begins with is its first shown: its time is the part's start.
            if (start_ == AV_NOPTS_VALUE) start_ = pts;
            if (packet->pts != AV_NOPTS_VALUE) packet->pts += offset_ - start_;
            if (packet->dts != AV_NOPTS_VALUE) packet->dts += offset_ - start_;
            // Measured before the rescale, so end_ and offset_ stay in the parts' time base. The
            // maximum is needed because with B-frames the last packet stored need not be the last
            // shown, and a packet without a duration still counts one tick, so parts cannot
            // overlap.
            end_ = std::max(end_, packet->pts + std::max<int64_t>(packet->duration, 1));
            av_packet_rescale_ts(packet, in_base_, out_->time_base);
            packet->stream_index = out_->index;
            // The byte position belonged to the part's file and means nothing in the result.
            packet->pos = -1;
            ++pictures_;
            return true;
        }
        return false;
    }
    long pictures() const { return pictures_; }

  private:
    const std::vector<std::string>& parts_;
    std::vector<Input>& inputs_;
    const std::vector<int>& video_;
    AVRational in_base_;
    const AVStream* out_;
    size_t part_ = 0;
    int64_t start_ = AV_NOPTS_VALUE, offset_ = 0, end_ = 0;
    long pictures_ = 0;
};

}  // namespace

long join_picture_parts(const std::vector<std::string>& parts, const std::string& result_file,
                        const std::string& result_name, bool sound_of_first) {
    const Output out = open_output(result_file);
    // Identifiers made from the content, not drawn at random (WebM's): a join gives one file.
    out->flags |= AVFMT_FLAG_BITEXACT;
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
            // Points into the first part's context, which stays open in inputs until the join
            // ends.
            first = in->codecpar;
        } else if (!same_pictures(first, in->codecpar) || av_cmp_q(in_base, in->time_base) != 0) {
            throw Error("cannot join " + part + ": its pictures differ from the first part's");
        }
        video.push_back(index);
        inputs.push_back(std::move(input));
    }
    // Also guards the uses of inputs[0] below.
    if (stream == nullptr) throw Error("cannot write " + result_name + ": no parts to join");
    // The first part holds the whole sound, placed against its pictures, which start the whole.
    int sound = -1;
    const AVStream* out_sound = nullptr;
    if (sound_of_first) {
        sound = av_find_best_stream(inputs[0].get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        // A first part without sound is no error: the result then holds pictures only.
        if (sound >= 0) {
            AVStream* added = add_copied_stream(out.get(), inputs[0]->streams[sound]);
            added->codecpar->codec_tag = inputs[0]->streams[sound]->codecpar->codec_tag;
            out_sound = added;
        }
    }
    // The part's own tag is kept, and must be in place before the header, where the muxer reads
    // it.
    stream->codecpar->codec_tag = inputs[0]->streams[video[0]]->codecpar->codec_tag;
    written(avformat_write_header(out.get(), nullptr), result_name);
    JoinedPictures pictures(parts, inputs, video, in_base, stream);
    std::vector<PacketSource*> sources = {&pictures};
    // A second reader of the first part, so its sound is read beside the pictures.
    Input sound_input;
    std::unique_ptr<StreamCopy> sound_copy;
    if (out_sound != nullptr) {
        // Reading one stream skips the packets of the others, so a shared reader would lose sound
        // while fetching pictures.
        sound_input = open_input(parts[0]);
        // An origin of 0 leaves the sound's times unshifted: sound that begins at 0.2 s keeps that
        // delay.
        sound_copy = std::make_unique<StreamCopy>(sound_input.get(), sound, out_sound, 0);
        sources.push_back(sound_copy.get());
    }
    try {
        write_interleaved(out.get(), sources);
    } catch (const Error&) {
        // A failed write leaves its code on the output, which gives an error naming the result; a
        // failure elsewhere, such as a part not starting on a key frame, goes on with its own
        // message.
        if (out->pb != nullptr && out->pb->error < 0) written(out->pb->error, result_name);
        throw;
    }
    written(av_write_trailer(out.get()), result_name);
    // Closing flushes the last buffered bytes, so a full disk may show only here.
    written(avio_closep(&out->pb), result_name);
    return pictures.pictures();
}

}  // namespace media
