/*
 * Makes small test clips of known colours and works out which colours a player would show for a
 * video, independently of the code under test. make_patch_clip has ffmpeg encode four vertical
 * patches, with or without colour tags. Reading goes the other way: decode_first takes the tags
 * from ffprobe and the first frame from ffmpeg, player_matrix picks the matrix, and to_rgb
 * converts the mean of a block. Failures of either program are thrown with its error text.
 */
#include "video/colour_oracle.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/child_process.h"

namespace fs = std::filesystem;

namespace colour_oracle {

// Patch values must lie in 0..255, as they are cast to bytes, and both sides must be even for
// 4:2:0 video. The raw frames go to a file next to the clip, named after it with ".rgb" added, and
// a file of that name is overwritten.
void make_patch_clip(const fs::path& file, int width, int height, const Encoding& encoding,
                     bool tagged, const std::array<Rgb, 4>& patches) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    // The patch is x * 4 / width: in a width of 64, x 0..15 take patch 0 and 48..63 take patch 3.
    // As x stays below width, the index never reaches 4.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int ch = 0; ch < 3; ++ch)
                rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                        3 +
                    static_cast<size_t>(ch)] =
                    static_cast<uint8_t>(
                        patches[static_cast<size_t>(x * 4 / width)][static_cast<size_t>(ch)]);
    const fs::path raw = file.string() + ".rgb";
    {
        // The inner block closes the stream, so the frames are fully written before ffmpeg opens
        // the file.
        std::ofstream out(raw, std::ios::binary);
        for (int frame = 0; frame < 3; ++frame)
            out.write(reinterpret_cast<const char*>(rgb.data()),
                      static_cast<std::streamsize>(rgb.size()));
    }
    const std::string range = encoding.full_range ? "pc" : "tv";
    std::vector<std::string> argv = {"ffmpeg",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "rawvideo",
                                     "-pix_fmt",
                                     "rgb24",
                                     "-s",
                                     std::to_string(width) + "x" + std::to_string(height),
                                     "-r",
                                     "25",
                                     "-i",
                                     raw.string(),
                                     "-vf",
                                     std::string("scale=out_color_matrix=") + encoding.matrix +
                                         ":out_range=" + range +
                                         ":flags=accurate_rnd+full_chroma_int,format=yuv420p"};
    if (tagged) {
        const std::string primaries =
            std::string(encoding.matrix) == "bt709" ? "bt709" : "smpte170m";
        argv.insert(argv.end(),
                    {"-colorspace", encoding.matrix, "-color_primaries", primaries, "-color_trc",
                     primaries == "bt709" ? "bt709" : "smpte170m", "-color_range", range});
    } else {
        // The scaler tags its frames; the encoder is told to write nothing of it.
        argv.insert(argv.end(), {"-colorspace", "unknown", "-color_primaries", "unknown",
                                 "-color_trc", "unknown", "-color_range", "unknown"});
    }
    // A quantizer of 0 makes 8-bit x264 lossless, so colour errors come from the conversion and
    // the halved chroma, not from compression.
    argv.insert(argv.end(), {"-c:v", "libx264", "-qp", "0", file.string()});
    const ProgramResult made = run_program(argv);
    // Removed before the status is looked at, so a failed encode leaves no raw file behind either.
    fs::remove(raw);
    if (made.status != 0)
        throw std::runtime_error("ffmpeg could not make " + file.string() + ": " + made.err);
}

Tags tags_of(const fs::path& file) {
    const ProgramResult probe = run_program(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=color_space,color_range,color_primaries,color_transfer,pix_fmt,codec_name,height",
         "-of", "default=noprint_wrappers=1", file.string()});
    if (probe.status != 0)
        throw std::runtime_error("ffprobe cannot read " + file.string() + ": " + probe.err);
    Tags tags;
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);) {
        // Lines read "height=720": the name is before the first equals sign and the value after
        // it. A name that ffprobe does not print leaves its field at the default.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "color_space") tags.matrix = value;
        if (key == "color_range") tags.range = value;
        if (key == "color_primaries") tags.primaries = value;
        if (key == "color_transfer") tags.transfer = value;
        if (key == "pix_fmt") tags.pixels = value;
        if (key == "codec_name") tags.codec = value;
        if (key == "height") tags.height = std::stoi(value);
    }
    return tags;
}

std::string player_matrix(const std::string& tagged, int height, const std::string& codec) {
    if (tagged == "bt709") return "bt709";
    if (tagged == "smpte170m" || tagged == "bt470bg") return "smpte170m";
    if (codec == "vp8" || codec == "vp9") return "smpte170m";
    return height >= 720 ? "bt709" : "smpte170m";
}

// Takes 8-bit scale values, fractions allowed. Any matrix other than "bt709" is read with the
// BT.601 weights.
Rgb to_rgb(double y, double cb, double cr, const std::string& matrix, bool full_range) {
    const double kr = matrix == "bt709" ? 0.2126 : 0.299;
    const double kb = matrix == "bt709" ? 0.0722 : 0.114;
    // Limited range puts black at 16 and white at 235, with chroma spanning 224 steps around 128,
    // so Y 235 with both chromas at 128 gives 255, 255, 255.
    const double l = full_range ? y / 255.0 : (y - 16.0) / 219.0;
    const double u = full_range ? (cb - 128.0) / 255.0 : (cb - 128.0) / 224.0;
    const double v = full_range ? (cr - 128.0) / 255.0 : (cr - 128.0) / 224.0;
    const double r = l + 2.0 * (1.0 - kr) * v;
    const double b = l + 2.0 * (1.0 - kb) * u;
    // Luma is the weighted sum of the three colours, so green is what remains once red and blue
    // are taken out.
    const double g = (l - kr * r - kb * b) / (1.0 - kr - kb);
    // Limited BT.601 values 81, 90, 240 give a red of about 254.4 and slightly negative green and
    // blue, which become 0. Nothing is rounded to whole steps.
    const auto scaled = [](double c) { return std::clamp(c * 255.0, 0.0, 255.0); };
    return {scaled(r), scaled(g), scaled(b)};
}

namespace {

// The first frame's Y, U, V on the 8-bit scale, and how to read them as a player does.
struct Decoded {
    Tags tags;
    std::string matrix;
    bool full = false;
    int width = 0, height = 0;
    std::vector<double> planes;  // Y, U, V one after the other, width x height each

    double at(int plane, int x, int y) const {
        // No bounds are checked here; mean clips its block to the picture before calling.
        return planes[(static_cast<size_t>(plane) * static_cast<size_t>(height) +
                       static_cast<size_t>(y)) *
                          static_cast<size_t>(width) +
                      static_cast<size_t>(x)];
    }
    // The block's mean as a player shows it.
    Rgb mean(int x0, int x1, int y0, int y1) const {
        // The block is half-open, x0 up to but not including x1. The average is taken in Y, U, V
        // and converted once, so clamping acts on the mean and not on single pixels.
        double sum[3] = {0, 0, 0};
        int n = 0;
        for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, width); ++x, ++n)
                for (int plane = 0; plane < 3; ++plane) sum[plane] += at(plane, x, y);
        // An empty block gives -1 in each channel, which no real colour can have after the clamp,
        // instead of dividing by zero.
        if (n == 0) return {-1, -1, -1};
        return to_rgb(sum[0] / n, sum[1] / n, sum[2] / n, matrix, full);
    }
};

Decoded decode_first(const fs::path& file) {
    Decoded d;
    d.tags = tags_of(file);
    // A JPEG pixel format stays full range in yuvj444p; everything else as 16-bit values that
    // keep the file's own range (swscale converts between the two families only).
    const bool jpeg = d.tags.pixels.rfind("yuvj", 0) == 0;
    // A yuvj format means full range by itself, even where the range tag says nothing.
    d.full = jpeg || d.tags.range == "pc";
    const ProgramResult decoded = run_program(
        {"ffmpeg", "-v", "error", "-i", file.string(), "-frames:v", "1", "-sws_flags", "neighbor",
         "-f", "rawvideo", "-pix_fmt", jpeg ? "yuvj444p" : "yuv444p16le", "-"});
    if (decoded.status != 0)
        throw std::runtime_error("ffmpeg cannot decode " + file.string() + ": " + decoded.err);
    const size_t bytes = jpeg ? 1 : 2;
    // Three full-size planes follow one another: 18432 bytes of 16-bit samples are 3072 pixels,
    // and 48 lines make that 64 wide. The width is thus derived from the data, and a remainder
    // means the picture is not whole.
    const size_t pixels = decoded.out.size() / (3 * bytes);
    d.height = d.tags.height;
    if (d.height <= 0 || pixels == 0 || pixels % static_cast<size_t>(d.height) != 0)
        throw std::runtime_error("no whole picture in " + file.string());
    d.width = static_cast<int>(pixels / static_cast<size_t>(d.height));
    d.planes.resize(3 * pixels);
    for (size_t k = 0; k < d.planes.size(); ++k) {
        if (bytes == 1) {
            d.planes[k] = static_cast<double>(static_cast<uint8_t>(decoded.out[k]));
        } else {
            // Copied because the text buffer need not be aligned for 16-bit reads. The samples are
            // little-endian, so the host must be as well.
            uint16_t v;
            std::memcpy(&v, decoded.out.data() + 2 * k, 2);
            // White at 235 arrives as 235 * 256 = 60160 and comes back as 235.0; finer steps of
            // deeper files stay as fractions.
            d.planes[k] = v / 256.0;  // swscale widens by shifting: 16 bits to the 8-bit scale
        }
    }
    d.matrix = player_matrix(d.tags.matrix, d.height, d.tags.codec);
    return d;
}

}  // namespace

Rgb columns_colour(const fs::path& file, int x0, int x1) {
    const Decoded d = decode_first(file);
    return d.mean(x0, x1, 0, d.height);
}

std::vector<Rgb> patch_colours(const fs::path& file) {
    const Decoded d = decode_first(file);
    std::vector<Rgb> colours;
    for (size_t k = 0; k < kPatches.size(); ++k) {
        // The mean of a small block in the middle of the patch.
        const int cx = static_cast<int>((2 * k + 1) * static_cast<size_t>(d.width) / 8);
        // With a width of 64 the centres are at 8, 24, 40 and 56. The 9 x 9 block around 8 covers
        // x 4..12 of a patch that ends at 15, away from the border where halved chroma mixes
        // neighbouring colours.
        const int cy = d.height / 2;
        colours.push_back(d.mean(cx - 4, cx + 5, cy - 4, cy + 5));
    }
    return colours;
}

std::string text(const Rgb& rgb) {
    std::ostringstream out;
    // Together with std::fixed this means one digit after the point, so 127.96 prints as 128.0.
    out.precision(1);
    out << std::fixed << "(" << rgb[0] << ", " << rgb[1] << ", " << rgb[2] << ")";
    return out.str();
}

}  // namespace colour_oracle
