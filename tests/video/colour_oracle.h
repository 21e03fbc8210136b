#pragma once
// Flat saturated patches in a clip, and their colours read back from any video as a player
// that honours the tags shows them: FFmpeg's raw Y, U, V at each patch and the textbook
// BT.601 / BT.709 formulas, independent of the program's own converters.
#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace colour_oracle {

using Rgb = std::array<double, 3>;

// Four saturated colours side by side, each a quarter of the width.
inline const std::array<Rgb, 4> kPatches = {
    {{45, 189, 60}, {190, 46, 31}, {30, 60, 200}, {230, 200, 40}}};

struct Encoding {
    const char* matrix;  // FFmpeg's name: "bt709" or "smpte170m"
    bool full_range;
};

// An H.264 clip of three frames of four patches side by side (kPatches unless given), its Y,
// U, V made by the matrix and range given (losslessly coded); tagged with them, or with no
// colour tags at all.
void make_patch_clip(const std::filesystem::path& file, int width, int height,
                     const Encoding& encoding, bool tagged,
                     const std::array<Rgb, 4>& patches = kPatches);

struct Tags {
    std::string matrix, range, primaries, transfer, pixels, codec;
    int height = 0;
};
// The first video stream's colour tags as ffprobe names them ("unknown" when absent).
Tags tags_of(const std::filesystem::path& file);

// The matrix a player uses: the tagged one; untagged, Chromium's rule (measured): BT.709 from
// 720 rows on, BT.601 below, and BT.601 for VP8 and VP9 at every size.
std::string player_matrix(const std::string& tagged, int height, const std::string& codec);

// Y, U, V on the 8-bit scale to R, G, B (0..255, not rounded, clamped).
Rgb to_rgb(double y, double cb, double cr, const std::string& matrix, bool full_range);

// The colour at the middle of each patch of the first frame, as a player shows it.
std::vector<Rgb> patch_colours(const std::filesystem::path& file);
// The mean colour of the first frame's columns x0 to x1 (excluded) over its whole height.
Rgb columns_colour(const std::filesystem::path& file, int x0, int x1);

std::string text(const Rgb& rgb);

}  // namespace colour_oracle
