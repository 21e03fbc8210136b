/*
 * Splits a long video job into segments, matted side by side into files of their own, and joins
 * those files into the job's results. The constructor cuts the frame ranges and opens a store that
 * hands back segments finished earlier under the same identity text. run() gives the unfinished
 * ranges to run_segments, whose callbacks open a sink per segment, record its outcome in the store
 * and report steps in order; then it joins the parts in segment order. The transparent videos stay
 * in temporary files until commit_alpha(), and remove_kept() comes last, once the results are in
 * place.
 */
#include "video/segment_video.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "common/available_cores.h"
#include "common/available_memory.h"
#include "common/file_stamp.h"
#include "common/pending_output.h"
#include "media/mp4v_file.h"
#include "media/segment_join.h"
#include "media/written_video.h"
#include "render/backgrounds.h"
#include "render/checked_result.h"
#include "video/alpha_video.h"
#include "video/ordered_steps.h"
#include "video/picture_sink.h"
#include "video/segment_run.h"
#include "video/segment_store.h"

namespace inference_onnx_static {

namespace {

// Device, inode, size and modification time stand beside the path, so a file replaced or edited
// under the same name gives another text and its old segments no longer match.
std::string stamp_text(const std::string& path) {
    const FileStamp s = file_stamp(path);
    std::ostringstream out;
    out << path << ' ' << s.device << ' ' << s.inode << ' ' << s.size << ' ' << s.modified_ns;
    return out.str();
}

// One segment's composites, encoded as the single pipeline's writer does on one thread, and
// with the alpha code its transparent videos, each with the whole sound.
class Mp4vSegment : public SegmentSink {
  public:
    // The encoder's callback writes through writer_, which is declared before it and so is built
    // first and destroyed last. The body opens the writer before any picture can arrive.
    Mp4vSegment(const std::string& path, const std::string& weight, JobBackground background,
                const SourceVideo& source, const std::string& video_path,
                const std::vector<std::string>& alpha_paths)
        : path_(path),
          weight_(weight),
          background_(background_for(ResultKind::video, background)),
          encoder_([this](const cv::Mat& picture) { writer_.write(picture); }, source.size, false,
                   false) {
        if (!writer_.open(path, source.fps, source.size, 1))
            throw std::runtime_error("cannot write the segment " + path);
        if (!alpha_paths.empty()) alpha_.emplace(video_path, alpha_paths, source.size, 1);
    }
    // The composite comes first because it checks the result's values; a bad one throws before the
    // transparent encoders see it. Those encoders go on reading the result after submit() returns,
    // until release() has waited for them.
    void put(const StepResult& result) override {
        encoder_.put(checked_model_one_picture(result, background_, encoder_.buffers(), weight_));
        if (alpha_) alpha_->submit(result);
        ++written_;
    }
    void release() override {
        if (alpha_) alpha_->release_results();
    }
    // The order matters: the encoder hands over its last pictures, the writer closes the file, and
    // only then can its frame count be checked against written_. The transparent encoders report
    // failure in the outcome rather than by throwing, so it is rethrown here and the segment
    // doesn't pass as finished.
    void finish() override {
        encoder_.finish();
        writer_.release();
        verify_written_video(path_, path_, written_);
        if (!alpha_) return;
        alpha_->end_of_frames();
        const AlphaOutcome outcome = alpha_->commit();
        if (outcome.error) std::rethrow_exception(outcome.error);
        damaged_sound_ = outcome.damaged_sound_packets;
    }
    int damaged_sound() const override { return damaged_sound_; }

  private:
    std::string path_, weight_;
    std::optional<BackgroundRgb> background_;
    Mp4vFile writer_;
    ScalingSink encoder_;
    std::optional<AlphaVideos> alpha_;  // after the writer: its threads end first
    int written_ = 0;
    int damaged_sound_ = 0;
};

}  // namespace

std::string resumed_line(int64_t from_frame, int64_t kept_frames) {
    return "resuming at frame " + std::to_string(from_frame) + ", " + std::to_string(kept_frames) +
           " frames kept from the run before";
}

// The job takes the segmented path only when the shape has more than one segment. A transparent
// session is charged 650 MiB instead of 450, so the same memory holds fewer of them.
SegmentShape worker_segment_shape(const SourceVideo& source, bool show, bool transparent) {
    if (show) return SegmentShape{};
    return segment_shape(available_cores(), available_memory(),
                         transparent ? kTransparentSegmentSessionBytes : kSegmentSessionBytes,
                         source.frame_count);
}

std::string segment_identity(const std::string& weight, const std::string& video_path,
                             const std::string& options, const SourceVideo& source,
                             const SegmentShape& shape) {
    // Any difference in this text keeps earlier segments from being reused. The shape belongs in
    // it because another number of segments or another warm-up moves the cuts. The rate prints
    // with the stream's six significant digits, 30000/1001 as 29.97.
    std::ostringstream out;
    out << "input " << stamp_text(video_path) << '\n'
        << "weights " << stamp_text(weight) << '\n'
        << "options " << options << '\n'
        << "source " << source.size.width << 'x' << source.size.height << ' ' << source.fps << ' '
        << source.frame_count << '\n'
        << "shape " << shape.segments << ' ' << shape.warm_up;
    return out.str();
}

struct SegmentedVideo::Impl {
    std::string weight, video_path;
    JobBackground background;
    // Held by reference: the caller's SourceVideo must outlive this object.
    const SourceVideo& source;
    SegmentShape shape;
    std::vector<SegmentRange> ranges;
    std::string produced_name;
    // Optional because it is built from ranges, after the other members are filled in.
    std::optional<SegmentStore> store;
    std::vector<std::string> alpha_names;               // the .mov's and the .webm's final paths
    std::vector<std::unique_ptr<PendingOutput>> alpha;  // the joined transparent videos
};

SegmentedVideo::SegmentedVideo(const std::string& weight, const std::string& video_path,
                               JobBackground background, const SourceVideo& source,
                               const SegmentShape& shape, const std::string& produced_name,
                               bool resume)
    : impl_(new Impl{
          weight,
          video_path,
          background,
          source,
          shape,
          segment_ranges(source.frame_count, shape.segments, shape.warm_up, shape.sessions),
          produced_name,
          {},
          {},
          {}}) {
    const bool transparent = background == JobBackground::alpha;
    const std::string options = "mp4v color " + std::to_string(background_number(background)) +
                                (transparent ? " prores4444 vp9 alpha, 1 encoder thread" : "");
    // The order of the extensions fixes the index given to extra_path(): 0 is the .mov and 1 the
    // .webm, as in alpha_names.
    impl_->store.emplace(
        produced_name, segment_identity(weight, video_path, options, source, shape), impl_->ranges,
        resume,
        transparent ? std::vector<std::string>{".mov", ".webm"} : std::vector<std::string>{});
    if (transparent) {
        // "out/output(video).mp4" gives "out/" and then "out"; a name with no slash gives ".". The
        // job later looks for these paths among those it builds from its own output path and
        // deletes a name it doesn't find, so both must be spelled alike.
        const std::string folder = produced_name.substr(0, produced_name.find_last_of('/') + 1);
        const std::string output = folder.empty() ? "." : folder.substr(0, folder.size() - 1);
        impl_->alpha_names = {alpha_mov_path(output), alpha_webm_path(output)};
    }
}

// The first step no kept segment covers, found with a tracker that reports nothing. With frames 1
// to 300 and 601 to 720 kept it is 301, while kept_frames() gives 420.
int64_t SegmentedVideo::resumed_from() const {
    OrderedSteps steps([](int64_t, double) {});
    for (size_t k = 0; k < impl_->ranges.size(); ++k)
        if (const auto& kept = impl_->store->kept(k))
            steps.mark_done(kept->outcome.first_step, kept->outcome.end_step);
    return steps.next();
}

int64_t SegmentedVideo::kept_frames() const {
    int64_t frames = 0;
    for (size_t k = 0; k < impl_->ranges.size(); ++k)
        if (const auto& kept = impl_->store->kept(k))
            frames += kept->outcome.end_step - kept->outcome.first_step;
    return frames;
}

// Defined here, where Impl is complete, as unique_ptr needs to delete it.
SegmentedVideo::~SegmentedVideo() = default;

SegmentedFrames SegmentedVideo::run(RecurrentMattingModel& model, const std::string& produced_file,
                                    const std::function<void(int64_t, double)>& stepped,
                                    const std::atomic<bool>* stop) {
    Impl& m = *impl_;
    SegmentStore& store = *m.store;
    OrderedSteps ordered(stepped);
    // Kept steps are marked before the work starts; otherwise the ordered report would wait for
    // steps that nobody will run.
    for (size_t k = 0; k < m.ranges.size(); ++k)
        if (const auto& kept = store.kept(k))
            ordered.mark_done(kept->outcome.first_step, kept->outcome.end_step);
    SegmentWork work;
    work.weight = m.weight;
    work.video_path = m.video_path;
    work.shape = m.shape;
    work.ranges = m.ranges;
    work.finished = store.finished();
    work.open_sink = [&](size_t k) -> std::unique_ptr<SegmentSink> {
        std::vector<std::string> alpha_paths;
        for (size_t i = 0; i < m.alpha_names.size(); ++i)
            alpha_paths.push_back(store.extra_path(k, i));
        return std::make_unique<Mp4vSegment>(store.write_path(k), m.weight, m.background, m.source,
                                             m.video_path, alpha_paths);
    };
    // Recorded as soon as the segment ends, so a later stop or error doesn't lose it.
    work.segment_done = [&](size_t k, const SegmentOutcome& outcome) { store.finish(k, outcome); };
    work.stepped = [&ordered](int64_t step, double ms) { ordered.report(step, ms); };
    work.stop = stop;
    run_segments(work, &model);
    // Checked before any joining: a stop that arrives as the last segment ends still throws, and
    // the kept segments serve the next run.
    if (stop != nullptr && stop->load()) throw SegmentsStopped();

    SegmentedFrames frames;
    std::vector<std::string> parts;
    for (size_t k = 0; k < m.ranges.size(); ++k) {
        // A gap ends the job here instead of giving a joined video with frames missing.
        if (!store.kept(k))
            throw std::runtime_error("segment " + std::to_string(k) + " of " + m.video_path +
                                     " was not finished");
        const SegmentOutcome& o = store.kept(k)->outcome;
        frames.frames += static_cast<int>(o.end_step - o.first_step);
        frames.written += static_cast<int>(o.written);
        frames.unreadable += o.unreadable;
        // Only the last segment runs to the end of the video, so its flag alone speaks for the
        // whole.
        if (k + 1 == m.ranges.size()) frames.read_failed = o.read_failed;
        // A segment that wrote no frame has nothing to join and is left out, here and for the
        // transparent videos.
        if (o.written > 0) parts.push_back(store.done_path(k));
    }
    if (!parts.empty()) media::join_picture_parts(parts, produced_file, m.produced_name);
    for (size_t i = 0; i < m.alpha_names.size(); ++i) {
        std::vector<std::string> alpha_parts;
        for (size_t k = 0; k < m.ranges.size(); ++k)
            if (store.kept(k)->outcome.written > 0) alpha_parts.push_back(store.extra_path(k, i));
        // Owned by the object so that the temporary file lasts until commit_alpha(). Each run
        // appends, so one object serves one run.
        m.alpha.push_back(std::make_unique<PendingOutput>(m.alpha_names[i]));
        if (!alpha_parts.empty())
            media::join_picture_parts(alpha_parts, m.alpha.back()->temp_path(), m.alpha_names[i],
                                      true);
    }
    return frames;
}

bool SegmentedVideo::transparent() const {
    return !impl_->alpha_names.empty();
}

// Call after run(), which fills the list. Each file is renamed on its own: if one fails, the other
// still goes into place, and the first error is returned for the caller to throw after its
// reports.
AlphaOutcome SegmentedVideo::commit_alpha() {
    AlphaOutcome outcome;
    for (const auto& file : impl_->alpha) {
        try {
            file->commit();
            outcome.written.push_back(file->final_path());
        } catch (...) {
            if (!outcome.error) outcome.error = std::current_exception();
        }
    }
    // Every segment's files hold the whole sound: any of them counts what it left out.
    for (size_t k = 0; k < impl_->ranges.size(); ++k)
        if (const auto& kept = impl_->store->kept(k))
            outcome.damaged_sound_packets =
                std::max(outcome.damaged_sound_packets, kept->outcome.damaged_sound);
    // The largest count is taken, not the sum: three segments that each left out 2 packets give 2,
    // not 6.
    return outcome;
}

// Called after the results are renamed, so a job that fails earlier can still resume from its
// segments.
void SegmentedVideo::remove_kept() {
    if (impl_->store) impl_->store->remove_all();
}

}  // namespace inference_onnx_static
