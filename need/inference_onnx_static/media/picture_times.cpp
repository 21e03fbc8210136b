/*
 * Turns a video file into a run of picture times by feeding its packets to a decoder and keeping
 * each picture's timestamp, never its pixels. next() hands out the picture decoded on the previous
 * call and decodes one more before returning, while decode_next() notes the time of each packet it
 * reads. That lead lets next() measure a picture's duration against times already read.
 */
#include "media/picture_times.h"

namespace media {

PictureTimes::PictureTimes(const std::string& path)
    : input_(open_input(path)), packet_(make_packet()), frame_(make_frame()) {
    stream_ = first_video_stream(*input_, path);
    // One thread beside the source's own decoder, which does the real work; only times count.
    decoder_ = open_decoder(*input_->streams[stream_], 1, "cannot time the pictures of " + path,
                            [](AVCodecContext& decoder) {
                                // Both settings skip work that only shapes pixels, so timestamps
                                // come out unchanged.
                                decoder.skip_loop_filter = AVDISCARD_ALL;
                                decoder.skip_idct = AVDISCARD_ALL;
                            });
}

std::optional<PictureTime> PictureTimes::next() {
    if (!started_) {
        ahead_ = decode_next(ahead_at_);
        started_ = true;
    }
    if (!ahead_) return std::nullopt;
    PictureTime time = *ahead_;
    // Kept apart because the next decode overwrites ahead_at_.
    const int64_t at = ahead_at_;
    ahead_ = decode_next(ahead_at_);
    // Every packet shown before the next picture has been read by now.
    if (time.known && (reordered_ || decoder_->has_b_frames > 0)) {
        // With packets stored as 0, 3, 1, 2 in a 1/25 s base, the picture at 0 drops 0 from the
        // set, finds 1 first and lasts 0.04 s. The last picture usually empties the set and keeps
        // its packet's duration.
        packet_times_.erase(packet_times_.begin(), packet_times_.upper_bound(at));
        if (!packet_times_.empty())
            time.duration = static_cast<double>(*packet_times_.begin() - at) *
                            av_q2d(input_->streams[stream_]->time_base);
    }
    return time;
}

std::optional<PictureTime> PictureTimes::decode_next(int64_t& at) {
    const AVStream* stream = input_->streams[stream_];
    for (;;) {
        const int rc = avcodec_receive_frame(decoder_.get(), frame_.get());
        if (rc == 0) {
            PictureTime time;
            at = frame_->best_effort_timestamp;
            time.known = at != AV_NOPTS_VALUE;
            const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
            if (time.known)
                time.start = static_cast<double>(at - start) * av_q2d(stream->time_base);
            if (frame_->pkt_duration > 0)
                time.duration =
                    static_cast<double>(frame_->pkt_duration) * av_q2d(stream->time_base);
            av_frame_unref(frame_.get());
            return time;
        }
        // Once draining, no packets are left to send, so anything but a picture ends the stream.
        if (rc == AVERROR_EOF || draining_) return std::nullopt;
        // A picture that cannot be decoded is not there; a decoder failing on and on has ended.
        if (rc != AVERROR(EAGAIN) && ++failures_ > kMostFailures) return std::nullopt;
        if (rc != AVERROR(EAGAIN)) continue;
        int read = 0;
        while ((read = av_read_frame(input_.get(), packet_.get())) >= 0 &&
               packet_->stream_index != stream_)
            av_packet_unref(packet_.get());
        if (read >= 0) {
            if (packet_->pts != AV_NOPTS_VALUE) {
                if (last_packet_time_ != AV_NOPTS_VALUE && packet_->pts < last_packet_time_)
                    reordered_ = true;
                last_packet_time_ = packet_->pts;
                packet_times_.insert(packet_->pts);
            }
            avcodec_send_packet(decoder_.get(), packet_.get());  // a damaged one gives no picture
            av_packet_unref(packet_.get());
        } else {
            // A null packet makes the decoder give up the pictures it still holds back.
            avcodec_send_packet(decoder_.get(), nullptr);
            draining_ = true;
        }
    }
}

}  // namespace media
