/*
 * Reads back video files so that tests can examine their pictures, alpha, frame rate and sound
 * start. decode_alpha works in process through the FFmpeg libraries and returns alpha as floats,
 * while the other functions run ffprobe or ffmpeg as child processes and parse what those print or
 * write. Most failures surface as exceptions that carry the file name.
 */
#include "video/alpha_media.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "media/media_handles.h"
#include "support/child_process.h"

namespace {

// A decoded picture's alpha plane as 0..1; a picture without one is an error.
cv::Mat alpha_of(const AVFrame& frame, const fs::path& file) {
    const AVPixFmtDescriptor* pixels =
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    // Component 3 is alpha in a format with the alpha flag. It must also lie in a plane of its
    // own, since the matrix below reads consecutive samples.
    if (pixels == nullptr || !(pixels->flags & AV_PIX_FMT_FLAG_ALPHA) ||
        !(pixels->flags & AV_PIX_FMT_FLAG_PLANAR) || pixels->comp[3].offset != 0)
        throw std::runtime_error(file.string() + " decodes without an alpha plane: " +
                                 (pixels == nullptr ? "?" : pixels->name));
    const AVComponentDescriptor& alpha = pixels->comp[3];
    // Wraps the decoder's memory without copying, using linesize as row step because rows may be
    // padded. Samples deeper than 8 bits take two bytes each.
    const cv::Mat plane(frame.height, frame.width, alpha.step == 1 ? CV_8U : CV_16U,
                        frame.data[alpha.plane], static_cast<size_t>(frame.linesize[alpha.plane]));
    cv::Mat unit;
    // The largest sample maps to 1: 255 for 8 bits, 1023 for 10. convertTo writes into new memory,
    // so the result stays valid after the frame is released.
    plane.convertTo(unit, CV_32F, 1.0 / ((1 << alpha.depth) - 1));
    return unit;
}

}  // namespace

std::vector<cv::Mat> decode_alpha(const fs::path& file) {
    const media::Input input = media::open_input(file.string());
    const int index = media::check(
        av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0), "no pictures");
    const AVCodecParameters* stream = input->streams[index]->codecpar;
    // FFmpeg's own VP9 decoder leaves out the alpha that WebM keeps beside each picture.
    const AVCodec* codec = stream->codec_id == AV_CODEC_ID_VP9
                               ? avcodec_find_decoder_by_name("libvpx-vp9")
                               : avcodec_find_decoder(stream->codec_id);
    if (codec == nullptr) throw std::runtime_error("no decoder for " + file.string());
    media::Codec decoder(avcodec_alloc_context3(codec));
    if (!decoder) throw std::runtime_error("out of memory for a decoder");
    media::check(avcodec_parameters_to_context(decoder.get(), stream), file.string());
    decoder->thread_count = 1;
    media::check(avcodec_open2(decoder.get(), codec, nullptr), file.string());

    std::vector<cv::Mat> frames;
    const media::Packet packet = media::make_packet();
    const media::Frame frame = media::make_frame();
    // Takes every picture the decoder has ready. EAGAIN means it wants another packet and EOF that
    // it is fully drained; any other error is thrown.
    const auto receive = [&] {
        for (;;) {
            const int rc = avcodec_receive_frame(decoder.get(), frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            media::check(rc, "cannot decode " + file.string());
            frames.push_back(alpha_of(*frame, file));
            av_frame_unref(frame.get());
        }
    };
    int read = 0;
    while ((read = av_read_frame(input.get(), packet.get())) >= 0) {
        // Remembered before av_packet_unref, which resets the packet's fields, stream_index
        // included.
        const bool ours = packet->stream_index == index;
        if (ours) media::check(avcodec_send_packet(decoder.get(), packet.get()), file.string());
        av_packet_unref(packet.get());
        if (ours) receive();
    }
    // The loop ends on any negative code, so a read error has to be told apart from the normal end
    // of the file.
    if (read != AVERROR_EOF) media::check(read, "cannot read " + file.string());
    // A null packet puts the decoder into draining, which releases pictures it still holds back;
    // without it the last frames could be missing.
    media::check(avcodec_send_packet(decoder.get(), nullptr), file.string());
    receive();
    return frames;
}

// Decodes through the ffmpeg program into a raw file beside the input, then cuts that into
// pictures of four bytes per pixel, R, G, B, A.
std::vector<cv::Mat> decode_rgba(const fs::path& file) {
    const ProgramResult size =
        run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                     "stream=width,height", "-of", "csv=p=0:s=x", file.string()});
    int width = 0, height = 0;
    // The csv options make ffprobe print the size as, say, 1280x720, which sscanf splits into two
    // numbers.
    if (size.status != 0 || std::sscanf(size.out.c_str(), "%dx%d", &width, &height) != 2)
        throw std::runtime_error("ffprobe cannot read " + file.string() + ": " + size.err);
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y"};
    // The decoder choice must precede -i to apply to the input; libvpx-vp9 is named because
    // FFmpeg's own decoder drops the alpha.
    if (file.extension() == ".webm") args.insert(args.end(), {"-c:v", "libvpx-vp9"});
    const fs::path raw = file.string() + ".rgba";
    args.insert(args.end(),
                {"-i", file.string(), "-f", "rawvideo", "-pix_fmt", "rgba", raw.string()});
    const ProgramResult decoded = run_program(args);
    if (decoded.status != 0)
        throw std::runtime_error("ffmpeg cannot decode " + file.string() + ": " + decoded.err);
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    fs::remove(raw);
    const size_t frame_bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    std::vector<cv::Mat> frames;
    // Steps by whole pictures: at 4 x 2 a picture is 32 bytes, so 70 bytes give two pictures and
    // the last 6 are left out.
    for (size_t at = 0; at + frame_bytes <= bytes.size(); at += frame_bytes) {
        cv::Mat frame(height, width, CV_8UC4);
        // Copied because the byte string ends with this function; a newly made matrix has no row
        // gaps, so one copy fills it.
        std::memcpy(frame.data, bytes.data() + at, frame_bytes);
        frames.push_back(frame);
    }
    return frames;
}

// Returns the rate as ffprobe's fraction, such as 30000/1001, so tests can compare it without
// rounding.
std::string exact_rate(const fs::path& file) {
    const ProgramResult probe =
        run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                     "stream=avg_frame_rate", "-of", "csv=p=0", file.string()});
    std::string rate = probe.out;
    while (!rate.empty() && (rate.back() == '\n' || rate.back() == '\r')) rate.pop_back();
    return rate;
}

double first_sound_time(const fs::path& file) {
    // Reading stops after the first packet, so a long file need not be decoded whole to learn when
    // its sound begins.
    const ProgramResult probe = run_program(
        {"ffprobe", "-v", "error", "-select_streams", "a:0", "-read_intervals", "%+#1",
         "-show_entries", "frame=best_effort_timestamp_time", "-of", "csv=p=0", file.string()});
    if (probe.status != 0 || probe.out.empty())
        throw std::runtime_error("ffprobe decodes no sound in " + file.string() + ": " + probe.err);
    // atof stops at the first character that is not part of the number, so the line ending does no
    // harm.
    return std::atof(probe.out.c_str());
}
