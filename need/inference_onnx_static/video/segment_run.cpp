/*
 * Runs a pool of sessions that take segments off one shared queue and matte each through a frame
 * pipeline. Each Session moves its SessionReader through the video to the segment's warm-up start;
 * from there the hooks read frames, report step times and pass results to the sink. Two counters
 * tie this together: the slot, a frame of the written video, decides what belongs to a segment,
 * while the step counts pictures and is what callers are told. A shared flag lets one session's
 * error end the others.
 */
#include "video/segment_run.h"

#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "common/file_checks.h"
#include "common/opencv_threads.h"
#include "media/picture_times.h"
#include "video/frame_pipeline.h"
#include "video/frame_placement.h"
#include "video/frame_sequence.h"
#include "video/source_video.h"

namespace inference_onnx_static {

namespace {

// A picture read past while skipping came back inside the written frames: the segment is done
// again reading every picture.
struct NeedsFullRead {};

// One session's source: the job's placed frames (video/placed_source.h), counted as the
// written video's frames and the model's steps, and read past without conversion before a
// segment's warm-up. It goes on from segment to segment while they come later in the video.
class SessionReader {
  public:
    // Members are initialised in declaration order: frames_ needs source_.frame_count and placed_
    // tests times_, so each must stay declared after what it uses.
    SessionReader(const std::string& path, bool skip_pictures)
        : path_(path),
          skip_pictures_(skip_pictures),
          source_(path),
          frames_([this](cv::Mat& frame) { return read_once(frame); }, source_.frame_count),
          times_(times_of(path)),
          placed_([this](cv::Mat& frame) { return frames_.next(frame); },
                  times_ ? std::function<std::optional<media::PictureTime>()>(
                               [this] { return times_->next(); })
                         : nullptr,
                  source_.fps) {}

    int64_t slot() const { return slot_; }
    int64_t step() const { return step_; }
    void skip_until(int64_t slot) { skip_until_ = slot; }

    // A held or unreadable frame fills a slot without a new step, and a dropped one is a step
    // without a slot: after frame, held, held, dropped the slot is 3 and the step 2.
    ReadOutcome next(cv::Mat& frame) {
        const ReadOutcome outcome = placed_.next(frame);
        if (outcome == ReadOutcome::frame || outcome == ReadOutcome::dropped) ++step_;
        if (outcome == ReadOutcome::frame || outcome == ReadOutcome::held ||
            outcome == ReadOutcome::unreadable)
            ++slot_;
        return outcome;
    }

  private:
    static std::optional<media::PictureTimes> times_of(const std::string& path) {
        try {
            return media::PictureTimes(ffmpeg_file_path(path));
        } catch (const media::Error&) {
            return std::nullopt;
        }
    }
    bool read_once(cv::Mat& frame) {
        if (!source_.capture.isOpened()) return false;
        if (skip_pictures_ && slot_ < skip_until_) {
            // The empty frame is the mark by which run_once knows that a picture was read past.
            frame.release();
            return source_.skip();  // decoded, never converted
        }
        return source_.read(frame);
    }

    std::string path_;
    bool skip_pictures_;
    int64_t skip_until_ = 0;
    SourceVideo source_;
    FrameSequence frames_;
    std::optional<media::PictureTimes> times_;
    PlacedFrames placed_;
    int64_t slot_ = 0, step_ = 0;
};

// The segments in turn, for the sessions to take.
class SegmentQueue {
  public:
    explicit SegmentQueue(const SegmentWork& work) {
        // Indices go in rising order, so a session's next segment lies later in the video than its
        // last. A finished list shorter than ranges leaves the rest to be done.
        for (size_t k = 0; k < work.ranges.size(); ++k)
            if (k >= work.finished.size() || !work.finished[k]) order_.push_back(k);
    }
    std::optional<size_t> take() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (order_.empty()) return std::nullopt;
        const size_t k = order_.front();
        order_.pop_front();
        return k;
    }

  private:
    std::mutex mutex_;
    std::deque<size_t> order_;
};

class Session {
  public:
    Session(const SegmentWork& work, std::atomic<bool>& failed, RecurrentMattingModel* model)
        : work_(work), failed_(failed) {
        const ort::ThreadOptions threads{work.shape.model_threads, 1, false};
        if (model != nullptr) {
            model->reopen(threads);
            model_ = model;
        } else {
            own_.emplace(work.weight, threads);
            model_ = &*own_;
        }
    }

    // Mattes segment k into its sink; false when stopped before its end.
    bool run(size_t k, SegmentOutcome& outcome) {
        const SegmentRange& range = work_.ranges[k];
        for (bool skip : {true, false}) {
            // A reader only goes forward. With ranges [0, 300), [300, 600), [600, 800) and a
            // warm-up of 32, a session going from the first to the third reads on from 300 to 568;
            // one going to the second needs a new reader, as 268 lies behind it.
            if (!reader_ || !skip || reader_->slot() > range.warm_start) reader_.reset();
            if (!reader_) reader_.emplace(work_.video_path, skip);
            try {
                return run_once(k, range, outcome);
            } catch (const NeedsFullRead&) {
                reader_.reset();
            }
        }
        return false;
    }

  private:
    bool stopping() const {
        return failed_.load() || (work_.stop != nullptr && work_.stop->load());
    }

    bool run_once(size_t k, const SegmentRange& range, SegmentOutcome& outcome) {
        // A second attempt starts from nothing, with cleared counts and another sink, since the
        // first may already have written frames.
        outcome = SegmentOutcome{};
        std::unique_ptr<SegmentSink> sink = work_.open_sink(k);
        SessionReader& reader = *reader_;
        reader.skip_until(range.warm_start);
        std::mutex mutex;
        // Filled by the read hook and emptied by the other two, which may run on other threads,
        // hence the mutex. An entry goes in before its picture is returned, so it is there when
        // the step or result comes; both queues rely on frames keeping their order.
        std::deque<int64_t> steps;  // per picture given: its step when this segment tells it
        std::deque<int64_t> slots;  // per frame to deliver: its frame of the written video
        bool stopped = false;
        int64_t first_step = -1, last_step = -1;
        FrameHooks hooks;
        hooks.read = [&](cv::Mat& frame) {
            for (;;) {
                // The end first: a segment whose frames are all read finishes, stop or not.
                const int64_t slot = reader.slot();
                // A dropped picture leaves the slot where it is, so one that comes once the slot
                // has reached range.end is left to the next segment, which tells its step. No step
                // is told by both.
                if (range.end >= 0 && slot >= range.end) return ReadOutcome::closed;
                if (stopping()) {
                    stopped = true;
                    return ReadOutcome::closed;
                }
                const ReadOutcome got = reader.next(frame);
                if (got == ReadOutcome::failed || got == ReadOutcome::closed) return got;
                if (slot < range.warm_start) continue;
                const bool picture = got == ReadOutcome::frame || got == ReadOutcome::dropped;
                const bool written = writes_frame(range, slot);
                if (picture && frame.empty()) {
                    if (written) throw NeedsFullRead{};
                    continue;  // read past in the warm-up: it starts a frame later
                }
                const std::lock_guard<std::mutex> lock(mutex);
                if (picture) {
                    // The -1 keeps warm-up timings from being told, as those steps belong to an
                    // earlier segment.
                    steps.push_back(written ? reader.step() : -1);
                    if (written) {
                        if (first_step < 0) first_step = reader.step();
                        last_step = reader.step();
                    }
                }
                // A dropped picture steps the model but yields no result, so it has an entry in
                // steps and none in slots; a held or unreadable frame is the reverse.
                if (got != ReadOutcome::dropped) slots.push_back(slot);
                if (got == ReadOutcome::unreadable && written) ++outcome.unreadable;
                return got;
            }
        };
        hooks.stepped = [&](int, double ms) {
            int64_t step;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                step = steps.front();
                steps.pop_front();
            }
            if (step >= 0 && work_.stepped) work_.stepped(step, ms);
        };
        hooks.deliver = [&](const StepResult& result) {
            int64_t slot;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                // Warm-up results come through here too, and their slots must be popped or later
                // results would take the wrong frame number.
                slot = slots.front();
                slots.pop_front();
            }
            if (!writes_frame(range, slot)) return;
            sink->put(result);
            ++outcome.written;
        };
        hooks.release = [&sink] { sink->release(); };
        hooks.opencv_threads = 1;
        const PipelineEnd end = run_frame_pipeline(*model_, hooks);
        // Leaving before finish() drops the sink unfinished, and the false return keeps the
        // segment from being reported as done.
        if (stopped) return false;
        outcome.read_failed = end.read_failed;
        // With steps 101 to 150 told, the range is [101, 151); with none told it is empty and
        // starts just after the last step read.
        outcome.first_step = first_step < 0 ? reader.step() + 1 : first_step;
        outcome.end_step = last_step < 0 ? outcome.first_step : last_step + 1;
        sink->finish();
        outcome.damaged_sound = sink->damaged_sound();
        return true;
    }

    const SegmentWork& work_;
    std::atomic<bool>& failed_;
    std::optional<RecurrentMattingModel> own_;
    RecurrentMattingModel* model_ = nullptr;
    std::optional<SessionReader> reader_;
};

}  // namespace

std::vector<SegmentOutcome> run_segments(const SegmentWork& work,
                                         RecurrentMattingModel* first_model) {
    std::vector<SegmentOutcome> outcomes(work.ranges.size());
    SegmentQueue queue(work);
    std::atomic<bool> failed{false};
    std::mutex done_mutex;
    std::exception_ptr error;
    const auto session = [&](RecurrentMattingModel* model) {
        try {
            Session s(work, failed, model);
            while (const std::optional<size_t> k = queue.take()) {
                SegmentOutcome outcome;
                if (!s.run(*k, outcome)) return;
                // Held through segment_done, so that callback never runs for two sessions at once.
                // If it throws, the lock is released before the handler below takes it again.
                const std::lock_guard<std::mutex> lock(done_mutex);
                outcomes[*k] = outcome;
                if (work.segment_done) work.segment_done(*k, outcome);
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(done_mutex);
            // Only the first error is kept. The flag makes the other sessions close at their next
            // read, though a segment whose frames are all read still finishes.
            if (!error) error = std::current_exception();
            failed.store(true);
        }
    };
    // Set once before the sessions start: each pipeline then finds the count it asks for and
    // leaves OpenCV's pool alone while the others use it.
    const OpenCvThreads helpers(1);
    const int sessions = std::max(1, work.shape.sessions);
    std::vector<std::thread> threads;
    // The calling thread serves as the first session, so one thread fewer is started; the null
    // model makes each of these open its own.
    for (int s = 1; s < sessions; ++s) threads.emplace_back(session, nullptr);
    session(first_model);
    for (std::thread& t : threads) t.join();
    if (error) std::rethrow_exception(error);
    return outcomes;
}

}  // namespace inference_onnx_static
