// How long each picture shows, as the video job places it: a variable rate stored with B-frames
// must not read as lost pictures, while a picture that cannot be decoded still leaves its gap.
#include <gtest/gtest.h>

#include <cmath>

#include "media/picture_times.h"
#include "video/sound_marks.h"
#include "video/test_media.h"

namespace {

// Pictures lasting 1/30 s and 1/20 s in turn, 40 of them, at 90 kHz.
fs::path variable_clip(const fs::path& dir, const std::string& name, const std::string& b_frames) {
    const std::string timing = "settb=1/90000,setpts='(floor(N/2)*(1/30+1/20)+mod(N,2)/30)/TB'";
    run_ffmpeg({"-f",
                "lavfi",
                "-i",
                "testsrc=s=64x48:r=60",
                "-frames:v",
                "40",
                "-vf",
                timing,
                "-fps_mode",
                "passthrough",
                "-c:v",
                "libx264",
                "-bf",
                b_frames,
                "-g",
                "12",
                "-pix_fmt",
                "yuv420p",
                "-video_track_timescale",
                "90000",
                (dir / name).string()});
    return dir / name;
}

// Where a picture's own time ends before the next picture starts: the gaps, in pictures.
std::vector<int> gaps_of(const fs::path& file) {
    media::PictureTimes times(file.string());
    std::vector<media::PictureTime> all;
    while (const auto t = times.next()) all.push_back(*t);
    std::vector<int> gaps;
    for (size_t k = 0; k + 1 < all.size(); ++k)
        if (all[k + 1].start - (all[k].start + all[k].duration) > 0.001)
            gaps.push_back(static_cast<int>(k));
    return gaps;
}

}  // namespace

TEST(PictureTimes, APictureLastsUntilTheNextOneTheFileHolds) {
    ScratchDir dir;
    const fs::path plain = variable_clip(dir.path(), "plain.mp4", "0");
    const fs::path reordered = variable_clip(dir.path(), "reordered.mp4", "3");
    // The same B-frame clip with the packet of a picture in the middle overwritten.
    const fs::path damaged = dir.path() / "damaged.mp4";
    std::string bytes = read_all(reordered);
    const auto [pos, size] = packet_places(reordered, "v").at(20);
    bytes.replace(pos, size, size, '\xff');
    write_all(damaged, bytes);
    const struct {
        const char* label;
        fs::path file;
        bool gap;
    } cases[] = {
        {"variable rate, pictures in order", plain, false},
        {"variable rate with B-frames", reordered, false},
        {"a picture that cannot be decoded", damaged, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<int> gaps = gaps_of(c.file);
        EXPECT_EQ(gaps.size(), c.gap ? 1u : 0u) << (gaps.empty() ? -1 : gaps[0]);
    }
}
