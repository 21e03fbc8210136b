// Segments side by side: the plan's shape and ranges, the frames told in order, the manifest
// of a resume set, and whole segmented runs joined into one video with its sound.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "media/source_audio.h"
#include "models/model_one.h"
#include "test_media.h"
#include "video/ordered_steps.h"
#include "video/segment_plan.h"
#include "video/segment_store.h"
#include "video/segment_video.h"
#include "video/source_video.h"

using namespace inference_onnx_static;

namespace {

// The single and the segmented runs both use this model, so any difference between their results
// comes from the splitting and not from the matting.
const std::string kCounting = std::string(TEST_MODELS_DIR) + "/counting.onnx";

// Each row gives cores, free memory and frame count, then the sessions and segments expected from
// them. The three inputs limit one another: cores and memory bound the sessions, and the length
// bounds the segments, which can lower the sessions again (8 cores with 96 frames give 2, not 7).
TEST(SegmentShape, FromCoresMemoryAndLength) {
    constexpr uint64_t kGiB = 1ULL << 30;
    struct Case {
        int cores;
        std::optional<uint64_t> memory;
        int frames;
        int sessions, segments;
    };
    // Worked rows: 15000 frames over 4 sessions of 320 make 11 whole rounds, so 44 segments.
    // 100000 over 7 sessions would make 44 rounds, but the cap leaves 16, so 112. 750 over 4
    // sessions is less than one round and still gets one. The short rows fit a least length of 48
    // frames: 96 gives 2 segments, 95 gives 1, and 300 gives 6.
    const Case cases[] = {
        {1, 16 * kGiB, 750, 1, 1},                                  // one core: the single pipeline
        {2, 16 * kGiB, 750, 1, 1},                                  // two: as before, bytes and all
        {3, 16 * kGiB, 750, 1, 1},      {4, 16 * kGiB, 750, 4, 4},  // four sessions, one round
        {8, 16 * kGiB, 750, 7, 7},       // a core left to the readers and writers
        {4, 16 * kGiB, 15000, 4, 44},    // a round per 320 frames a session
        {8, 16 * kGiB, 100000, 7, 112},  // rounds capped
        {8, 16 * kGiB, 0, 1, 1},         // no count: one segment to the end
        {8, 16 * kGiB, 95, 1, 1},        // too short for two segments
        {8, 16 * kGiB, 96, 2, 2},        // two of the shortest
        {8, 16 * kGiB, 300, 6, 6},       // as many as the length allows
        {8, 2 * kGiB, 1300, 2, 4},       // memory for two sessions of 1 GiB
        {8, kGiB / 2, 750, 1, 1},        // memory for less than two
        {8, std::nullopt, 750, 7, 7},    // memory not known: the cores decide
    };
    for (const Case& c : cases) {
        // The third argument is the memory one session needs, 1 GiB here, so 2 GiB allows two
        // sessions and half a GiB falls back to the single pipeline.
        const SegmentShape shape = segment_shape(c.cores, c.memory, kGiB, c.frames);
        SCOPED_TRACE(std::to_string(c.cores) + " cores, " + std::to_string(c.frames) + " frames");
        EXPECT_EQ(shape.sessions, c.sessions);
        EXPECT_EQ(shape.segments, c.segments);
        EXPECT_EQ(shape.model_threads, 1);
        // A lone segment starts at the first frame and has nothing before it to warm up on, so its
        // warm-up must be 0.
        EXPECT_EQ(shape.warm_up, c.segments > 1 ? kSegmentWarmUp : 0);
    }
}

TEST(SegmentRanges, ConsecutiveWithWarmUps) {
    // Ten frames in three segments give lengths 4, 3 and 3, the spare frame going to the first.
    // Ends are exclusive, and each later segment begins reading 2 frames before the first one it
    // writes.
    const std::vector<SegmentRange> ranges = segment_ranges(10, 3, 2);
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0], (SegmentRange{0, 0, 4}));
    EXPECT_EQ(ranges[1], (SegmentRange{2, 4, 7}));
    EXPECT_EQ(ranges[2], (SegmentRange{5, 7, -1}));  // the last goes to the real end
    // Two rounds of two sessions: the first round's segments take 3 shares, the second's 2.
    const std::vector<SegmentRange> rounds = segment_ranges(100, 4, 8, 2);
    ASSERT_EQ(rounds.size(), 4u);
    // The shares are 3 + 3 + 2 + 2 = 10, so one share of 100 frames is 10 and the lengths are 30,
    // 30, 20 and 20. The warm-up of 8 puts the read starts at 22, 52 and 72.
    EXPECT_EQ(rounds[0], (SegmentRange{0, 0, 30}));
    EXPECT_EQ(rounds[1], (SegmentRange{22, 30, 60}));
    EXPECT_EQ(rounds[2], (SegmentRange{52, 60, 80}));
    EXPECT_EQ(rounds[3], (SegmentRange{72, 80, -1}));
    // A warm-up longer than the frames before starts at the first frame.
    EXPECT_EQ(segment_ranges(10, 3, 9)[1].warm_start, 0);
    // Every frame is written by exactly one segment.
    for (int frames : {1, 7, 750})
        for (int segments : {1, 2, 5, 35}) {
            // The mix includes more segments than frames (1 frame in 35), where the surplus
            // segments must write nothing, and segment counts that are no multiple of the 3
            // sessions.
            const std::vector<SegmentRange> split = segment_ranges(frames, segments, 8, 3);
            // Going 5 frames past the count checks the open end: when a video turns out longer
            // than its count says, the last segment has to write the extra frames.
            for (int64_t f = 0; f < frames + 5; ++f) {
                int writers = 0;
                for (const SegmentRange& r : split) writers += writes_frame(r, f) ? 1 : 0;
                EXPECT_EQ(writers, 1) << frames << " frames in " << segments << ", frame " << f;
            }
        }
}

TEST(OrderedSteps, ToldInOrderFromManyThreads) {
    std::vector<int64_t> told;
    // The callback appends to a plain vector without a lock, so the test also relies on
    // OrderedSteps making its calls one at a time, whichever thread reports.
    OrderedSteps steps([&told](int64_t step, double ms) {
        EXPECT_EQ(ms, static_cast<double>(step) / 2);
        told.push_back(step);
    });
    // The end is exclusive: steps 101 to 200 count as done and are not told. No thread reports
    // them, so without this call the telling would halt at 101.
    steps.mark_done(101, 201);  // an earlier run's frames
    std::vector<std::thread> threads;
    // Thread 1, for example, owns 11 to 20, then 51 to 60, and reports 20 first. That step has to
    // be held back until 1 to 19 have been reported, partly by another thread.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&steps, t] {
            // Each thread has its own frames, told backwards within runs of ten.
            for (int64_t base = 1 + t * 10; base <= 300; base += 40)
                for (int64_t s = base + 9; s >= base; --s)
                    if (s <= 100 || s > 200) steps.report(s, static_cast<double>(s) / 2);
        });
    for (std::thread& t : threads) t.join();
    // The list comes to 200 steps: 1 to 100, then 201 to 300, with the marked steps skipped
    // without a gap in the telling.
    std::vector<int64_t> expected;
    for (int64_t s = 1; s <= 320; ++s)
        if ((s <= 100 || s > 200) && (s - 1) % 40 / 10 < 4 && s <= 300) expected.push_back(s);
    // Steps 301..320 were never reported: everything before them was told, in order.
    EXPECT_EQ(told, expected);
    // next() is the first step still awaited, here the one after the last reported.
    EXPECT_EQ(steps.next(), 301);
}

TEST(SegmentManifest, ReadBackOnlyWhenWholeAndMatching) {
    const std::vector<SegmentRange> ranges = segment_ranges(100, 4, 8);
    std::vector<std::optional<KeptSegment>> kept(4);
    // Segment 0 writes frames 0 to 24, which are steps 1 to 25, since steps count from 1; the
    // outcome's 26 is the step after its last. Likewise segment 2 has steps 51 to 75 and 76.
    kept[0] = KeptSegment{ranges[0], SegmentOutcome{25, 1, 26, false, 0}, 0x1234abcdULL};
    // The checksum needs 40 bits, so a reader that kept 32 would be caught. Leaving segments 1 and
    // 3 out makes a set with gaps, as when segments finish out of order.
    kept[2] = KeptSegment{ranges[2], SegmentOutcome{25, 51, 76, false, 2}, 0xffffffffffULL};
    // The identity holds a line break, so writing and reading the manifest must cope with one that
    // spans lines.
    const std::string identity = "input a.mp4 1 2 3 4\nweights w.onnx 5 6 7 8";
    const std::string text = manifest_text(identity, kept);
    const auto back = parse_manifest(text, identity, ranges);
    // The result has one place for each planned segment, empty where nothing was kept, so its
    // index is the segment's number.
    ASSERT_EQ(back.size(), 4u);
    ASSERT_TRUE(back[0] && back[2]);
    EXPECT_FALSE(back[1] || back[3]);
    EXPECT_EQ(back[2]->checksum, 0xffffffffffULL);
    EXPECT_EQ(back[2]->outcome.unreadable, 2);
    EXPECT_EQ(back[2]->outcome.first_step, 51);

    // True when no segment at all is accepted, which is how a refused manifest shows itself; an
    // empty result counts too.
    const auto none = [&](const std::string& t, const std::string& id,
                          const std::vector<SegmentRange>& r) {
        for (const auto& k : parse_manifest(t, id, r))
            if (k) return false;
        return true;
    };
    EXPECT_TRUE(none(text, identity + "x", ranges)) << "another input or weights";
    // Segment 0 has the same range under both warm-ups, as it starts at the first frame, yet it
    // must be refused as well: one range that differs discards the whole manifest.
    EXPECT_TRUE(none(text, identity, segment_ranges(100, 4, 4))) << "another warm-up";
    EXPECT_TRUE(none(text, identity, segment_ranges(100, 5, 8))) << "another split";
    // The entries before the cut are still intact, but a manifest without its proper ending is not
    // used in part.
    EXPECT_TRUE(none(text.substr(0, text.size() - 4), identity, ranges)) << "cut short";
    std::string damaged = text;
    // The replacement is as long as the original, so nothing else in the text moves. The line of
    // segment 0 stays good and must still be refused along with the damaged one.
    damaged.replace(damaged.find("segment 2"), 9, "segment x");
    EXPECT_TRUE(none(damaged, identity, ranges)) << "a damaged line";
    EXPECT_TRUE(none("", identity, ranges));
}

TEST(SegmentManifest, HiddenNames) {
    EXPECT_EQ(manifest_path_for("out/output(video).mp4"), "out/.output(video).mp4.resume");
    EXPECT_EQ(segment_path_for("out/output(video).mp4", 3), "out/.output(video).mp4.segment-3.mp4");
    EXPECT_TRUE(is_resume_name(".output(video).mp4.resume"));
    EXPECT_TRUE(is_resume_name(".output(video).mp4.segment-12.mp4"));
    EXPECT_TRUE(is_resume_name(".output(video).mp4.resume-lock"));
    EXPECT_FALSE(is_resume_name("output(video).mp4"));
    // A leading dot is not enough: other hidden names beside a result must not be taken for part
    // of a resume set, or they would be removed with it.
    EXPECT_FALSE(is_resume_name(".output(video).mp4.part12-abc.mp4"));
}

TEST(SegmentManifest, OldSetsRemovedUnlessALiveJobHoldsThem) {
    const ScratchDir dir;
    const std::string result = (dir.path() / "output(video).mp4").string();
    const auto touch = [](const std::string& path) { std::ofstream(path) << "x"; };
    // Lists what is left apart from the unrelated video, so an empty list means the whole set is
    // gone.
    const auto names = [&dir] {
        std::vector<std::string> left;
        for (const std::string& name : directory_names(dir.path()))
            if (name != "keep.mp4") left.push_back(name);
        return left;
    };
    touch((dir.path() / "keep.mp4").string());
    touch(manifest_path_for(result));
    // The numbers have gaps and go beyond the two segments planned below, so removal cannot count
    // up from 0 until a file is missing.
    for (size_t k : {0u, 7u, 13u}) touch(segment_path_for(result, k));
    {
        // A live job's store holds the set: a job beside it removes nothing.
        SegmentStore live(result, "identity", segment_ranges(100, 2, 8), true);
        // The refusal is reported through the return value, and the set stays on disk for the job
        // that holds it.
        EXPECT_FALSE(remove_resume_set(result));
        EXPECT_FALSE(names().empty());
        // Its own start removed the segments no manifest of its identity lists.
        EXPECT_FALSE(fs::exists(segment_path_for(result, 13)));
    }
    // The store went out of scope with the block, which ends its hold. Segment 13 is put back so
    // that the removal has a segment file to find.
    touch(segment_path_for(result, 13));
    EXPECT_TRUE(remove_resume_set(result));
    // names().front() is evaluated only when the check fails, when the list has an entry; on
    // success the streamed message is never reached.
    EXPECT_TRUE(names().empty()) << names().front();
    EXPECT_TRUE(fs::exists(dir.path() / "keep.mp4"));
}

// A clip whose every frame has its own red level, so a frame out of place or twice shows.
fs::path numbered_clip(const fs::path& dir, int frames) {
    const fs::path path = dir / "numbered.mp4";
    // Red is (9N + 20) mod 250: frames 0 and 1 have 20 and 29, frame 25 has 245 and frame 26 wraps
    // to 4. The sine source has no end, so -shortest is needed to stop the sound with the
    // pictures. A key frame at least every 7 frames lets segments start between key frames.
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i \"color=c=black:s=96x54:r=30000/1001,"
        "geq=r='mod(N*9+20\\,250)':g=0:b=0\" -f lavfi -i sine=frequency=440:sample_rate=48000 "
        "-frames:v " +
        std::to_string(frames) + " -shortest -c:v mpeg4 -q:v 2 -g 7 -c:a aac '" + path.string() +
        "'";
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and the path returned all the same.
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "ffmpeg could not make the clip";
    return path;
}

// The segmented job's steps, as the worker takes them: the frames joined, then the sound.
struct SegmentedRun {
    SegmentedFrames frames;
    // The steps the callback received in this run, counted from 1; frames kept from an earlier run
    // are absent.
    std::vector<int64_t> told;
    // The first step this run has to do: 1 when nothing could be kept from the beginning.
    int64_t resumed_from = 0;
};
SegmentedRun run_segmented(const fs::path& clip, const fs::path& out, const SegmentShape& shape,
                           const std::atomic<bool>* stop = nullptr, int stop_at = 0,
                           std::atomic<bool>* set_stop = nullptr, int color = 0) {
    fs::create_directories(out);
    const std::string produced = (out / "output(video).mp4").string();
    const SourceVideo source(clip.string());
    RecurrentMattingModel model(kCounting, 1);
    // Construction already settles which kept segments can be reused, so resumed_from() is read
    // before run().
    SegmentedVideo segmented(kCounting, clip.string(), job_background(color), source, shape,
                             produced, true);
    SegmentedRun run;
    run.resumed_from = segmented.resumed_from();
    // The join goes to a hidden name and is renamed when whole. A stopped run throws out of run(),
    // so no result appears under the final name and the kept segments stay for the next start.
    const std::string hidden = (out / ".joined.mp4").string();
    run.frames = segmented.run(
        model, hidden,
        [&](int64_t step, double) {
            run.told.push_back(step);
            // Steps are told in order, so once stop_at is told, every earlier step is done. The
            // test raises the same flag that run() watches.
            if (set_stop && step >= stop_at) set_stop->store(true);
        },
        stop);
    fs::rename(hidden, produced);
    write_source_audio(clip.string(), produced, (out / "output(+audio).mp4").string(),
                       "output(+audio).mp4");
    if (segmented.transparent()) {
        // A failure here comes back as a stored exception and is thrown again, so that it ends the
        // run before the kept set is removed.
        const AlphaOutcome outcome = segmented.commit_alpha();
        if (outcome.error) std::rethrow_exception(outcome.error);
        EXPECT_EQ(outcome.written.size(), 2u);
    }
    // This has to come last: until every result is written, the kept segments are what a new start
    // would resume from.
    segmented.remove_kept();
    return run;
}

double red_mean(const cv::Mat& bgr) {
    // OpenCV keeps the channels as blue, green, red, so red is index 2.
    return cv::mean(bgr)[2];
}

std::string whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(SegmentedVideo, EveryFrameOnceInOrderAtTheRateWithTheSound) {
    const ScratchDir dir;
    constexpr int kFrames = 61;
    const fs::path clip = numbered_clip(dir.path(), kFrames);
    SegmentShape single;
    // Five segments for three sessions do not divide evenly, so a session has to take up another
    // segment after its first.
    SegmentShape split{3, 1, 5, 2};
    const SegmentedRun one = run_segmented(clip, dir.path() / "one", single);
    const SegmentedRun five = run_segmented(clip, dir.path() / "five", split);
    EXPECT_EQ(five.frames.written, kFrames);
    EXPECT_EQ(five.frames.frames, kFrames);
    // The last segment has no end of its own and stops when no further frame can be read, so this
    // is expected of a complete run.
    EXPECT_TRUE(five.frames.read_failed);
    std::vector<int64_t> in_order(kFrames);
    for (int i = 0; i < kFrames; ++i) in_order[static_cast<size_t>(i)] = i + 1;
    EXPECT_EQ(five.told, in_order) << "every frame's line once, in order";

    const std::vector<cv::Mat> source = decode_frames(clip);
    const std::vector<cv::Mat> joined = decode_frames(dir.path() / "five" / "output(video).mp4");
    // Fatal, because the loop below indexes the lists together.
    ASSERT_EQ(joined.size(), source.size());
    const std::vector<cv::Mat> single_frames =
        decode_frames(dir.path() / "one" / "output(video).mp4");
    ASSERT_EQ(single_frames.size(), source.size());
    for (size_t i = 0; i < joined.size(); ++i) {
        // pha follows red: the composite's red tells which source frame it was made from.
        const double got = red_mean(joined[i]);
        const double want = red_mean(single_frames[i]);
        EXPECT_NEAR(got, want, 3.0) << "frame " << i;
        if (i > 0) {
            // Neighbouring frames are nominally 9 apart, or 241 at the wrap. Checking this on the
            // encoded source keeps the tolerance of 3 above meaningful: were neighbours nearly
            // alike, a swapped or repeated frame could pass.
            EXPECT_GT(std::abs(red_mean(source[i]) - red_mean(source[i - 1])), 6.0);
        }
    }
    for (const char* name : {"output(video).mp4", "output(+audio).mp4"}) {
        const StreamFacts a = stream_facts(dir.path() / "one" / name, "v");
        const StreamFacts b = stream_facts(dir.path() / "five" / name, "v");
        EXPECT_EQ(b.packets, kFrames) << name;
        EXPECT_DOUBLE_EQ(b.rate, a.rate) << name;
        // 30000/1001 is 29.97003, which becomes 29.97 at three decimals.
        EXPECT_NEAR(b.rate, 29.97, 1e-9) << name << ": the writer keeps the rate to 1/1000";
        EXPECT_DOUBLE_EQ(b.duration, a.duration) << name;
    }
    const StreamFacts sound_one = stream_facts(dir.path() / "one" / "output(+audio).mp4", "a");
    const StreamFacts sound_five = stream_facts(dir.path() / "five" / "output(+audio).mp4", "a");
    // Checked first, since two results that both lack sound could agree in everything compared
    // below.
    ASSERT_TRUE(sound_five.present);
    EXPECT_EQ(sound_five.packets, sound_one.packets);
    EXPECT_DOUBLE_EQ(sound_five.start, sound_one.start);
    // Equal counts could hide changed or reordered packets; the digests compare their contents in
    // order.
    EXPECT_EQ(packet_digests(dir.path() / "five" / "output(+audio).mp4", "a"),
              packet_digests(dir.path() / "one" / "output(+audio).mp4", "a"));
    // Nothing of the resume set is left once the job is complete.
    for (const std::string& name : directory_names(dir.path() / "five"))
        EXPECT_FALSE(is_resume_name(name)) << name;
}

TEST(SegmentedVideo, TransparentVideosJoinedWithTheSoundOfTheWhole) {
    const ScratchDir dir;
    constexpr int kFrames = 40;
    const fs::path clip = numbered_clip(dir.path(), kFrames);
    // Colour 2 asks for the transparent videos, so each segment has the .mov and .webm to join
    // besides the composite.
    const SegmentedRun one =
        run_segmented(clip, dir.path() / "one", SegmentShape{}, nullptr, 0, nullptr, 2);
    const SegmentedRun four =
        run_segmented(clip, dir.path() / "four", SegmentShape{2, 1, 4, 3}, nullptr, 0, nullptr, 2);
    EXPECT_EQ(four.frames.written, kFrames);
    for (const char* name : {"output(alpha).mov", "output(alpha).webm"}) {
        const StreamFacts a = stream_facts(dir.path() / "one" / name, "v");
        const StreamFacts b = stream_facts(dir.path() / "four" / name, "v");
        EXPECT_EQ(b.packets, kFrames) << name;
        EXPECT_DOUBLE_EQ(b.rate, a.rate) << name;
        const StreamFacts sound_a = stream_facts(dir.path() / "one" / name, "a");
        const StreamFacts sound_b = stream_facts(dir.path() / "four" / name, "a");
        ASSERT_TRUE(sound_b.present) << name;
        EXPECT_EQ(sound_b.packets, sound_a.packets) << name;
        EXPECT_NEAR(sound_b.start, sound_a.start, 1e-6) << name;
        EXPECT_EQ(packet_digests(dir.path() / "four" / name, "a"),
                  packet_digests(dir.path() / "one" / name, "a"))
            << name << ": the sound of the whole, once";
        // The matte of each frame follows the source frame's red, as in one pipeline.
        const std::vector<cv::Mat> a_frames = decode_frames(dir.path() / "one" / name);
        const std::vector<cv::Mat> b_frames = decode_frames(dir.path() / "four" / name);
        ASSERT_EQ(b_frames.size(), a_frames.size()) << name;
        for (size_t i = 0; i < b_frames.size(); ++i)
            EXPECT_NEAR(red_mean(b_frames[i]), red_mean(a_frames[i]), 3.0) << name << " " << i;
    }
    for (const std::string& name : directory_names(dir.path() / "four"))
        EXPECT_FALSE(is_resume_name(name)) << name;

    // Stopped and started again: the kept segments' three files each are reused whole.
    std::atomic<bool> stop{false};
    const fs::path again = dir.path() / "again";
    // When step 25 of 40 is told, steps 1 to 24 are done, so the first of the four segments is
    // complete and can be kept.
    EXPECT_THROW(run_segmented(clip, again, SegmentShape{2, 1, 4, 3}, &stop, 25, &stop, 2),
                 SegmentsStopped);
    const SegmentedRun rest =
        run_segmented(clip, again, SegmentShape{2, 1, 4, 3}, nullptr, 0, nullptr, 2);
    // Shows that the second run really resumed; a run from scratch would also pass the comparison
    // of files below.
    EXPECT_GT(rest.resumed_from, 1);
    for (const char* name :
         {"output(video).mp4", "output(+audio).mp4", "output(alpha).mov", "output(alpha).webm"})
        EXPECT_TRUE(whole_file(dir.path() / "four" / name) == whole_file(again / name)) << name;
}

TEST(SegmentedVideo, StoppedAndStartedAgainDoesOnlyTheRest) {
    const ScratchDir dir;
    constexpr int kFrames = 60;
    const fs::path clip = numbered_clip(dir.path(), kFrames);
    const SegmentShape split{2, 1, 6, 2};
    // The reference uses the same split, because the files are compared byte for byte and another
    // split would be encoded differently.
    const SegmentedRun whole = run_segmented(clip, dir.path() / "whole", split);

    const fs::path out = dir.path() / "again";
    std::atomic<bool> stop{false};
    EXPECT_THROW(run_segmented(clip, out, split, &stop, 36, &stop), SegmentsStopped);
    std::vector<std::string> kept;
    for (const std::string& name : directory_names(out))
        if (is_resume_name(name)) kept.push_back(name);
    // Three is the least possible: the manifest, its lock and one finished segment.
    EXPECT_GE(kept.size(), 3u) << "the manifest, its lock and finished segments stay";
    const SegmentedRun rest = run_segmented(clip, out, split);
    EXPECT_GT(rest.resumed_from, 1);
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_FALSE(rest.told.empty());
    EXPECT_GE(rest.told.front(), rest.resumed_from) << "the kept frames are not matted again";
    EXPECT_LT(rest.told.size(), static_cast<size_t>(kFrames));
    for (const char* name : {"output(video).mp4", "output(+audio).mp4"}) {
        std::ifstream a(dir.path() / "whole" / name, std::ios::binary),
            b(out / name, std::ios::binary);
        std::stringstream sa, sb;
        sa << a.rdbuf();
        sb << b.rdbuf();
        // Comparing inside EXPECT_TRUE keeps a failure from printing two whole videos, as
        // EXPECT_EQ would.
        EXPECT_TRUE(sa.str() == sb.str()) << name << " differs from the uninterrupted run's";
    }

    // A kept segment whose bytes changed is done again, never reused.
    std::atomic<bool> stop2{false};
    const fs::path third = dir.path() / "third";
    EXPECT_THROW(run_segmented(clip, third, split, &stop2, 36, &stop2), SegmentsStopped);
    const std::string first_segment = segment_path_for((third / "output(video).mp4").string(), 0);
    ASSERT_TRUE(fs::exists(first_segment));
    {
        // Opening for both reading and writing keeps the existing contents; an output stream alone
        // would empty the file.
        std::fstream f(first_segment, std::ios::in | std::ios::out | std::ios::binary);
        // One byte changes inside the file and its length stays the same, so the size cannot give
        // the damage away and the contents have to be checked.
        f.seekp(100);
        f.put('\x5a');
    }
    const SegmentedRun redone = run_segmented(clip, third, split);
    // Later segments may still be reused: the value tells where the work begins, not how much of
    // it is left.
    EXPECT_EQ(redone.resumed_from, 1) << "the damaged first segment is matted again";
    std::ifstream a(dir.path() / "whole" / "output(video).mp4", std::ios::binary),
        b(third / "output(video).mp4", std::ios::binary);
    std::stringstream sa, sb;
    sa << a.rdbuf();
    sb << b.rdbuf();
    // After the damaged segment is redone, the joined video must again match the uninterrupted run
    // exactly.
    EXPECT_TRUE(sa.str() == sb.str());
}

}  // namespace
