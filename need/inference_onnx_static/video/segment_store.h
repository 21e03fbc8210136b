#pragma once
// Finished segments kept hidden beside a job's results with a manifest, so that a job stopped
// and started again with the same input, options and weights does only the rest.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/pending_output.h"
#include "video/segment_plan.h"
#include "video/segment_run.h"

namespace inference_onnx_static {

// One kept segment as the manifest lists it.
struct KeptSegment {
    SegmentRange range;
    SegmentOutcome outcome;
    uint64_t checksum = 0;
};

// The manifest's text: the identity lines, then one line per kept segment (pure).
std::string manifest_text(const std::string& identity,
                          const std::vector<std::optional<KeptSegment>>& kept);
// The segments a manifest keeps for this identity and these ranges: none where the identity
// differs or the text is damaged; a line whose range is not the plan's is left out.
std::vector<std::optional<KeptSegment>> parse_manifest(const std::string& text,
                                                       const std::string& identity,
                                                       const std::vector<SegmentRange>& ranges);

// FNV-1a over a file's bytes, going on from hash; none when it cannot be read.
std::optional<uint64_t> file_checksum(const std::string& path,
                                      uint64_t hash = 1469598103934665603ULL);

// The hidden names of one result's resume set: ".<name>.resume" and ".<name>.segment-K<ext>".
std::string manifest_path_for(const std::string& result_path);
std::string segment_path_for(const std::string& result_path, size_t k);
// Whether a file name in the result's folder belongs to some result's resume set.
bool is_resume_name(const std::string& name);

// Removes the resume set of result_path (manifest, segments, lock) unless a live job holds it;
// returns whether it was free. A job that keeps no segments calls it so an old set never lingers.
bool remove_resume_set(const std::string& result_path);

// The resume set of one result. With resume, the segments found whole and matching are
// reused and each newly finished one is kept; without it (or while another live job holds the
// set), the segments are hidden parts removed when this object goes.
class SegmentStore {
  public:
    // extra_extensions: files each segment has beside its first, written by their own writers
    // straight to extra_path() once complete (".mov", ".webm").
    SegmentStore(std::string result_path, std::string identity, std::vector<SegmentRange> ranges,
                 bool resume, std::vector<std::string> extra_extensions = {});
    ~SegmentStore();
    SegmentStore(const SegmentStore&) = delete;
    SegmentStore& operator=(const SegmentStore&) = delete;

    // Segments reused from an earlier run.
    std::vector<bool> finished() const;
    const std::optional<KeptSegment>& kept(size_t k) const { return kept_[k]; }
    // Where segment k is written while under way (a hidden part), and where it lies once done.
    std::string write_path(size_t k);
    std::string done_path(size_t k) const;
    std::string extra_path(size_t k, size_t i) const;
    // Segment k is finished: renamed into its place and listed in the manifest.
    void finish(size_t k, const SegmentOutcome& outcome);
    // The job is complete: the manifest and every segment are removed.
    void remove_all();
    bool keeping() const { return keep_; }

  private:
    void write_manifest();
    std::optional<uint64_t> checksum(size_t k, const std::string& first) const;

    std::string result_path_;
    std::string identity_;
    std::vector<SegmentRange> ranges_;
    std::vector<std::string> extras_;
    bool keep_ = false;
    int lock_fd_ = -1;
    std::vector<std::optional<KeptSegment>> kept_;
    std::vector<std::unique_ptr<PendingOutput>> pending_;
};

}  // namespace inference_onnx_static
