#include "audio/source_audio.h"

#include <memory>
#include <vector>

#include "audio/aac_transcoder.h"
#include "audio/media_handles.h"
#include "audio/packet_source.h"
#include "common/pending_output.h"

namespace inference_onnx_static {

namespace {

// Asks the MP4 muxer itself, on a scratch output in memory, whether it takes this codec as it
// is: its tag list alone also admits codecs it then refuses as experimental (FLAC).
bool mp4_takes(const AVOutputFormat* format, const AVStream* stream) {
    if (avformat_query_codec(format, stream->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1)
        return false;
    AVFormatContext* raw = nullptr;
    media::check(avformat_alloc_output_context2(&raw, format, nullptr, nullptr), "cannot try MP4");
    const media::Output trial(raw);
    media::add_copied_stream(trial.get(), stream);
    // Nothing may throw while the memory buffer is open: the context's closer expects a file.
    media::check(avio_open_dyn_buf(&trial->pb), "cannot try MP4");
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);  // a refusal here is an answer, not an error to show
    const bool taken = avformat_init_output(trial.get(), nullptr) >= 0;
    av_log_set_level(level);
    uint8_t* written = nullptr;
    avio_close_dyn_buf(trial->pb, &written);
    av_free(written);
    trial->pb = nullptr;
    return taken;
}

}  // namespace

std::string audio_result_path(const std::string& produced_video) {
    const size_t keep = produced_video.size() >= 17 ? produced_video.size() - 17 : 0;
    return produced_video.substr(0, keep) + "output(+audio).mp4";
}

SourceSound attach_source_audio(const std::string& video_path, const std::string& produced_video) {
    const media::Input source = media::open_input(video_path);
    const media::Input produced = media::open_input(produced_video);
    const int audio = av_find_best_stream(source.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio < 0 && audio != AVERROR_STREAM_NOT_FOUND)
        media::check(audio, "cannot look for the sound of " + video_path);
    const int video =
        media::check(av_find_best_stream(produced.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0),
                     "no pictures in " + produced_video);

    PendingOutput result(audio_result_path(produced_video));
    const media::Output out = media::open_output(result.temp_path());
    const AVStream* out_video = media::add_copied_stream(out.get(), produced->streams[video]);
    const AVStream* out_audio = nullptr;
    std::unique_ptr<media::PacketSource> sound;
    if (audio >= 0) {
        const AVStream* in_audio = source->streams[audio];
        if (mp4_takes(out->oformat, in_audio)) {
            out_audio = media::add_copied_stream(out.get(), in_audio);
        } else {
            AVStream* converted = avformat_new_stream(out.get(), nullptr);
            if (converted == nullptr)
                throw media::Error("cannot add a stream to " + result.temp_path());
            sound =
                std::make_unique<media::AacTranscoder>(source.get(), audio, out.get(), converted);
        }
    }
    media::check(avformat_write_header(out.get(), nullptr), "cannot write " + result.temp_path());
    // Stream time bases are final only once the header is written.
    media::StreamCopy pictures(produced.get(), video, out_video);
    if (out_audio != nullptr)
        sound = std::make_unique<media::StreamCopy>(source.get(), audio, out_audio);
    std::vector<media::PacketSource*> streams = {&pictures};
    if (sound) streams.push_back(sound.get());
    media::write_interleaved(out.get(), streams);
    media::check(av_write_trailer(out.get()), "cannot finish " + result.temp_path());
    media::check(avio_closep(&out->pb), "cannot finish " + result.temp_path());
    result.commit();
    return audio >= 0 ? SourceSound::attached : SourceSound::absent;
}

}  // namespace inference_onnx_static
