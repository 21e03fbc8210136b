#include "media/source_audio.h"

#include <memory>
#include <vector>

#include "common/pending_output.h"
#include "media/media_handles.h"
#include "media/packet_source.h"
#include "media/sound_converter.h"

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

// Throws "cannot write <name>: <cause>" for a failed write of the result.
void written(int code, const std::string& name) {
    if (code >= 0) return;
    throw media::Error(
        "cannot write " + name + ": " +
        (code == AVERROR(ENOSPC) ? std::string("no space left on device") : media::describe(code)));
}

}  // namespace

std::string audio_result_path(const std::string& produced_video) {
    const size_t keep = produced_video.size() >= 17 ? produced_video.size() - 17 : 0;
    return produced_video.substr(0, keep) + "output(+audio).mp4";
}

SourceSound attach_source_audio(const std::string& video_path, const std::string& produced_video) {
    PendingOutput result(audio_result_path(produced_video));
    const SourceSound sound =
        write_source_audio(video_path, produced_video, result.temp_path(), result.final_path());
    result.commit();
    return sound;
}

SourceSound write_source_audio(const std::string& video_path, const std::string& produced_file,
                               const std::string& result_file, const std::string& result_name,
                               int* damaged_packets) {
    const media::Input source = media::open_input(video_path);
    const media::Input produced = media::open_input(produced_file);
    const int audio = av_find_best_stream(source.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio < 0 && audio != AVERROR_STREAM_NOT_FOUND)
        media::check(audio, "cannot look for the sound of " + video_path);
    const int video =
        media::check(av_find_best_stream(produced.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0),
                     "no pictures in " + produced_file);
    // The produced pictures start at 0 where the source's pictures start; the sound keeps its
    // distance from them.
    const int64_t origin = media::pictures_origin(source.get());

    const media::Output out = media::open_output(result_file);
    const AVStream* out_video = media::add_copied_stream(out.get(), produced->streams[video]);
    const AVStream* out_audio = nullptr;
    std::unique_ptr<media::PacketSource> sound;
    const media::SoundConverter* converter = nullptr;
    if (audio >= 0) {
        const AVStream* in_audio = source->streams[audio];
        if (mp4_takes(out->oformat, in_audio)) {
            out_audio = media::add_copied_stream(out.get(), in_audio);
        } else {
            AVStream* converted = avformat_new_stream(out.get(), nullptr);
            if (converted == nullptr) throw media::Error("cannot add a stream to " + result_name);
            auto converting = std::make_unique<media::SoundConverter>(
                source.get(), audio, out.get(), converted, "aac", media::Placement::whole_track);
            converter = converting.get();
            sound = std::move(converting);
        }
    }
    written(avformat_write_header(out.get(), nullptr), result_name);
    // Stream time bases are final only once the header is written.
    media::StreamCopy pictures(produced.get(), video, out_video);
    if (out_audio != nullptr)
        sound = std::make_unique<media::StreamCopy>(source.get(), audio, out_audio, origin);
    std::vector<media::PacketSource*> streams = {&pictures};
    if (sound) streams.push_back(sound.get());
    try {
        media::write_interleaved(out.get(), streams);
    } catch (const media::Error&) {
        // A failed write shows as the output's own error; other failures keep their message.
        if (out->pb != nullptr && out->pb->error < 0) written(out->pb->error, result_name);
        throw;
    }
    written(av_write_trailer(out.get()), result_name);
    written(avio_closep(&out->pb), result_name);
    if (damaged_packets != nullptr) *damaged_packets = converter ? converter->damaged_packets() : 0;
    return audio >= 0 ? SourceSound::attached : SourceSound::absent;
}

}  // namespace inference_onnx_static
