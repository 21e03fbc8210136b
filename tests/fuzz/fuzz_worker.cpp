// Mutations of small valid pictures and a tiny video run through the worker, J cases at a time,
// each under a time limit. Fails on a death by signal, a hang, a sanitizer report, an unexpected
// exit status, a temporary file left behind or a final result that is not a whole file: a
// picture that does not decode, or videos that are not a whole set (streams, frame counts).
// A colour round among them: whole videos of four flat saturated patches, tagged BT.601 or
// BT.709, full or limited range, or untagged, at random sizes, must keep each patch's colour in
// every video result, as a player decodes the tags.
//   fuzz_worker [--count N] [--seed S] [--seconds T] [--timeout T] [--jobs J]
// (--seconds 0: every case, however long they take)
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}
#include <unistd.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "video/colour_oracle.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

struct Options {
    unsigned count = 30;
    // Together with a case's number this fixes its random choices, so the same seed repeats the
    // same inputs and settings.
    unsigned seed = 1;
    // A limit on starting new cases: those already running are finished.
    double seconds = 45;
    // Seconds that one worker may run before the timeout command stops it; 0 would switch that
    // limit off.
    unsigned timeout = 30;
    // Worker processes at a time, one per thread; main treats 0 as 1.
    unsigned jobs = 3;
};

// Reads the arguments in pairs of key and value. An unknown key, or a value that std::stoul or
// std::stod cannot read, throws, and main turns that into the usage text and exit status 2.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--count")
            o.count = static_cast<unsigned>(std::stoul(value));
        else if (key == "--seed")
            o.seed = static_cast<unsigned>(std::stoul(value));
        else if (key == "--seconds")
            o.seconds = std::stod(value);
        else if (key == "--timeout")
            o.timeout = static_cast<unsigned>(std::stoul(value));
        else if (key == "--jobs")
            o.jobs = static_cast<unsigned>(std::stoul(value));
        else
            throw std::invalid_argument("unknown option " + key);
    }
    return o;
}

// A file that cannot be opened gives an empty vector, just like an empty file.
Bytes read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An input that mutation has emptied still becomes a file, of zero bytes, so the worker meets that
// case too.
void write_bytes(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes encode(const std::string& ext, const cv::Mat& m) {
    Bytes b;
    if (!cv::imencode(ext, m, b)) throw std::runtime_error("cannot encode a " + ext + " seed");
    return b;
}

// A picture with a red half (the test models' foreground) and some texture.
cv::Mat seed_picture(int w, int h) {
    // The pixels are in BGR order, so the third value is red: 0 left of w / 2 and 255 from there
    // on. The casts wrap the blue texture at 256: x = 47, y = 31 gives 454, stored as 198.
    cv::Mat m(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(x * 9 + y),
                                              static_cast<uint8_t>(y * 5), x < w / 2 ? 0 : 255);
    return m;
}

// One to three of: bit flips, special byte values, a big number in the header, a cut, a
// chunk dropped, repeated or inserted.
Bytes mutate(Bytes b, std::mt19937& rng) {
    // A random index from 0 to n - 1. For n = 0 it gives 0, because the distribution would
    // otherwise get an upper bound that wraps round.
    auto pick = [&](size_t n) {
        return n == 0 ? size_t{0} : std::uniform_int_distribution<size_t>(0, n - 1)(rng);
    };
    // One to three steps; the loop stops early once a cut or a drop has left nothing to change.
    const int steps = 1 + static_cast<int>(pick(3));
    for (int s = 0; s < steps && !b.empty(); ++s) {
        switch (pick(7)) {
            case 0:
                // Flips one to eight bits, each at a place of its own choosing, so the same byte
                // can be hit twice.
                for (size_t i = 0, n = 1 + pick(8); i < n; ++i)
                    b[pick(b.size())] ^= static_cast<uint8_t>(1u << pick(8));
                break;
            case 1: {
                static const uint8_t special[] = {0x00, 0xFF, 0x7F, 0x80, 0x01};
                // Overwrites one to four bytes with values at the edges of signed and unsigned
                // bytes.
                for (size_t i = 0, n = 1 + pick(4); i < n; ++i)
                    b[pick(b.size())] = special[pick(5)];
                break;
            }
            case 2: {
                // Starts within the first 64 bytes, where headers keep sizes and counts, and
                // writes two to four bytes of 0xFF or 0x7F, fewer if the data ends there.
                const size_t at = pick(std::min<size_t>(b.size(), 64));
                for (size_t i = at; i < std::min(b.size(), at + 2 + 2 * pick(2)); ++i)
                    b[i] = pick(2) ? 0xFF : 0x7F;
                break;
            }
            case 3:
                // The new length is drawn below the old one, so this always shortens the data,
                // possibly to nothing.
                b.resize(pick(b.size()));
                break;
            case 4: {
                const size_t at = pick(b.size());
                // Drops 1 to 64 bytes, held to the end of the data: at = 90 in 100 bytes removes
                // at most the last 10.
                b.erase(
                    b.begin() + static_cast<std::ptrdiff_t>(at),
                    b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + 1 + pick(64))));
                break;
            }
            case 5: {
                const size_t at = pick(b.size());
                const size_t end = std::min(b.size(), at + 1 + pick(256));
                // A copy is needed: inserting a vector's own range into itself is undefined, as
                // the insertion may move the elements it reads from.
                const Bytes chunk(b.begin() + static_cast<std::ptrdiff_t>(at),
                                  b.begin() + static_cast<std::ptrdiff_t>(end));
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size())), chunk.begin(),
                         chunk.end());
                break;
            }
            default: {
                // One to 32 random bytes, put in before an existing byte and so never after the
                // last one.
                Bytes junk(1 + pick(32));
                for (uint8_t& v : junk) v = static_cast<uint8_t>(pick(256));
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size())), junk.begin(),
                         junk.end());
                break;
            }
        }
    }
    return b;
}

// The length is compared first, since stepping back by the tail's size in shorter data would leave
// the vector.
bool ends_with(const Bytes& b, const Bytes& tail) {
    return b.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(), b.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

// What libavformat reads of a video file, as ffprobe -count_packets shows it.
struct VideoFacts {
    // Stays false on each early return, so a file that does not open counts as damaged without a
    // separate error value.
    bool whole = false;  // opened and read to its end without an error
    int video_streams = 0, audio_streams = 0;
    long video_packets = 0;
    int width = 0, height = 0;
    AVCodecID codec = AV_CODEC_ID_NONE;
    bool alpha = false;  // a pixel format with alpha, or VP9's alpha_mode tag
};

VideoFacts video_facts(const fs::path& p) {
    VideoFacts f;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, p.c_str(), nullptr, nullptr) < 0) return f;
    // From here on each return closes the input. The lambda is needed because avformat_close_input
    // takes the address of the pointer, not the pointer.
    const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> ctx(
        raw, [](AVFormatContext* c) { avformat_close_input(&c); });
    if (avformat_find_stream_info(ctx.get(), nullptr) < 0) return f;
    int video_index = -1;
    for (unsigned k = 0; k < ctx->nb_streams; ++k) {
        const AVStream* st = ctx->streams[k];
        const AVCodecParameters* par = st->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO) ++f.audio_streams;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        // Size, codec and alpha describe the first picture stream; further ones are only counted,
        // and that count makes the set fail later.
        if (++f.video_streams > 1) continue;
        video_index = static_cast<int>(k);
        f.width = par->width;
        f.height = par->height;
        f.codec = par->codec_id;
        const AVPixFmtDescriptor* desc =
            av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format));
        // VP9 in WebM carries its alpha beside the main picture, so the pixel format alone may
        // show none; the stream's alpha_mode tag tells it then.
        const AVDictionaryEntry* mode = av_dict_get(st->metadata, "alpha_mode", nullptr, 0);
        f.alpha = (desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA)) ||
                  (mode && std::string(mode->value) == "1");
    }
    AVPacket* packet = av_packet_alloc();
    int rc = 0;
    // Packets are read but not decoded, which is enough to compare frame counts and to find a file
    // that breaks off. Each packet has to be released before the next read.
    while ((rc = av_read_frame(ctx.get(), packet)) >= 0) {
        if (packet->stream_index == video_index) ++f.video_packets;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // The loop ends on any negative code; only the end-of-file one means that nothing was broken
    // on the way.
    f.whole = rc == AVERROR_EOF;
    return f;
}

bool is_video_name(const std::string& ext) {
    return ext == ".mp4" || ext == ".mov" || ext == ".webm";
}

std::string size_text(const VideoFacts& f) {
    return std::to_string(f.video_packets) + " frames of " + std::to_string(f.width) + " x " +
           std::to_string(f.height);
}

// Why the job's videos in out are not a whole set; empty when they are. Each is whole with one
// picture stream and the frames and size of output(video).mp4; the transparent ones are ProRes
// or VP9 with alpha, with as many sound streams as output(+audio).mp4. transparent_checked
// counts the transparent files that passed.
std::string video_set_damage(const fs::path& out, unsigned& transparent_checked) {
    // The two opaque files serve as references: one for frames and size, the other for sound
    // streams. With neither there, each .mp4 found is still checked for being whole and for its
    // single picture stream.
    const fs::path plain = out / "output(video).mp4", sound = out / "output(+audio).mp4";
    const bool has_plain = fs::exists(plain), has_sound = fs::exists(sound);
    const VideoFacts reference = has_plain ? video_facts(plain) : VideoFacts{};
    const VideoFacts with_sound = has_sound ? video_facts(sound) : VideoFacts{};
    unsigned transparent = 0;
    for (const auto& e : fs::directory_iterator(out)) {
        const std::string name = e.path().filename().string();
        const std::string ext = e.path().extension().string();
        if (!is_video_name(ext)) continue;
        const VideoFacts f = video_facts(e.path());
        if (!f.whole) return name + " is not a whole video";
        if (f.video_streams != 1)
            return name + " has " + std::to_string(f.video_streams) + " picture streams";
        if (has_plain && (f.video_packets != reference.video_packets ||
                          f.width != reference.width || f.height != reference.height))
            return name + " has " + size_text(f) + ", output(video).mp4 " + size_text(reference);
        // An .mp4 is done at this point; the checks for codec, alpha and sound below concern .mov
        // and .webm.
        if (ext == ".mp4") continue;
        const bool mov = ext == ".mov";
        if (f.codec != (mov ? AV_CODEC_ID_PRORES : AV_CODEC_ID_VP9) || !f.alpha)
            return name + " is not " + (mov ? "ProRes" : "VP9") + " with alpha";
        if (has_sound && f.audio_streams != with_sound.audio_streams)
            return name + " has " + std::to_string(f.audio_streams) +
                   " sound streams, output(+audio).mp4 " + std::to_string(with_sound.audio_streams);
        // A transparent file has nothing to be measured against when the plain video is absent, so
        // it counts as damage, not as passed.
        if (!has_plain) return name + " is there without output(video).mp4";
        ++transparent;
    }
    // Added only after the whole folder has passed: a set with one bad file adds nothing to the
    // count.
    transparent_checked += transparent;
    return "";
}

// Why a final picture is not a whole file; empty when it is.
std::string damage(const fs::path& p) {
    const std::string ext = p.extension().string();
    // The ends are looked at before decoding because a decoder may still return a picture from a
    // file that was cut short.
    const Bytes b = read_bytes(p);
    if (ext == ".png" && !ends_with(b, {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}))
        return "a PNG without its end";
    if (ext == ".jpg" && !ends_with(b, {0xFF, 0xD9})) return "a JPEG without its end";
    if (ext == ".bmp") {
        size_t declared = 0;
        // Bytes 2 to 5 of a BMP hold the file size, lowest byte first: 0x36 0x01 0x00 0x00 is 54 +
        // 256 = 310. The bound on k keeps a shorter file from being read past its end.
        for (size_t k = 0; k < 4 && 2 + k < b.size(); ++k) declared |= size_t{b[2 + k]} << (8 * k);
        if (b.size() < 6 || declared != b.size())
            return "a BMP of another size than its header says";
    }
    if (cv::imread(p.string(), cv::IMREAD_UNCHANGED).empty())
        return "a picture that does not decode";
    return "";
}

struct Outcome {
    std::string failure;  // empty: the case passed
    std::string transcript;
};

// Judges the worker's exit first and looks into the output folder only if that was in order. The
// first problem found is the one reported, and the transcript goes along with it.
Outcome check(const ProgramResult& r, const fs::path& out, unsigned& transparent_checked) {
    Outcome o{"", r.out + r.err};
    // The timeout command answers 124 when the limit ran out and 137, 128 + 9, when it had to use
    // KILL. This must be tested before the general signal case, which would otherwise report 137
    // as a death by signal 9.
    if (r.status == 124 || r.status == 128 + 9)
        o.failure = "the worker hung";
    else if (r.status > 128)
        o.failure = "the worker died by signal " + std::to_string(r.status - 128);
    else if (r.status != 0 && r.status != 1)
        o.failure = "exit status " + std::to_string(r.status);
    else if (r.err.find("ERROR: AddressSanitizer") != std::string::npos ||
             r.err.find("runtime error:") != std::string::npos ||
             r.err.find("ERROR: LeakSanitizer") != std::string::npos)
        o.failure = "a sanitizer report";
    if (!o.failure.empty()) return o;
    for (const auto& e : fs::directory_iterator(out)) {
        const std::string name = e.path().filename().string();
        // Names that begin with a dot are taken for the worker's unfinished files; none may
        // remain, whether the job succeeded or was refused.
        if (name[0] == '.') return {"temporary file left behind: " + name, o.transcript};
        if (is_video_name(e.path().extension().string())) continue;  // checked as a set below
        if (const std::string why = damage(e.path()); !why.empty())
            return {name + " is " + why, o.transcript};
    }
    if (const std::string why = video_set_damage(out, transparent_checked); !why.empty())
        return {why, o.transcript};
    return o;
}

// The colour round: a source of random saturated patches, tags and size through a transparent
// job (all four video results), each result's patches against the source's as players decode
// them. The table test holds 2 on its own patches; random colours can meet the worst of 8-bit
// rounding, so 3 here (a wrong matrix or range is 10 to 24 off).
constexpr double kColourSlack = 3.0;

struct ColourCase {
    std::array<colour_oracle::Rgb, 4> patches;
    colour_oracle::Encoding encoding{"bt709", false};
    bool tagged = true;
    int width = 0, height = 0;
};

ColourCase colour_case(std::mt19937& rng) {
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    ColourCase c;
    for (colour_oracle::Rgb& rgb : c.patches) {
        // One channel high, one low, one anywhere: saturated, away from the clipping edges.
        const int high = pick(3), low = (high + 1 + pick(2)) % 3;
        for (int ch = 0; ch < 3; ++ch)
            rgb[static_cast<size_t>(ch)] = ch == high  ? 170 + pick(70)
                                           : ch == low ? 20 + pick(40)
                                                       : 20 + pick(220);
    }
    c.encoding = {pick(2) ? "bt709" : "smpte170m", pick(3) == 0};
    c.tagged = pick(4) != 0;
    static const int heights[] = {64, 240, 480, 720};
    c.height = heights[pick(4)];
    c.width = 64 * (1 + pick(10));
    if (!c.tagged) {
        // Untagged means limited range in the matrix players take for the size.
        c.encoding = {c.height >= 720 ? "bt709" : "smpte170m", false};
    }
    return c;
}

std::string colour_case_text(const ColourCase& c) {
    std::string text = std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                       (c.tagged ? std::string(c.encoding.matrix) : "untagged") +
                       (c.encoding.full_range ? " full" : " limited") + ", patches";
    for (const colour_oracle::Rgb& rgb : c.patches) text += " " + colour_oracle::text(rgb);
    return text;
}

// Why a result's patches are not the source's; empty when every one is.
std::string colour_damage(const fs::path& source, const fs::path& out) {
    const std::vector<colour_oracle::Rgb> shown = colour_oracle::patch_colours(source);
    for (const char* name :
         {"output(video).mp4", "output(+audio).mp4", "output(alpha).mov", "output(alpha).webm"}) {
        if (!fs::exists(out / name)) return std::string(name) + " is missing";
        const std::vector<colour_oracle::Rgb> got = colour_oracle::patch_colours(out / name);
        for (size_t k = 0; k < shown.size() && k < got.size(); ++k)
            for (size_t ch = 0; ch < 3; ++ch)
                if (std::abs(got[k][ch] - shown[k][ch]) > kColourSlack)
                    return std::string(name) + " shows patch " + std::to_string(k) + " as " +
                           colour_oracle::text(got[k]) + ", the source " +
                           colour_oracle::text(shown[k]);
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);  // a damaged result is reported by the check itself
    Options opt;
    try {
        opt = parse(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "fuzz_worker: " << e.what()
                  << "\nusage: fuzz_worker [--count N] [--seed S] [--seconds T] [--timeout T] "
                     "[--jobs J]\n";
        return 2;
    }
    const fs::path root = fs::temp_directory_path() / ("fuzz_worker_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "weights");
    fs::copy_file(std::string(TEST_MODELS_DIR) + "/counting.onnx", root / "weights/model0.onnx");
    fs::copy_file(std::string(TEST_MODELS_DIR) + "/single_image.onnx",
                  root / "weights/model1.onnx");
    // The colour round's program folder: its foreground is the frame itself, wholly opaque.
    fs::create_directories(root / "colour" / "weights");
    fs::copy_file(std::string(TEST_MODELS_DIR) + "/copy_opaque.onnx",
                  root / "colour" / "weights/model0.onnx");

    struct Seed {
        std::string name;
        Bytes bytes;
    };
    const std::vector<Seed> pictures = {{"a.png", encode(".png", seed_picture(48, 32))},
                                        {"b.jpg", encode(".jpg", seed_picture(40, 56))},
                                        {"c.bmp", encode(".bmp", seed_picture(33, 17))},
                                        {"d.png", encode(".png", seed_picture(64, 64))}};
    const ProgramResult made = run_program(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.6",
         "-f", "lavfi", "-i", "sine=frequency=440:duration=0.6", "-c:v", "mpeg4", "-c:a", "aac",
         "-shortest", (root / "seed.mp4").string()});
    const Bytes video = made.status == 0 ? read_bytes(root / "seed.mp4") : Bytes{};
    if (video.empty())
        std::cout << "fuzz: no seed video (ffmpeg: " << made.err << "); pictures only\n";

    const auto start = std::chrono::steady_clock::now();
    std::atomic<unsigned> next{0}, done{0}, videos{0}, failures{0}, transparent_files{0},
        colour_cases{0};
    std::mutex print;
    // One colour case in its own folder under the colour round's program folder.
    auto run_colour_case = [&](unsigned i) {
        std::mt19937 rng(opt.seed * 104729u + i);
        const ColourCase c = colour_case(rng);
        const std::string dir = "case" + std::to_string(i);
        const fs::path folder = root / "colour" / dir;
        fs::create_directories(folder / "out");
        std::string failure, transcript;
        try {
            colour_oracle::make_patch_clip(folder / "patches.mp4", c.width, c.height, c.encoding,
                                           c.tagged, c.patches);
            const ProgramResult r = run_program(
                {"timeout", "-k", "5", std::to_string(opt.timeout), MATTING_TOOL_EXE, "--worker",
                 "", dir + "/patches.mp4", dir + "/out", "0", "0", "2", "0"},
                (root / "colour").string(), {"QT_QPA_PLATFORM=offscreen"});
            transcript = r.out + r.err;
            failure = r.status == 0 ? colour_damage(folder / "patches.mp4", folder / "out")
                                    : "exit status " + std::to_string(r.status);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        ++done;
        ++colour_cases;
        if (!failure.empty()) {
            ++failures;
            const fs::path kept =
                fs::temp_directory_path() /
                ("fuzz_failure_" + std::to_string(opt.seed) + "_" + std::to_string(i));
            fs::remove_all(kept);
            fs::create_directories(kept);
            if (fs::exists(folder / "patches.mp4")) fs::copy(folder / "patches.mp4", kept);
            const std::lock_guard<std::mutex> lock(print);
            std::cout << "fuzz: case " << i << " (seed " << opt.seed << ", colours, "
                      << colour_case_text(c) << "): " << failure << "; input kept in "
                      << kept.string() << "\n"
                      << transcript << std::endl;
        }
        fs::remove_all(folder);
    };
    // One case: its own folder, a few mutated pictures or one mutated video.
    auto run_case = [&](unsigned i) {
        // Every tenth case, from the fifth on, is of the colour round.
        if (i % 10 == 5) return run_colour_case(i);
        std::mt19937 rng(opt.seed * 7919u + i);
        const std::string dir = "case" + std::to_string(i);
        const fs::path in = root / dir / "in", out = root / dir / "out";
        fs::create_directories(in);
        fs::create_directories(out);
        // Every fifth case a transparent video, every tenth from the seed itself, so whole
        // transparent files are checked in every run.
        const bool alpha_case = !video.empty() && i % 5 == 0;
        const bool video_case = alpha_case || (!video.empty() && rng() % 4 == 0);
        const std::string color = alpha_case ? "2" : std::to_string(rng() % 3);
        const std::string model = std::to_string(rng() % 2);
        std::vector<std::string> args = {
            "timeout",        "-k",       "5",        std::to_string(opt.timeout),
            MATTING_TOOL_EXE, "--worker", dir + "/in"};
        if (video_case) {
            write_bytes(in / "v.mp4", alpha_case && i % 10 == 0 ? video : mutate(video, rng));
            args.insert(args.end(), {dir + "/in/v.mp4", dir + "/out", "0", "0", color, model});
            ++videos;
        } else {
            for (const Seed& s : pictures)
                if (rng() % 2 || s.name == "a.png") write_bytes(in / s.name, mutate(s.bytes, rng));
            args.insert(args.end(), {"x", dir + "/out", "0", "1", color, model});
        }
        unsigned transparent = 0;
        const Outcome o = check(run_program(args, root.string(), {"QT_QPA_PLATFORM=offscreen"}),
                                out, transparent);
        transparent_files += transparent;
        ++done;
        if (!o.failure.empty()) {
            ++failures;
            const fs::path kept =
                fs::temp_directory_path() /
                ("fuzz_failure_" + std::to_string(opt.seed) + "_" + std::to_string(i));
            fs::remove_all(kept);
            fs::copy(in, kept, fs::copy_options::recursive);
            const std::lock_guard<std::mutex> lock(print);
            std::cout << "fuzz: case " << i << " (seed " << opt.seed << ", "
                      << (video_case ? "video" : "pictures") << ", colour " << color << ", model "
                      << model << "): " << o.failure << "; inputs kept in " << kept.string() << "\n"
                      << o.transcript << std::endl;
        }
        fs::remove_all(root / dir);
    };
    auto runner = [&] {
        for (unsigned i; (i = next++) < opt.count;) {
            if (opt.seconds > 0 && std::chrono::steady_clock::now() - start >
                                       std::chrono::duration<double>(opt.seconds))
                return;
            run_case(i);
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::max(1u, opt.jobs); ++t) threads.emplace_back(runner);
    for (std::thread& t : threads) t.join();
    const double total =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "fuzz: %u cases (%u videos, %u colour sources, %u picture folders) in %.1f s, %u at a "
        "time, seed %u: %u failed; %u transparent videos checked\n",
        done.load(), videos.load(), colour_cases.load(), done - videos - colour_cases, total,
        std::max(1u, opt.jobs), opt.seed, failures.load(), transparent_files.load());
    fs::remove_all(root);
    // Case 0 is the seed video as a transparent job: a run that reached it checked its files.
    if (!video.empty() && done > 0 && transparent_files == 0) {
        std::cout << "fuzz: no transparent video was checked\n";
        return 1;
    }
    return failures == 0 && done > 0 ? 0 : 1;
}
