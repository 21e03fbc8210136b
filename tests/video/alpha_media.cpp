#include "video/alpha_media.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/child_process.h"

std::vector<cv::Mat> decode_rgba(const fs::path& file) {
    const ProgramResult size =
        run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                     "stream=width,height", "-of", "csv=p=0:s=x", file.string()});
    int width = 0, height = 0;
    if (size.status != 0 || std::sscanf(size.out.c_str(), "%dx%d", &width, &height) != 2)
        throw std::runtime_error("ffprobe cannot read " + file.string() + ": " + size.err);
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y"};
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
    for (size_t at = 0; at + frame_bytes <= bytes.size(); at += frame_bytes) {
        cv::Mat frame(height, width, CV_8UC4);
        std::memcpy(frame.data, bytes.data() + at, frame_bytes);
        frames.push_back(frame);
    }
    return frames;
}

std::string exact_rate(const fs::path& file) {
    const ProgramResult probe =
        run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                     "stream=avg_frame_rate", "-of", "csv=p=0", file.string()});
    std::string rate = probe.out;
    while (!rate.empty() && (rate.back() == '\n' || rate.back() == '\r')) rate.pop_back();
    return rate;
}

double first_sound_time(const fs::path& file) {
    const ProgramResult probe = run_program(
        {"ffprobe", "-v", "error", "-select_streams", "a:0", "-read_intervals", "%+#1",
         "-show_entries", "frame=best_effort_timestamp_time", "-of", "csv=p=0", file.string()});
    if (probe.status != 0 || probe.out.empty())
        throw std::runtime_error("ffprobe decodes no sound in " + file.string() + ": " + probe.err);
    return std::atof(probe.out.c_str());
}
