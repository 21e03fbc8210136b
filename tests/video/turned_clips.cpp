/*
 * Makes small clips with a red mark in one corner, and tells from a picture where that mark ended
 * up. A clip can be turned in two ways: by a filter, which changes the pictures themselves, or by
 * a display matrix, which leaves the packets as they are and only tells players to turn them. A
 * test can thus prepare a turned clip, process it and compare the corner found with the one
 * expected.
 */
#include "video/turned_clips.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "media/media_handles.h"
#include "media/packet_source.h"
#include "support/child_process.h"

fs::path make_marked_clip(const fs::path& dir, const std::string& name, int width, int height,
                          int frames, const std::string& codec, const std::string& turn) {
    const fs::path path = dir / name;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // The turn is put last, so the block is drawn first and moves with the picture. For 160x90 the
    // block is 40x22, as the division drops the remainder.
    const std::string pictures =
        "color=c=black:s=" + size +
        ":r=25,format=rgb24,drawbox=x=0:y=0:w=" + std::to_string(width / 4) +
        ":h=" + std::to_string(height / 4) + ":c=red:t=fill" + (turn.empty() ? "" : "," + turn);
    // The color source has no end of its own, so -frames:v sets the length.
    std::vector<std::string> args = {"ffmpeg", "-v", "error",  "-y",        "-f",
                                     "lavfi",  "-i", pictures, "-frames:v", std::to_string(frames),
                                     "-c:v",   codec};
    // A low quantizer for the lossy codec, keeping the block's colours close to what was drawn.
    if (codec == "mpeg4") args.insert(args.end(), {"-q:v", "2"});
    args.push_back(path.string());
    const ProgramResult made = run_program(args);
    if (made.status != 0) throw std::runtime_error("ffmpeg failed for " + name + ": " + made.err);
    return path;
}

fs::path with_display_matrix(const fs::path& clip, const fs::path& copy,
                             const std::array<int32_t, 9>& matrix) {
    const media::Input input = media::open_input(clip.string());
    const media::Output output = media::open_output(copy.string());
    // Indexed by the input's stream number, so that a packet finds its output stream.
    std::vector<AVStream*> streams;
    bool marked = false;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* stream = media::add_copied_stream(output.get(), input->streams[i]);
        if (!marked && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            // Has to happen before the header is written, as the muxer stores the matrix from
            // there. The stream owns the returned buffer of 36 bytes, nine int32 values.
            uint8_t* data =
                av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(matrix));
            if (data == nullptr) throw std::runtime_error("out of memory for a display matrix");
            std::memcpy(data, matrix.data(), sizeof(matrix));
            marked = true;
        }
        streams.push_back(stream);
    }
    // Writing the header may change the output streams' time bases, so packets are rescaled only
    // after it.
    media::check(avformat_write_header(output.get(), nullptr), copy.string());
    const media::Packet packet = media::make_packet();
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        // Looked up before stream_index is overwritten with the output's number.
        const AVStream* from = input->streams[packet->stream_index];
        AVStream* to = streams[static_cast<size_t>(packet->stream_index)];
        av_packet_rescale_ts(packet.get(), from->time_base, to->time_base);
        packet->stream_index = to->index;
        // The write takes over the packet's data and leaves it blank, so one packet serves the
        // whole loop.
        media::check(av_interleaved_write_frame(output.get(), packet.get()), copy.string());
    }
    media::check(av_write_trailer(output.get()), copy.string());
    return copy;
}

const char* corner_name(Corner corner) {
    switch (corner) {
        case Corner::top_left:
            return "top left";
        case Corner::top_right:
            return "top right";
        case Corner::bottom_left:
            return "bottom left";
        case Corner::bottom_right:
            return "bottom right";
        case Corner::none:
            return "no corner";
        case Corner::several:
            return "several corners";
    }
    // Reached only by a value outside the enum. The switch has no default, which lets a compiler
    // warn about a corner left out.
    return "?";
}

Corner marked_corner(const cv::Mat& plane, double low, double high) {
    // Boxes well inside each corner's marked block, away from the block's edge.
    const int w = std::max(1, plane.cols / 10), h = std::max(1, plane.rows / 10);
    const int right = plane.cols - w, bottom = plane.rows - h;
    const std::pair<Corner, cv::Rect> boxes[] = {{Corner::top_left, {0, 0, w, h}},
                                                 {Corner::top_right, {right, 0, w, h}},
                                                 {Corner::bottom_left, {0, bottom, w, h}},
                                                 {Corner::bottom_right, {right, bottom, w, h}}};
    // For 0 to 255 this is 127.5; a mean exactly on it counts as unmarked.
    const double middle = (low + high) / 2;
    Corner found = Corner::none;
    for (const auto& [corner, box] : boxes) {
        if (cv::mean(plane(box))[0] <= middle) continue;
        // A second bright box settles the answer, so the rest need no look.
        if (found != Corner::none) return Corner::several;
        found = corner;
    }
    return found;
}
