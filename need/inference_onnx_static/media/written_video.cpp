/*
 * Checks a finished video by reading it back and comparing its packet count with the number of
 * frames written. Any mismatch or FFmpeg error becomes a text, which is then thrown as the cause
 * of a failed write.
 */
#include "media/written_video.h"

#include "common/file_checks.h"
#include "media/media_handles.h"
#include "media/packet_source.h"

namespace inference_onnx_static {

namespace {

// The number of the stream's packets, or an FFmpeg error for a file that cannot be read whole.
std::string count_problem(const std::string& file, int frames) {
    // An empty result means the counts match; errors thrown in here become text too.
    try {
        const media::Input input = media::open_input(file);
        const int video =
            media::check(av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0),
                         "no pictures");
        const media::Packet packet = media::make_packet();
        int packets = 0;
        // Packets are counted without decoding, and the one packet is unreferenced before it is
        // reused.
        while (media::read_stream_packet(input.get(), video, packet.get())) {
            ++packets;
            av_packet_unref(packet.get());
        }
        if (packets == frames) return "";
        return "it holds " + std::to_string(packets) + " of the " + std::to_string(frames) +
               " frames written";
    } catch (const media::Error& error) {
        return std::string("it cannot be read back (") + error.what() + ")";
    }
}

// The slash is kept, so "/a.mp4" gives "/" and not an empty path.
std::string folder_of(const std::string& file) {
    const size_t slash = file.find_last_of('/');
    return slash == std::string::npos ? "." : file.substr(0, slash + 1);
}

}  // namespace

void verify_written_video(const std::string& file, const std::string& name, int frames) {
    const std::string problem = count_problem(file, frames);
    if (problem.empty()) return;
    // The folder comes from file, where the data was written, while the message shows name.
    throw media::Error("cannot write " + name + ": " +
                       write_failure_cause(folder_of(file), problem));
}

}  // namespace inference_onnx_static
