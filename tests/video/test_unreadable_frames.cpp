// Frames that cannot be decoded: told from the end of the source, and given the result before.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "media/packet_source.h"
#include "video/frame_pipeline.h"
#include "video/frame_placement.h"
#include "video/frame_sequence.h"

using namespace inference_onnx_static;

namespace {

// A source scripted as a string: 'o' a frame that decodes (its value the position), 'x' one that
// does not; every read past the script fails, and how many reads there were is counted.
struct ScriptedSource {
    std::string script;
    int reads = 0;
    bool read(cv::Mat& frame) {
        const size_t at = static_cast<size_t>(reads++);
        if (at >= script.size() || script[at] == 'x') return false;
        frame = cv::Mat(1, 1, CV_32S, cv::Scalar(static_cast<int>(at)));
        return true;
    }
};

struct SequenceCase {
    const char* label;
    std::string script;
    int announced;
    std::string outcomes;  // f frame, u unreadable, e end (failed)
    int max_reads;         // reads the sequence may make in all
};
void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.label;
}

class Sequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(Sequences, TellUnreadableFramesFromTheEnd) {
    ScriptedSource source{GetParam().script};
    FrameSequence sequence([&source](cv::Mat& frame) { return source.read(frame); },
                           GetParam().announced);
    std::string outcomes;
    std::vector<int> positions;
    for (;;) {
        cv::Mat frame;
        const ReadOutcome got = sequence.next(frame);
        if (got == ReadOutcome::frame) positions.push_back(frame.at<int>(0));
        outcomes += got == ReadOutcome::frame ? 'f' : got == ReadOutcome::unreadable ? 'u' : 'e';
        if (got == ReadOutcome::failed) break;
        ASSERT_LT(outcomes.size(), 100u);
    }
    EXPECT_EQ(outcomes, GetParam().outcomes);
    // Every good frame comes once, in the source's order.
    std::vector<int> expected;
    for (size_t k = 0; k < GetParam().script.size(); ++k)
        if (GetParam().script[k] == 'o') expected.push_back(static_cast<int>(k));
    if (GetParam().outcomes.find('u') != std::string::npos || expected.size() == positions.size()) {
        EXPECT_EQ(positions, expected);
    }
    EXPECT_LE(source.reads, GetParam().max_reads);
    // Once ended it stays ended without reading on.
    cv::Mat frame;
    const int reads = source.reads;
    EXPECT_EQ(sequence.next(frame), ReadOutcome::failed);
    EXPECT_EQ(source.reads, reads);
}

constexpr int kSpare = FrameSequence::kSpareReads;

INSTANTIATE_TEST_SUITE_P(
    Cases, Sequences,
    ::testing::Values(
        // a clean source reads as before: its frames, then the end after a few spare reads
        SequenceCase{"Clean", "ooooo", 5, "fffffe", 5 + 1 + kSpare},
        SequenceCase{"CleanUnknownCount", "ooo", 0, "fffe", 3 + 1 + kSpare},
        SequenceCase{"OneBadFrame", "ooxoo", 5, "ffuffe", 5 + 1 + kSpare},
        SequenceCase{"BadRun", "oxxxoo", 6, "fuuuffe", 6 + 1 + kSpare},
        SequenceCase{"BadFirstFrames", "xxooo", 5, "uufffe", 5 + 1 + kSpare},
        // a run of failures longer than the header leaves room for is the end
        SequenceCase{"BadRunBeyondTheHeader", "o" + std::string(kSpare + 2, 'x') + "o", 1, "fe",
                     1 + 1 + kSpare},
        SequenceCase{"NothingReadable", "xxxx", 4, "e", 4 + kSpare},
        SequenceCase{"BadTailIsTheEnd", "oooxx", 5, "fffe", 3 + 1 + 1 + kSpare},
        // a header that claims far too many frames costs a bounded number of reads at the end
        SequenceCase{"HeaderClaimsTooMany", "ooo", 2000000000, "fffe",
                     3 + 1 + FrameSequence::kLongestUnreadableRun + kSpare}),
    [](const auto& tested) { return std::string(tested.param.label); });

const std::string kCounting = std::string(TEST_MODELS_DIR) + "/counting.onnx";

struct RepeatCase {
    const char* label;
    std::string reads;  // f frame, u unreadable, h held, d dropped; the source then ends
    bool on_caller;
    std::vector<int> delivered;  // per delivery: the frame (from 1) whose result it is
};
void PrintTo(const RepeatCase& c, std::ostream* os) {
    *os << c.label;
}

class Repeats : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(Repeats, UnreadableFramesGetTheResultBeforeThem) {
    RecurrentMattingModel model(kCounting);
    FrameHooks hooks;
    hooks.read = [script = GetParam().reads, at = size_t{0}](cv::Mat& frame) mutable {
        if (at == script.size()) return ReadOutcome::failed;
        const char read = script[at++];
        if (read == 'u') return ReadOutcome::unreadable;
        if (read == 'h') return ReadOutcome::held;
        frame = cv::Mat(36, 64, CV_8UC3, cv::Scalar(0, 100, 255));
        return read == 'd' ? ReadOutcome::dropped : ReadOutcome::frame;
    };
    std::vector<int> stepped;
    hooks.stepped = [&stepped](int i, double) { stepped.push_back(i); };
    std::vector<int> delivered;
    hooks.deliver = [&delivered](const StepResult& result) {
        const size_t plane = static_cast<size_t>(result.height) * static_cast<size_t>(result.width);
        // The counting model's blue is (frames seen) x 8 / 255.
        delivered.push_back(static_cast<int>(result.fgr.data()[2 * plane] * 255.0f / 8.0f + 0.5f));
    };
    hooks.deliver_on_caller = GetParam().on_caller;
    const PipelineEnd end = run_frame_pipeline(model, hooks);

    const auto count = [](const std::string& s, char c) {
        return static_cast<int>(std::count(s.begin(), s.end(), c));
    };
    EXPECT_EQ(end.frames, count(GetParam().reads, 'f') + count(GetParam().reads, 'd'));
    EXPECT_EQ(end.unreadable, count(GetParam().reads, 'u'));
    EXPECT_TRUE(end.read_failed);
    EXPECT_EQ(static_cast<int>(stepped.size()), end.frames);  // no model step for a repeat
    EXPECT_EQ(delivered, GetParam().delivered);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Repeats,
    ::testing::Values(RepeatCase{"Middle", "ffuf", false, {1, 2, 2, 3}},
                      RepeatCase{"MiddleOnCaller", "ffuuf", true, {1, 2, 2, 2, 3}},
                      RepeatCase{"Leading", "uuff", false, {1, 1, 1, 2}},
                      RepeatCase{"LeadingOnCaller", "uf", true, {1, 1}},
                      RepeatCase{"Clean", "fff", false, {1, 2, 3}},
                      // Held frames repeat without being counted; a
                      // dropped frame is matted, not delivered, and a
                      // frame held after it shows it.
                      RepeatCase{"HeldAndDropped", "fhdfh", false, {1, 1, 3, 3}},
                      RepeatCase{"HeldAfterDroppedOnCaller", "fdhf", true, {1, 2, 3}},
                      RepeatCase{"HeldAtTheEnd", "ffhh", false, {1, 2, 2, 2}}),
    [](const auto& tested) { return std::string(tested.param.label); });

}  // namespace

TEST(ReportedFrameCount, KeepsWhatAnIntHoldsAndReadsTheRestAsZero) {
    const struct {
        double reported;
        int count;
    } cases[] = {{50.0, 50},
                 {49.9, 49},
                 {0.0, 0},
                 {-1.0, -1},
                 {2147483647.0, 2147483647},
                 {1e12, 0},
                 {-1e12, 0},
                 {std::numeric_limits<double>::quiet_NaN(), 0},
                 {std::numeric_limits<double>::infinity(), 0}};
    for (const auto& c : cases) EXPECT_EQ(reported_frame_count(c.reported), c.count) << c.reported;
}

namespace {

// Each picture goes to the frame of the written rate where its time falls.
TEST(FramePlacement, PicturesGoWhereTheirTimesFall) {
    using inference_onnx_static::place_picture;
    using inference_onnx_static::SlotDecision;
    using inference_onnx_static::SlotState;
    struct Picture {
        double start, duration;
        int64_t fill, unread;
        bool write;
    };
    const struct {
        const char* label;
        double fps;
        std::vector<Picture> pictures;
        int64_t after_last;
    } cases[] = {
        {"steady rate",
         25,
         {{0, 0.04, 0, 0, true}, {0.04, 0.04, 0, 0, true}, {0.08, 0.04, 0, 0, true}},
         0},
        {"ntsc timestamps rounded",
         30000.0 / 1001,
         {{0, 0, 0, 0, true}, {0.0333667, 0, 0, 0, true}, {0.0667333, 0, 0, 0, true}},
         0},
        {"first key frame 0.8 s in: 20 frames not read",
         25,
         {{0.8, 0.04, 20, 20, true}, {0.84, 0.04, 0, 0, true}},
         0},
        {"a picture lasting 0.2 s is held, not unread",
         25,
         {{0, 0.2, 0, 0, true}, {0.2, 0.04, 4, 0, true}},
         0},
        {"lost stretch beyond the picture's own time",
         25,
         {{0, 0.04, 0, 0, true}, {0.28, 0.04, 6, 6, true}},
         0},
        {"faster than the rate: dropped",
         10,
         {{0, 0, 0, 0, true},
          {1.0 / 30, 0, 0, 0, false},
          {2.0 / 30, 0, 0, 0, true},
          {0.1, 0, 0, 0, false}},
         0},
        {"times stepping back at a join follow on",
         25,
         {{1.0, 0.04, 25, 25, true},
          {1.04, 0.04, 0, 0, true},
          {0.0, 0.04, 0, 0, true},
          {0.04, 0.04, 0, 0, true}},
         0},
        {"a leap of more than 10 s follows on",
         25,
         {{0, 0.04, 0, 0, true}, {3600, 0.04, 0, 0, true}},
         0},
        {"the last picture's own length is kept",
         5,
         {{0, 0.2, 0, 0, true}, {0.2, 1.0, 0, 0, true}},
         4},
        {"no rate: one frame each", 0, {{0, 0, 0, 0, true}, {5, 0, 0, 0, true}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SlotState state;
        for (size_t k = 0; k < c.pictures.size(); ++k) {
            const Picture& p = c.pictures[k];
            const SlotDecision d = place_picture(state, p.start, p.duration, c.fps);
            EXPECT_EQ(d.fill, p.fill) << "picture " << k;
            EXPECT_EQ(d.unread, p.unread) << "picture " << k;
            EXPECT_EQ(d.write, p.write) << "picture " << k;
        }
        EXPECT_EQ(inference_onnx_static::frames_after_last(state, c.fps), c.after_last);
    }
}

// Packets of sound stepping back or leaping forward follow on from those before.
TEST(SoundJoins, PacketsAfterAJoinFollowOn) {
    constexpr AVRational kTs{1, 90000};
    const struct {
        const char* label;
        int64_t last_dts, last_end, dts, shift;
    } cases[] = {
        {"going on", 1000, 2920, 2920, 0},
        {"a gap of lost packets stays", 1000, 2920, 30000, 0},
        {"stepping back", 500000, 501920, 126000, 375920},
        {"the same time again", 1000, 2920, 1000, 1920},
        {"a leap of more than 10 s", 1000, 2920, 2920 + 900001, -900001},
        {"the first packet", AV_NOPTS_VALUE, AV_NOPTS_VALUE, 126000, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media::join_shift(c.last_dts, c.last_end, c.dts, kTs), c.shift) << c.label;
}

}  // namespace

namespace {

// The capture's reads, placed by the pictures' own times.
TEST(PlacedFrames, ReadsComeOutWhereTheirTimesFall) {
    using inference_onnx_static::PlacedFrames;
    using media::PictureTime;
    const struct {
        const char* label;
        std::string reads;  // f frame, u unreadable; then failed
        std::vector<PictureTime> times;
        bool timed;
        double fps;
        std::string outcomes;  // f frame, u unreadable, h held, d dropped, e end
    } cases[] = {
        {"frames before the first picture", "ff", {{0.08, 0.04}, {0.12, 0.04}}, true, 25, "uuffe"},
        {"the times, not the capture, count a gap",
         "fuf",
         {{0, 0.04}, {0.12, 0.04}},
         true,
         25,
         "fuufe"},
        {"the last picture lasts", "f", {{0, 0.2}}, true, 25, "fhhhhe"},
        {"faster than the rate", "fff", {{0, 0}, {0.033, 0}, {0.1, 0}}, true, 10, "fdfe"},
        {"the timer gives out", "fff", {{0, 0.04}}, true, 25, "fffe"},
        {"a picture without a time takes the next frame",
         "ff",
         {{0.4, 0.04}, {0, 0, false}},
         true,
         25,
         "uuuuuuuuuuffe"},
        {"no timer: as the capture reads", "uff", {}, false, 25, "uffe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::function<std::optional<PictureTime>()> times;
        if (c.timed)
            times = [&c, at = size_t{0}]() mutable -> std::optional<PictureTime> {
                if (at == c.times.size()) return std::nullopt;
                return c.times[at++];
            };
        PlacedFrames placed(
            [&c, at = size_t{0}](cv::Mat&) mutable {
                if (at == c.reads.size()) return ReadOutcome::failed;
                return c.reads[at++] == 'u' ? ReadOutcome::unreadable : ReadOutcome::frame;
            },
            times, c.fps);
        std::string outcomes;
        cv::Mat frame;
        for (int k = 0; k < 40 && (outcomes.empty() || outcomes.back() != 'e'); ++k) {
            switch (placed.next(frame)) {
                case ReadOutcome::frame:
                    outcomes += 'f';
                    break;
                case ReadOutcome::unreadable:
                    outcomes += 'u';
                    break;
                case ReadOutcome::held:
                    outcomes += 'h';
                    break;
                case ReadOutcome::dropped:
                    outcomes += 'd';
                    break;
                default:
                    outcomes += 'e';
            }
        }
        EXPECT_EQ(outcomes, c.outcomes);
    }
}

}  // namespace
