// Where converted sound lands against the pictures' first frame, without files.
#include <gtest/gtest.h>

#include "media/decoded_sound.h"
#include "media/sound_converter.h"

namespace {

struct PlacementCase {
    const char* label;
    media::Placement rule;
    media::SoundTiming timing;
    media::SoundStart placed;
};

media::SoundTiming timing(int64_t origin, AVRational time_base, int64_t stream_start,
                          int64_t first_frame, int sample_rate, int priming = 0,
                          bool negative_times = true) {
    media::SoundTiming t;
    t.origin = origin;
    t.time_base = time_base;
    t.stream_start = stream_start;
    t.first_frame = first_frame;
    t.sample_rate = sample_rate;
    t.priming = priming;
    t.negative_times = negative_times;
    return t;
}

constexpr AVRational kSamples44k{1, 44100};
constexpr AVRational kMilliseconds{1, 1000};
constexpr media::Placement kWhole = media::Placement::whole_track;
constexpr media::Placement kCut = media::Placement::cut_before_pictures;

}  // namespace

TEST(SoundPlacement, TheSoundKeepsItsDistanceFromTheFirstPicture) {
    const PlacementCase cases[] = {
        // Cut rule, pictures at 0: a later sound keeps its delay, an earlier one loses its head.
        {"cut, together at 0", kCut, timing(0, kSamples44k, 0, 0, 44100), {0, 0}},
        {"cut, sound 0.4 s late", kCut, timing(0, kSamples44k, 17640, 17640, 44100), {17640, 0}},
        {"cut, sound 1024 samples early",
         kCut,
         timing(0, kSamples44k, -1024, -1024, 44100),
         {0, 1024}},
        // Pictures and sound both at 1 s, and the sound 0.5 s after pictures at 1 s.
        {"cut, both at 1 s", kCut, timing(1000000, kMilliseconds, 1000, 1000, 48000), {0, 0}},
        {"cut, sound 0.5 s after pictures at 1 s",
         kCut,
         timing(1000000, kMilliseconds, 1500, 1500, 48000),
         {24000, 0}},
        {"cut, sound 0.3 s before pictures at 1 s",
         kCut,
         timing(1000000, kMilliseconds, 700, 700, 48000),
         {0, 14400}},
        // The first decoded frame counts, not the stream's declared start (AAC priming).
        {"cut, decoded after the declared start",
         kCut,
         timing(1000000, kSamples44k, 43076, 44100, 44100),
         {0, 0}},
        {"cut, no frame time: the stream's start",
         kCut,
         timing(1000000, kMilliseconds, 1500, AV_NOPTS_VALUE, 48000),
         {24000, 0}},
        // A container without negative times (WebM) starts the sound after the priming.
        {"cut, Opus priming in WebM",
         kCut,
         timing(1000000, kMilliseconds, 1000, 1000, 48000, 312, false),
         {312, 0}},
        {"cut, Opus priming after a cut head",
         kCut,
         timing(0, kMilliseconds, -100, -100, 48000, 312, false),
         {312, 4800}},
        {"cut, priming kept where negative times are",
         kCut,
         timing(0, kMilliseconds, 0, 0, 48000, 1024, true),
         {0, 0}},
        // Whole-track rule: from the declared start, sound before the pictures below 0.
        {"whole, together at 0", kWhole, timing(0, kSamples44k, 0, 0, 44100), {0, 0}},
        {"whole, both at 1 s", kWhole, timing(1000000, kMilliseconds, 1000, 1000, 44100), {0, 0}},
        {"whole, sound 0.5 s after pictures at 1 s",
         kWhole,
         timing(1000000, kMilliseconds, 1500, 1500, 44100),
         {22050, 0}},
        {"whole, sound 0.3 s before pictures at 1 s",
         kWhole,
         timing(1000000, kMilliseconds, 700, 700, 44100),
         {-13230, 0}},
        {"whole, the declared start, not the first frame",
         kWhole,
         timing(1000000, kSamples44k, 43042, 44100, 44100),
         {-1058, 0}},
        {"whole, rate changed by the encoder",
         kWhole,
         timing(0, kSamples44k, 22050, 22050, 48000),
         {24000, 0}},
    };
    for (const PlacementCase& c : cases) {
        const media::SoundStart placed = media::place_sound(c.rule, c.timing);
        EXPECT_EQ(placed.first_pts, c.placed.first_pts) << c.label;
        EXPECT_EQ(placed.skip_samples, c.placed.skip_samples) << c.label;
    }
}

namespace {

// A gap in the decoded sound is filled with silence; a step back or a jump of more than 10 s is
// two recordings joined, and the sound goes on without one.
TEST(SoundGaps, SilenceFillsAGapButNotAJoin) {
    constexpr AVRational kTs{1, 90000};
    const struct {
        const char* label;
        int64_t expected, actual;
        AVRational time_base;
        int rate;
        int64_t silence;
    } cases[] = {
        {"on time", 90000, 90000, kTs, 48000, 0},
        {"a tick late is jitter", 90000, 90001, kTs, 48000, 0},
        {"a millisecond late is jitter", 90000, 90090, kTs, 48000, 0},
        {"one lost AAC frame", 90000, 90000 + 1920, kTs, 48000, 1024},
        {"0.22 s lost", 90000, 90000 + 19800, kTs, 44100, 9702},
        {"at another time base", 1000, 1500, AVRational{1, 1000}, 8000, 4000},
        {"ten seconds is still a gap", 0, 900000, kTs, 100, 1000},
        {"a later recording joined", 0, 900001, kTs, 100, 0},
        {"stepping back at a join", 500000, 126000, kTs, 48000, 0},
        {"no rate", 0, 9000, kTs, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media::silence_before(c.expected, c.actual, c.time_base, c.rate), c.silence)
            << c.label;
}

}  // namespace
