/*
 * Makes test clips by running ffmpeg and reads media files back, through ffprobe's text output or
 * the project's own decoder. Each probe runs as a child process, and its captured output is parsed
 * line by line; the helpers at the top turn that text into numbers, with 0 for a value that is
 * absent or unknown. The facts of a stream come from two probes, one for its fields and one for
 * its packet times. A clip that cannot be made throws, while the reading functions answer a file
 * they cannot read with empty or default values, which the calling test then compares.
 */
#include "test_media.h"

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "media/video_frames.h"
#include "support/child_process.h"

namespace {

// Default stream formatting keeps six significant digits and drops trailing zeros: 1.0 becomes
// "1", 0.4 stays "0.4".
std::string seconds(double s) {
    std::ostringstream text;
    text << s;
    return text.str();
}

// Each line is cut at its first '=', so a value may hold more of them. Lines without one are
// skipped, and emplace keeps the first value of a repeated key.
std::map<std::string, std::string> key_values(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return values;
}

// "30000/1001", "0.8" or "N/A" as a number.
double fraction(const std::string& text) {
    // "N/A" holds a slash too: its denominator "A" reads as 0, so the result is 0, as it is for
    // "0/0". "30000/1001" gives about 29.97.
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return std::atof(text.c_str());
    const double den = std::atof(text.c_str() + slash + 1);
    return den == 0 ? 0 : std::atof(text.substr(0, slash).c_str()) / den;
}

// An absent key and a value of "N/A" both read as 0, so callers cannot tell them from a real zero.
double number(const std::map<std::string, std::string>& values, const std::string& key) {
    const auto it = values.find(key);
    return it == values.end() ? 0 : fraction(it->second);
}

// From the first packet's start to the last packet's end, in seconds: containers that give
// no stream duration still time their packets.
double packet_span(const fs::path& file, const std::string& kind) {
    const ProgramResult probe =
        run_program({"ffprobe", "-v", "error", "-select_streams", kind + ":0", "-show_entries",
                     "packet=pts_time,duration_time", "-of", "csv=p=0", file.string()});
    std::istringstream lines(probe.out);
    std::string line;
    double first = 0, end = 0;
    bool any = false;
    while (std::getline(lines, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        const double pts = fraction(line.substr(0, comma)),
                     length = fraction(line.substr(comma + 1));
        // Packets come in decoding order, so with reordered pictures the first line need not be
        // the earliest nor the last line the latest. The flag keeps the initial 0 out of the
        // minimum: packets at 1.0 and 1.04, each 0.04 long, span 1.08 - 1.0 = 0.08, not 1.08.
        first = any ? std::min(first, pts) : pts;
        end = any ? std::max(end, pts + length) : pts + length;
        any = true;
    }
    return end - first;
}

}  // namespace

fs::path make_clip(const fs::path& dir, const ClipRecipe& recipe) {
    const fs::path path = dir / recipe.name;
    // The right half takes the odd column: a width of 321 gives 160 red and 161 black.
    const int left = recipe.width / 2, right = recipe.width - left;
    // RGB sources: a subsampled format would round an odd half width down.
    const std::string size =
        "x" + std::to_string(recipe.height) + ":r=" + recipe.rate + ",format=rgb24";
    // ffmpeg applies options to the next file named, so the order of this list matters: input
    // options stand before their -i, and output options follow the last input.
    std::vector<std::string> args = {"ffmpeg",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "color=c=red:s=" + std::to_string(left) + size +
                                         "[l];color=c=black:s=" + std::to_string(right) + size +
                                         "[r];[l][r]hstack"};
    if (!recipe.audio.empty()) {
        // 50 frames at "25" last 2 seconds; a rate such as "30000/1001" works as well.
        const double pictures = recipe.frames / fraction(recipe.rate);
        const double length = recipe.audio_seconds > 0 ? recipe.audio_seconds : pictures;
        // The offset shifts the input that follows it, so it has to come before the sine source's
        // -i.
        if (recipe.audio_delay > 0)
            args.insert(args.end(), {"-itsoffset", seconds(recipe.audio_delay)});
        args.insert(args.end(),
                    {"-f", "lavfi", "-i",
                     "sine=frequency=440:sample_rate=44100:duration=" + seconds(length)});
    }
    // The colour sources never end by themselves; this frame count is what stops the pictures.
    args.insert(args.end(), {"-frames:v", std::to_string(recipe.frames), "-c:v", recipe.video});
    if (recipe.video == "mpeg4") args.insert(args.end(), {"-q:v", "2"});
    // FFV1 is lossless, and an RGB pixel format spares the pictures the conversion to YUV, so the
    // colours come back exact.
    if (recipe.video == "ffv1") args.insert(args.end(), {"-pix_fmt", "bgr0"});
    if (!recipe.audio.empty()) args.insert(args.end(), {"-c:a", recipe.audio});
    args.push_back(path.string());
    const ProgramResult made = run_program(args);
    if (made.status != 0)
        throw std::runtime_error("ffmpeg failed for " + recipe.name + ": " + made.err);
    return path;
}

// mkdtemp writes the chosen name over the six X's in place, hence the writable string, which
// becomes the path only afterwards.
ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "video_test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

StreamFacts stream_facts(const fs::path& file, const std::string& kind) {
    const ProgramResult probe =
        run_program({"ffprobe", "-v", "error", "-count_packets", "-select_streams", kind + ":0",
                     "-show_entries",
                     "stream=codec_name,width,height,avg_frame_rate,start_time,nb_read_packets",
                     "-of", "default=noprint_wrappers=1", file.string()});
    const auto values = key_values(probe.out);
    StreamFacts facts;
    // ffprobe can succeed on a file that has no stream of this kind and print nothing, so the exit
    // status alone does not prove presence.
    facts.present = probe.status == 0 && values.count("codec_name") > 0;
    if (!facts.present) return facts;
    facts.codec = values.at("codec_name");
    facts.width = static_cast<int>(number(values, "width"));
    facts.height = static_cast<int>(number(values, "height"));
    facts.rate = number(values, "avg_frame_rate");
    facts.start = number(values, "start_time");
    facts.packets = static_cast<int>(number(values, "nb_read_packets"));
    facts.duration = packet_span(file, kind);
    return facts;
}

// The hash covers the packets' stored bytes and not their times, so a copy shifted in time still
// compares equal.
std::vector<std::string> packet_digests(const fs::path& file, const std::string& kind) {
    const ProgramResult probe =
        run_program({"ffprobe", "-v", "error", "-select_streams", kind + ":0", "-show_data_hash",
                     "MD5", "-show_entries", "packet=data_hash", "-of", "csv=p=0", file.string()});
    std::vector<std::string> digests;
    std::istringstream lines(probe.out);
    std::string line;
    // A packet with side data (samples to skip at an edit) prints an empty field first.
    while (std::getline(lines, line))
        if (const size_t hash = line.find("MD5:"); hash != std::string::npos)
            digests.push_back(line.substr(hash));
    return digests;
}

std::vector<cv::Mat> decode_frames(const fs::path& file) {
    std::vector<cv::Mat> frames;
    std::unique_ptr<media::VideoFrames> pictures;
    // Only the opening is guarded: an error thrown later by read reaches the test.
    try {
        pictures = std::make_unique<media::VideoFrames>(file.string(), 1);
    } catch (const media::Error&) {
        return frames;  // no pictures, as a capture that does not open gives none
    }
    // Copies of a cv::Mat share their pixels, so each frame is cloned before the next read can
    // write into the same buffer.
    cv::Mat frame;
    while (pictures->read(frame)) frames.push_back(frame.clone());
    return frames;
}

std::vector<std::string> directory_names(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // The directory iterator gives no fixed order; sorting lets tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}
