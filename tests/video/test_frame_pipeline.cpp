// The video job's double-buffered frame pipeline, with the counting model as model one.
#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "video/frame_pipeline.h"

using namespace inference_onnx_static;

namespace {

const std::string kCounting = std::string(TEST_MODELS_DIR) + "/counting.onnx";

// What one run saw, from the hooks' side.
struct Seen {
    // The reported index starts at 1, not 0: a run of five frames leaves 1, 2, 3, 4, 5 here.
    std::vector<int> stepped;             // indices in the order they were reported
    std::vector<float> blue;              // fgr's blue at the first pixel, per delivery
    std::vector<std::thread::id> thread;  // the thread each delivery ran on
    PipelineEnd end;
};

// A source of `frames` small frames that then ends with `last`.
FrameHooks counting_hooks(Seen& run, int frames, ReadOutcome last, bool on_caller) {
    // The hooks keep a reference to run, so it must outlive the pipeline run. No release hook is
    // set here; a test that needs one adds it.
    FrameHooks hooks;
    // The count lives inside the hook, so a copy of hooks.read goes on from the count it had when
    // copied. Once `frames` frames are handed out, each further call answers `last` and leaves the
    // frame untouched.
    hooks.read = [frames, last, read = 0](cv::Mat& frame) mutable {
        if (read == frames) return last;
        ++read;
        // A new picture is assigned instead of painting over the old one, so another cv::Mat that
        // still shares the earlier pixels keeps them.
        frame = cv::Mat(36, 64, CV_8UC3, cv::Scalar(0, 100, 255));
        return ReadOutcome::frame;
    };
    hooks.stepped = [&run](int i, double ms) {
        EXPECT_GE(ms, 0.0);
        run.stepped.push_back(i);
    };
    hooks.deliver = [&run](const StepResult& result) {
        // The foreground is stored plane by plane with blue third, so blue's first value sits two
        // planes in. For a 64x36 result a plane is 2304 values and blue starts at 4608.
        const size_t plane = static_cast<size_t>(result.height) * static_cast<size_t>(result.width);
        run.blue.push_back(result.fgr.data()[2 * plane]);
        run.thread.push_back(std::this_thread::get_id());
    };
    hooks.deliver_on_caller = on_caller;
    return hooks;
}

struct EndCase {
    int frames;
    ReadOutcome last;
    bool on_caller;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of EndCase.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.frames << " frames, " << (c.last == ReadOutcome::failed ? "failed" : "closed")
        << (c.on_caller ? ", delivered on the caller" : ", delivered on the writer");
}

class FramePipelineRuns : public ::testing::TestWithParam<EndCase> {};

TEST_P(FramePipelineRuns, DeliverEveryFrameInOrderWithTheStateCarriedOn) {
    const EndCase c = GetParam();
    RecurrentMattingModel model(kCounting);
    Seen run;
    run.end = run_frame_pipeline(model, counting_hooks(run, c.frames, c.last, c.on_caller));

    EXPECT_EQ(run.end.frames, c.frames);
    EXPECT_EQ(run.end.read_failed, c.last == ReadOutcome::failed);
    // Both sizes are asserted before the loop, which uses one index for all the vectors. The
    // thread ids need no check of their own, as the same hook appends them together with blue.
    ASSERT_EQ(run.stepped.size(), static_cast<size_t>(c.frames));
    ASSERT_EQ(run.blue.size(), static_cast<size_t>(c.frames));
    for (size_t k = 0; k < run.blue.size(); ++k) {
        // Blue grows by 8/255 a frame, so the third delivery must show 24/255, about 0.094. A
        // state lost between frames would start again at 8/255, and a swapped pair would break the
        // sequence.
        EXPECT_EQ(run.stepped[k], static_cast<int>(k + 1));
        // The counting model's blue counts the frames it has seen: the state went on.
        EXPECT_FLOAT_EQ(run.blue[k], static_cast<float>(k + 1) * 8.0f / 255.0f);
        // The comparison works both ways: a delivery meant for the writer fails if it runs on this
        // thread, and one meant for the caller fails if it runs elsewhere.
        EXPECT_EQ(run.thread[k] == std::this_thread::get_id(), c.on_caller) << "frame " << k + 1;
    }
}

// With 0 frames the very first read answers closed or failed, so nothing may be stepped or
// delivered, yet the end must still say which of the two it was.
INSTANTIATE_TEST_SUITE_P(Cases, FramePipelineRuns,
                         ::testing::Values(EndCase{5, ReadOutcome::closed, false},
                                           EndCase{5, ReadOutcome::failed, false},
                                           EndCase{4, ReadOutcome::failed, true},
                                           EndCase{1, ReadOutcome::closed, true},
                                           EndCase{0, ReadOutcome::closed, false},
                                           EndCase{0, ReadOutcome::failed, true}));

}  // namespace

TEST(FramePipeline, ReadsTheNextFramesWhileTheWriterStillDelivers) {
    RecurrentMattingModel model(kCounting);
    Seen run;
    FrameHooks hooks = counting_hooks(run, 4, ReadOutcome::closed, false);
    std::mutex mutex;
    std::condition_variable changed;
    int reads = 0;
    bool overlapped = false;
    // The original hook is copied out before hooks.read is replaced. Calling hooks.read from
    // inside its own replacement would recurse without end.
    const auto read = hooks.read;
    hooks.read = [&, read](cv::Mat& frame) {
        {
            // The lock covers the counter alone and is dropped before the notify and the read, so
            // the waiting delivery can wake and check the count while the read goes on.
            std::lock_guard<std::mutex> lock(mutex);
            ++reads;
        }
        changed.notify_all();
        return read(frame);
    };
    const auto deliver = hooks.deliver;
    hooks.deliver = [&, deliver](const StepResult& result) {
        // The original deliver hook is what fills run.blue, and it is called last, so only the
        // first delivery finds it empty and waits.
        if (run.blue.empty()) {
            // A pipeline that read only after delivering would never start the third read here.
            std::unique_lock<std::mutex> lock(mutex);
            // wait_for returns the predicate's value when time runs out, so a pipeline without
            // overlap ends as a failed expectation after 20 seconds instead of a hang.
            overlapped =
                changed.wait_for(lock, std::chrono::seconds(20), [&] { return reads >= 3; });
        }
        deliver(result);
    };
    run.end = run_frame_pipeline(model, hooks);
    EXPECT_TRUE(overlapped);
    EXPECT_EQ(run.end.frames, 4);
}

TEST(FramePipeline, AnErrorInAHookEndsTheRunAndIsRethrown) {
    RecurrentMattingModel model(kCounting);
    for (const char* failing : {"read", "deliver", "stepped"}) {
        Seen run;
        FrameHooks hooks = counting_hooks(run, 6, ReadOutcome::closed, false);
        const std::string which = failing;
        if (which == "read") {
            // The init capture copies the old hook before the assignment replaces it. The third
            // call throws before reading, so only two frames have been handed out by then.
            hooks.read = [read = hooks.read, n = 0](cv::Mat& frame) mutable {
                if (++n == 3) throw std::runtime_error("read");
                return read(frame);
            };
        } else if (which == "deliver") {
            hooks.deliver = [deliver = hooks.deliver, n = 0](const StepResult& r) mutable {
                if (++n == 2) throw std::runtime_error("deliver");
                deliver(r);
            };
        } else {
            // This replaces the recording hook altogether, so run.stepped stays empty in this run.
            hooks.stepped = [](int i, double) {
                if (i == 2) throw std::runtime_error("stepped");
            };
        }
        try {
            run_frame_pipeline(model, hooks);
            ADD_FAILURE() << which << ": no error";
        } catch (const std::runtime_error& e) {
            // Each hook throws its own name, so the text shows that the error which came out is
            // the one thrown in, not another runtime_error from the pipeline or the model.
            EXPECT_EQ(e.what(), which);
        }
        EXPECT_LT(run.blue.size(), 6u) << which;
    }
}

float blue_of(const StepResult& result) {
    const size_t plane = static_cast<size_t>(result.height) * static_cast<size_t>(result.width);
    return result.fgr.data()[2 * plane];
}

// What a delivery hands to threads of its own (the transparent videos' encoders) reads the
// result until the next delivery returns, and until the release hook at the end of the run.
TEST(FramePipeline, AResultLastsUntilTheNextDeliveryAndTheReleaseAtTheEnd) {
    RecurrentMattingModel model(kCounting);
    for (const bool on_caller : {false, true})
        for (const bool failing : {false, true})
            for (const bool dropping : {false, true}) {
                SCOPED_TRACE(std::string(on_caller ? "on the caller" : "on the writer") +
                             (failing ? ", ended by an error" : "") +
                             (dropping ? ", frames left out" : ""));
                Seen run;
                FrameHooks hooks =
                    counting_hooks(run, dropping ? 9 : 6, ReadOutcome::closed, on_caller);
                if (dropping)  // reads 3, 5 and 6 are matted for their memory, never delivered
                    hooks.read = [read = hooks.read, n = 0](cv::Mat& frame) mutable {
                        // The inner read runs first even for a frame that is then left out, so
                        // dropped frames use up the source too: 9 read less 3 dropped gives 6
                        // delivered, as many as without dropping.
                        const ReadOutcome outcome = read(frame);
                        ++n;
                        return outcome == ReadOutcome::frame && (n == 3 || n == 5 || n == 6)
                                   ? ReadOutcome::dropped
                                   : outcome;
                    };
                // This wraps the dropping hook when both are on, with a count of its own. Throwing
                // on read 8 leaves reads 1, 2, 4 and 7 to deliver; without dropping, throwing on
                // read 5 leaves 1 to 4. Either way four are delivered.
                if (failing)
                    hooks.read = [read = hooks.read, n = 0, dropping](cv::Mat& frame) mutable {
                        if (++n == (dropping ? 8 : 5)) throw std::runtime_error("read");
                        return read(frame);
                    };
                const StepResult* previous = nullptr;
                float previous_blue = 0;
                int delivered = 0, released = 0;
                hooks.deliver = [&](const StepResult& result) {
                    if (previous != nullptr) {
                        // The earlier result is read again while the next one is being delivered.
                        // A pipeline that reused one result object, or matted a new frame into the
                        // earlier one too soon, would fail here.
                        EXPECT_NE(previous, &result) << "delivery " << delivered + 1;
                        EXPECT_FLOAT_EQ(blue_of(*previous), previous_blue)
                            << "delivery " << delivered;
                    }
                    // The pointer and a copy of the value are kept together: the copy is what the
                    // memory behind the pointer must still hold at the next delivery or at the
                    // release.
                    previous = &result;
                    previous_blue = blue_of(result);
                    ++delivered;
                };
                hooks.release = [&] {
                    ++released;
                    // A failed ASSERT leaves only this hook, which is enough to avoid following a
                    // null pointer when nothing was delivered.
                    ASSERT_NE(previous, nullptr);
                    EXPECT_FLOAT_EQ(blue_of(*previous), previous_blue);
                };
                try {
                    run_frame_pipeline(model, hooks);
                    EXPECT_FALSE(failing);
                } catch (const std::runtime_error&) {
                    EXPECT_TRUE(failing);
                }
                // The release is due exactly once per run, also when the run ends by throwing.
                EXPECT_EQ(released, 1);
                // The last delivered before the failing read was handed over before it.
                EXPECT_EQ(delivered, failing ? 4 : 6);
            }
}

// A delivery still in hand when an error ends the run is over before the release hook runs:
// the release is what ends the reading that deliveries left to threads of their own.
TEST(FramePipeline, TheReleaseComesAfterTheDeliveryInHand) {
    RecurrentMattingModel model(kCounting);
    Seen run;
    FrameHooks hooks = counting_hooks(run, 6, ReadOutcome::closed, false);
    std::mutex mutex;
    std::condition_variable changed;
    bool read_failed = false, delivering = false, releasing = false, overlapped = false;
    // The second read fails while the first frame is delivered.
    hooks.read = [&, read = hooks.read, n = 0](cv::Mat& frame) mutable {
        if (++n == 2) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                read_failed = true;
            }
            changed.notify_all();
            throw std::runtime_error("read");
        }
        return read(frame);
    };
    hooks.deliver = [&](const StepResult&) {
        std::unique_lock<std::mutex> lock(mutex);
        delivering = true;
        changed.wait(lock, [&] { return read_failed; });
        // A release that does not wait for this delivery starts at once; one that does cannot
        // start meanwhile, however long this waits.
        if (changed.wait_for(lock, std::chrono::seconds(1), [&] { return releasing; }))
            overlapped = true;
        delivering = false;
    };
    hooks.release = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            releasing = true;
            if (delivering) overlapped = true;
        }
        changed.notify_all();
    };
    EXPECT_THROW(run_frame_pipeline(model, hooks), std::runtime_error);
    EXPECT_TRUE(releasing);
    EXPECT_FALSE(overlapped);
}

// OpenCV's pool keeps the run's count until the release hook has returned, since the work it
// waits for may be inside OpenCV's loops, and is restored after.
TEST(FramePipeline, OpenCvsPoolIsTheRunsUntilTheReleaseHasReturned) {
    RecurrentMattingModel model(kCounting);
    const int before = cv::getNumThreads();
    cv::setNumThreads(3);
    Seen run;
    FrameHooks hooks = counting_hooks(run, 3, ReadOutcome::closed, false);
    hooks.opencv_threads = 1;  // as video jobs run: OpenCV's loops stay on the calling thread
    int during_delivery = 0, during_release = 0;
    hooks.deliver = [&](const StepResult&) { during_delivery = cv::getNumThreads(); };
    hooks.release = [&] { during_release = cv::getNumThreads(); };
    run_frame_pipeline(model, hooks);
    const int after = cv::getNumThreads();
    cv::setNumThreads(before);
    EXPECT_EQ(during_delivery, 1);
    EXPECT_EQ(during_release, 1);
    EXPECT_EQ(after, 3);
}
